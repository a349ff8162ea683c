#include "tests/host/host_fixture.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "tests/support/small_stack.h"
#include "tree/character_sets.h"
#include "tree/dir_table.h"
#include "tree/drive_scan.h"
#include "tree/tree_printer.h"

namespace host_test {
namespace {

std::string Errno(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::vector<std::string> ReadOrder(const std::string& dir) {
  std::vector<std::string> names;
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) {
    ADD_FAILURE() << Errno("opendir " + dir);
    return names;
  }
  while (const dirent* entry = readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") == 0 ||
        std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    names.emplace_back(entry->d_name);
  }
  closedir(stream);
  return names;
}

std::vector<std::string> InReadOrder(const std::string& dir,
                                     const std::vector<std::string>& names) {
  std::map<std::string, std::size_t> position;
  const std::vector<std::string> order = ReadOrder(dir);
  for (std::size_t k = 0; k < order.size(); ++k) position[order[k]] = k;
  std::vector<std::string> sorted = names;
  for (const std::string& name : sorted) {
    if (position.count(name) == 0) ADD_FAILURE() << name << " not in " << dir;
  }
  std::sort(sorted.begin(), sorted.end(),
            [&](const std::string& a, const std::string& b) {
              return position[a] < position[b];
            });
  return sorted;
}

namespace {

// The mount points of /proc/self/mountinfo, their octal escapes undone.
std::vector<std::string> MountPoints() {
  std::vector<std::string> points;
  std::FILE* table = std::fopen("/proc/self/mountinfo", "r");
  if (table == nullptr) return points;
  char line[4096];
  while (std::fgets(line, sizeof line, table) != nullptr) {
    char escaped[4096];
    if (std::sscanf(line, "%*d %*d %*s %*s %4095s", escaped) != 1) continue;
    std::string point;
    for (const char* p = escaped; *p != '\0'; ++p) {
      if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] != '\0' &&
          p[3] != '\0') {
        point += static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 +
                                   (p[3] - '0'));
        p += 3;
      } else {
        point += *p;
      }
    }
    points.push_back(point);
  }
  std::fclose(table);
  return points;
}

// Whether a mount made in this namespace on a directory below `base` shows
// in the namespace of the parent process too: a tmpfs is mounted on a probe
// directory, looked at through the parent's root, and unmounted again (which
// a mount passed on undoes there too).
bool MountsPassOnToTheParent(const std::string& base, std::string& reason) {
  std::string probe = base + "/veldrix-probe-XXXXXX";
  if (mkdtemp(probe.data()) == nullptr) {
    reason = Errno("mkdtemp " + probe);
    return true;
  }
  bool passedOn = true;
  if (mount("veldrix-probe", probe.c_str(), "tmpfs", 0, "size=4k") != 0) {
    reason = Errno("mount tmpfs on " + probe);
  } else {
    struct stat here;
    struct stat there;
    const std::string parentView =
        "/proc/" + std::to_string(getppid()) + "/root" + probe;
    if (stat(probe.c_str(), &here) != 0 ||
        stat(parentView.c_str(), &there) != 0) {
      reason = Errno("stat " + parentView);
    } else if (there.st_dev == here.st_dev) {
      reason = "the mount that holds " + base +
               " is shared, and / is no mount point to make it private at";
    } else {
      passedOn = false;
    }
    umount2(probe.c_str(), MNT_DETACH);
  }
  rmdir(probe.c_str());
  return passedOn;
}

}  // namespace

bool EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    std::perror("unshare(CLONE_NEWNS)");
    return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
    return true;
  }
  if (errno != EINVAL) {
    std::perror("mount --make-rprivate /");
    return false;
  }
  // A chroot's / is no mount point, and the mount that holds it is out of
  // reach. Every mount in reach is made private; the one out of reach keeps
  // mounts made on it in this namespace unless it is shared, which a probe
  // in the folder of the tests' trees shows.
  for (const std::string& point : MountPoints()) {
    if (mount(nullptr, point.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) !=
        0) {
      std::perror(("mount --make-rprivate " + point).c_str());
      return false;
    }
  }
  std::string reason;
  if (MountsPassOnToTheParent(TempBase(), reason)) {
    std::fprintf(stderr, "no private mount namespace: %s\n", reason.c_str());
    return false;
  }
  return true;
}

ChildResult RunBinary(const ProgramRun& run) {
  return RunProgram(VELDRIX_BINARY, run);
}

int ScanCurrentDrive(std::size_t stackSize) {
  const std::function<int()> scan = [] {
    NodeTable table;
    if (ScanDrive(table, "\\", 1) != ScanEnd::kWhole) return 255;
    PrintTree(table, stdout, CharacterSetGlyphs("IBM437"));
    return 0;
  };
  if (stackSize == 0) return scan();
  int status = 1;
  if (!RunOnSmallStack([&] { status = scan(); }, stackSize)) {
    std::fprintf(stderr, "cannot start a thread with a stack of %zu bytes\n",
                 stackSize);
    return kChildSkipped;
  }
  return status;
}

ChildResult ListTree(const std::string& dir, const Limits& limits,
                     std::size_t stackSize) {
  return RunInChild([&] {
    if (chdir(dir.c_str()) != 0) {
      std::perror("chdir");
      return 126;
    }
    if (!ApplyLimits(limits)) {
      std::perror("setrlimit");
      return 126;
    }
    return ScanCurrentDrive(stackSize);
  });
}

std::string Line(std::string_view prefix, std::string_view name, int files) {
  std::string line(prefix);
  line += name;
  line += " (has ";
  line += std::to_string(files);
  line += " files)\n";
  return line;
}

std::string Siblings(std::string_view columns, const std::vector<Shown>& run) {
  std::string text;
  for (std::size_t k = 0; k < run.size(); ++k) {
    std::string prefix(columns);
    prefix += k + 1 < run.size() ? kJunction : kCorner;
    text += Line(prefix, run[k].name, run[k].files);
  }
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

testing::AssertionResult SameListing(const std::string& actual,
                                     const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const std::vector<std::string> got = Lines(actual);
  const std::vector<std::string> want = Lines(expected);
  std::size_t k = 0;
  while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << "listings differ at line " << k + 1 << " (" << got.size()
          << " lines, expected " << want.size() << ")";
  if (k < got.size())
    failure << "\n  got:      " << testing::PrintToString(got[k]);
  if (k < want.size())
    failure << "\n  expected: " << testing::PrintToString(want[k]);
  if (k == got.size() && k == want.size()) failure << "; the line ends differ";
  return failure;
}

}  // namespace host_test
