// The listing at any descriptor limit the program starts at: whole from one
// free descriptor up, reading directly or ahead, with tables per worker or
// with unshare refused, whatever the shape, however the drive is named; and
// where not even one is free, the reason on standard error, status 255 and
// nothing on standard output, never a short listing that ends with status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/run.h"
#include "tests/host/host_fixture.h"
#include "tests/support/small_stack.h"
#include "tests/support/tree_shapes.h"

namespace host_test {
namespace {

// How the drive is named: with no argument from inside it, or by an
// argument, from inside it or from the folder that holds it.
struct Form {
  const char* arg = nullptr;  // nullptr: no argument, unless `absolute`
  bool absolute = false;      // the argument is the drive's absolute path
  bool fromDrive = true;      // else the working directory holds the drive
};

std::string Argument(const Form& form, const std::string& drive) {
  if (form.absolute) return drive;
  return form.arg != nullptr ? form.arg : "";
}

constexpr const char* kAutomatic = nullptr;  // VELDRIX_THREADS unset

struct LimitCase {
  std::string name;
  std::function<void(const std::string& drive)> build;
  // Checks the listing read with no limit and VELDRIX_THREADS=1, with which
  // every other run is compared.
  std::function<void(const std::string& drive, const std::string& listing)>
      check;
  std::vector<rlim_t> limits;
  std::vector<const char*> threads = {"1", "16"};
  std::vector<Form> forms = {Form{}};
  // Non-zero: the scan runs in the test's child, on a thread with a stack of
  // this size, instead of the built program.
  std::size_t stack = 0;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

struct Listed {
  ChildResult run;
  bool loaderRefused = false;  // the program could not even be loaded
};

Listed List(const LimitCase& c, const std::string& drive, const Form& form,
            rlim_t limit, const char* threads, bool refuseUnshare = false) {
  Listed listed;
  if (c.stack != 0) {
    Limits limits;
    limits.openFiles = limit;
    limits.refuseUnshare = refuseUnshare;
    listed.run = ListTree(drive, limits, c.stack, threads);
    return listed;
  }
  ProgramRun run;
  const std::string arg = Argument(form, drive);
  if (!arg.empty()) run.args = {arg};
  run.directory = form.fromDrive ? drive : drive.substr(0, drive.rfind('/'));
  run.limits.openFiles = limit;
  run.limits.refuseUnshare = refuseUnshare;
  if (threads != kAutomatic) {
    run.environment = {std::string("VELDRIX_THREADS=") + threads};
  }
  listed.run = RunBinary(run);
  listed.loaderRefused =
      listed.run.exitCode == 127 &&
      listed.run.err.find("error while loading shared libraries") !=
          std::string::npos;
  return listed;
}

// `whole` with its first line naming the drive as `arg` does, if given.
std::string NamedAs(const std::string& whole, const std::string& arg) {
  if (arg.empty()) return whole;
  return arg + whole.substr(whole.find(" (has "));
}

void ExpectLines(const std::string& listing, std::size_t lines) {
  EXPECT_EQ(Lines(listing).size(), lines);
}

// The chain of MakeChainWithFiles, its listing worked out line by line.
constexpr int kChainDepth = 4000;
static_assert(kChainDepth * sizeof("level") > PATH_MAX);

int ChainFiles(int level) {
  static const std::map<int, int> files = {
      {1, 1}, {17, 2}, {2000, 3}, {kChainDepth, 4}};
  const auto count = files.find(level);
  return count == files.end() ? 0 : count->second;
}

void ExpectChainListing(const std::string&, const std::string& listing) {
  std::string expected = Line("", "\\", 0);
  for (int k = 1; k <= kChainDepth; ++k) {
    expected += Line(std::string(4 * (k - 1), ' ') + kCorner,
                     "level" + std::to_string(k), ChainFiles(k));
  }
  EXPECT_TRUE(SameListing(listing, expected));
}

// The comb of MakeCombWithLeaves: what the test knows of each line of its
// listing without printing it, its depth, its connector and its count.
constexpr int kLeafCombDepth = 150;
int SideFiles(int level) { return level % 5 + 1; }
int LeafFiles(int level) { return level % 3; }

struct CombLine {
  int level;
  bool last;
  int files;
};

std::map<std::string, CombLine> LeafCombLines(const std::string& drive) {
  std::map<std::string, CombLine> lines;
  std::string path = drive;
  for (int k = 0; k < kLeafCombDepth; ++k) {
    const std::string spine = "level" + std::to_string(k + 1);
    const std::string side = "side" + std::to_string(k);
    const std::vector<std::string> order = InReadOrder(path, {spine, side});
    const bool spineLast = order.back() == spine;
    lines[spine] = {k + 1, spineLast, 0};
    lines[side] = {k + 1, !spineLast, SideFiles(k)};
    lines["leaf" + std::to_string(k)] = {k + 2, true, LeafFiles(k)};
    path += "/" + spine;
  }
  return lines;
}

void ExpectLeafCombListing(const std::string& drive,
                           const std::string& listing) {
  const std::map<std::string, CombLine> want = LeafCombLines(drive);
  const std::vector<std::string> lines = Lines(listing);
  ASSERT_EQ(lines.size(), want.size() + 1);
  EXPECT_EQ(lines[0], "\\ (has 0 files)");
  std::map<std::string, int> seen;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    const std::size_t nameStart = line.find_first_not_of("\xB3\xC3\xC0\xC4 ");
    const std::size_t nameEnd = line.find(' ', nameStart);
    ASSERT_GE(nameStart, 4u) << line;
    ASSERT_NE(nameEnd, std::string::npos) << line;
    const std::string name = line.substr(nameStart, nameEnd - nameStart);
    ASSERT_EQ(want.count(name), 1u) << line;
    const CombLine& expected = want.at(name);
    SCOPED_TRACE(name);
    EXPECT_EQ(nameStart, 4u * expected.level);
    EXPECT_EQ(line.substr(nameStart - 4, 4),
              expected.last ? kCorner : kJunction);
    EXPECT_EQ(line.substr(nameEnd),
              " (has " + std::to_string(expected.files) + " files)");
    EXPECT_EQ(++seen[name], 1);
  }
}

std::vector<rlim_t> Sweep(rlim_t from, rlim_t to) {
  std::vector<rlim_t> limits;
  for (rlim_t limit = from; limit <= to; ++limit) limits.push_back(limit);
  return limits;
}

// Standard input, output and error are open: a limit of 4 leaves one free,
// unless the test runner leaves more open to its children; below that the
// loader itself cannot start the program. 32 is the limit the host decisions
// name; 8 leaves no room for the descriptors a walk would like to hold, so
// opening fails on the way down and the walk must let go of what it holds.
std::vector<LimitCase> LimitCases() {
  return {
      {"DeepComb", [](const std::string& drive) { MakeComb(drive, 200, 1); },
       [](const std::string&, const std::string& listing) {
         ExpectLines(listing, 401);
       },
       Sweep(4, 40)},
      // The working-directory walk that low limits need starts from the
      // drive's root: named on the command line, that is the directory the
      // argument named, resolved once, whatever the working directory was.
      {"CombNamedByArgument",
       [](const std::string& drive) { MakeComb(drive, 120, 1); },
       [](const std::string&, const std::string& listing) {
         ExpectLines(listing, 241);
       },
       {5, 6, 8, 12},
       {"1", "16"},
       {Form{.absolute = true, .fromDrive = false},
        Form{.arg = "./drive", .fromDrive = false}, Form{.arg = "."},
        Form{.arg = "../drive/"}}},
      {"ChainDeeperThanPathMaxOnASmallStack",
       [](const std::string& drive) {
         MakeChainWithFiles(drive, kChainDepth, ChainFiles);
       },
       ExpectChainListing,
       {32, 8},
       {kAutomatic, "1", "16"},
       {Form{}},
       kSmallStack},
      // The walk goes to the bottom of the spine with its descriptors
      // dropped on the way, then comes back up for the teeth in turn, each
      // reached again from whatever it still holds.
      {"CombWithLeaves",
       [](const std::string& drive) {
         MakeCombWithLeaves(drive, kLeafCombDepth, SideFiles, LeafFiles);
       },
       ExpectLeafCombListing,
       {32, 8},
       {kAutomatic, "1", "16"},
       {Form{}},
       kSmallStack},
  };
}

class DescriptorLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(DescriptorLimitTest, ListingIsWholeAtEveryLimitSettingAndForm) {
  const LimitCase& c = GetParam();
  TempTree tree;
  const std::string drive = tree / "drive";
  MakeDir(drive);
  c.build(drive);
  const Listed whole = List(c, drive, Form{}, 0, "1");
  ASSERT_EQ(whole.run.exitCode, 0) << whole.run.err;
  c.check(drive, whole.run.out);

  rlim_t lowestStarted = RLIM_INFINITY;
  rlim_t highestRefused = 0;
  for (const bool refused : {false, true}) {
    if (refused && !UnshareRefusalHolds()) continue;
    for (const rlim_t limit : c.limits) {
      for (const Form& form : c.forms) {
        for (const char* threads : c.threads) {
          const std::string arg = Argument(form, drive);
          SCOPED_TRACE(testing::Message()
                       << "limit " << limit << ", VELDRIX_THREADS "
                       << (threads ? threads : "unset") << ", argument '" << arg
                       << "'" << (refused ? ", unshare refused" : ""));
          const Listed got = List(c, drive, form, limit, threads, refused);
          if (got.loaderRefused) {
            highestRefused = std::max(highestRefused, limit);
            continue;
          }
          lowestStarted = std::min(lowestStarted, limit);
          EXPECT_EQ(got.run.exitCode, 0) << got.run.err;
          EXPECT_EQ(got.run.signal, 0);
          EXPECT_TRUE(SameListing(got.run.out, NamedAs(whole.run.out, arg)));
        }
      }
    }
  }
  EXPECT_LT(highestRefused, lowestStarted) << "started at a lower limit";
  EXPECT_LE(
      lowestStarted,
      std::max<rlim_t>(8, *std::min_element(c.limits.begin(), c.limits.end())));
}

INSTANTIATE_TEST_SUITE_P(Shapes, DescriptorLimitTest,
                         testing::ValuesIn(LimitCases()),
                         [](const auto& info) { return info.param.name; });

// Every descriptor below the limit taken before the scan starts: the drive
// cannot even be opened.
TEST(DescriptorLimitTest, NoFreeDescriptorEndsWithTheReasonAndNoListing) {
  TempTree tree;
  MakeComb(tree.path(), 3);
  const ChildResult result = RunInChild([&] {
    if (chdir(tree.path().c_str()) != 0) return 126;
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    char* errText = nullptr;
    std::size_t errSize = 0;
    std::FILE* err = open_memstream(&errText, &errSize);
    const rlimit low{16, 16};
    if (out == nullptr || err == nullptr ||
        setrlimit(RLIMIT_NOFILE, &low) != 0) {
      return 126;
    }
    while (open("/dev/null", O_RDONLY) >= 0) {
    }
    if (errno != EMFILE) return 126;
    const char* argv[] = {"veldrix"};
    const int status = ::Run(1, argv, out, err);
    std::fclose(out);
    std::fclose(err);
    const std::string expectedEnd =
        std::string("Error: cannot open directories: ") +
        std::strerror(EMFILE) + "\n";
    const std::string said(errText, errSize);
    if (size != 0) return 101;
    if (!said.ends_with(expectedEnd)) {
      std::fprintf(stderr, "%s", said.c_str());
      return 102;
    }
    return status;
  });
  EXPECT_EQ(result.exitCode, 255) << result.err;
}

}  // namespace
}  // namespace host_test
