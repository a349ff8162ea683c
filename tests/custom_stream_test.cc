// The listing on streams of the test's own making (fopencookie): streams
// that fail on write, and one that counts more bytes than are worth keeping.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/run.h"
#include "tests/fake/fake_volume.h"
#include "tests/support/capture.h"
#include "tests/support/small_stack.h"
#include "tree/character_sets.h"
#include "tree/dir_table.h"
#include "tree/drive_scan.h"
#include "tree/json_writer.h"
#include "tree/tree_printer.h"

namespace {

std::string Print(const NodeTable& table, const TreeGlyphs& glyphs) {
  return Capture([&](std::FILE* out) { PrintTree(table, out, glyphs); });
}

// A stream on which every write fails with EIO, buffered as stdio buffers
// a file.
std::FILE* OpenBrokenStream() {
  cookie_io_functions_t io{};
  io.write = [](void*, const char*, std::size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  return fopencookie(nullptr, "w", io);
}

TEST(Run, TreeThatCannotBeWrittenEndsWithTheReason) {
  // One line stays in stdio's buffer until the flush at the end; thousands
  // fail while the tree is written.
  for (int directories : {0, 5000}) {
    SCOPED_TRACE(directories);
    FakeVolume volume;
    for (int k = 0; k < directories; ++k) {
      volume.AddDir("\\D" + std::to_string(k));
    }
    setenv("LC_ALL", "C", 1);
    ScopedVolume mounted(volume);
    std::FILE* out = OpenBrokenStream();
    MemoryStream err;
    const char* argv[] = {"veldrix"};
    EXPECT_EQ(::Run(1, argv, out, err.file()), 255);
    std::fclose(out);
    const std::string tail =
        "Please wait....now scanning disk...\n\n"
        "Error: cannot write the directory tree: Input/output error\n";
    const std::string text = err.text();
    ASSERT_GE(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  }
}

// Both streams write to one file, each through a buffer of its own, as
// `veldrix >file 2>&1` does where standard error is buffered (Windows): the
// notice still comes before the tree.
TEST(Run, NoticeComesBeforeTheTreeOnAFileBothStreamsShare) {
  FakeVolume volume;
  volume.AddDir("\\DOS");
  setenv("LC_ALL", "C", 1);
  ScopedVolume mounted(volume);
  std::string file;
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
    static_cast<std::string*>(cookie)->append(data, size);
    return static_cast<ssize_t>(size);
  };
  std::FILE* out = fopencookie(&file, "w", io);
  std::FILE* err = fopencookie(&file, "w", io);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  const char* argv[] = {"veldrix"};
  EXPECT_EQ(::Run(1, argv, out, err), 0);
  std::fclose(out);
  std::fclose(err);
  const std::string tail =
      "Please wait....now scanning disk...\n\n"
      "\\ (has 0 files)\n"
      "\\---DOS (has 0 files)\n";
  ASSERT_GE(file.size(), tail.size()) << file;
  EXPECT_EQ(file.substr(file.size() - tail.size()), tail);
}

// A stream that takes `room` bytes and then fails with ENOSPC, recording the
// size of each write it is asked for.
struct FailingSink {
  std::size_t room;
  std::size_t taken = 0;
  std::vector<std::size_t> writes;
};

std::FILE* OpenSink(FailingSink& sink) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char*, std::size_t size) -> ssize_t {
    auto& s = *static_cast<FailingSink*>(cookie);
    s.writes.push_back(size);
    if (s.taken + size > s.room) {
      errno = ENOSPC;
      return -1;
    }
    s.taken += size;
    return static_cast<ssize_t>(size);
  };
  std::FILE* stream = fopencookie(&sink, "w", io);
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

TEST(PrintLine, LinesGoOutInLargeBlocksUntilAWriteFails) {
  NodeTable table;
  ASSERT_TRUE(AppendNode(table, "\\", 0, -1));
  for (int k = 0; k < 20000; ++k) ASSERT_TRUE(AppendNode(table, "dir", 1, 0));
  const std::string whole = Print(table, CharacterSetGlyphs("US-ASCII"));
  ASSERT_GT(whole.size(), 400'000u);

  struct Case {
    const char* label;
    std::size_t room;
    int error;
  };
  const Case cases[] = {
      {"room for all", whole.size(), 0},
      {"full at once", 0, ENOSPC},
      {"full half way", whole.size() / 2, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FailingSink sink;
    sink.room = c.room;
    std::FILE* stream = OpenSink(sink);
    EXPECT_EQ(PrintTree(table, stream, CharacterSetGlyphs("US-ASCII")),
              c.error);
    std::fclose(stream);
    std::size_t offered = 0;
    for (std::size_t size : sink.writes) offered += size;
    if (c.error != 0) {
      // The listing stops at the block that failed (which stdio may try
      // again in smaller pieces), not at the end of the tree.
      EXPECT_LE(offered, sink.taken + 2 * 65'536);
    } else {
      // Blocks of many lines, not one write per line.
      EXPECT_LE(sink.writes.size(), whole.size() / 16'384 + 1);
      EXPECT_EQ(sink.taken, whole.size());
    }
  }
}

// Counts the bytes written to it, and keeps nothing.
std::FILE* OpenCounter(std::size_t* bytes) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char*, std::size_t size) -> ssize_t {
    *static_cast<std::size_t*>(cookie) += size;
    return static_cast<ssize_t>(size);
  };
  return fopencookie(bytes, "w", io);
}

TEST(TreePrinter, PrintsAChainTenThousandDeepOnASmallStack) {
  constexpr int kDepth = 10'000;
  NodeTable table;
  ASSERT_TRUE(AppendNode(table, "\\", 0, -1));
  for (int level = 1; level <= kDepth; ++level) {
    ASSERT_TRUE(AppendNode(table, "d", level, level - 1));
  }
  std::size_t bytes = 0;
  ASSERT_TRUE(RunOnSmallStack([&] {
    std::FILE* out = OpenCounter(&bytes);
    PrintTree(table, out, CharacterSetGlyphs("IBM437"));
    std::fclose(out);
  }));
  // Level L: L - 1 columns and a connector of four bytes, then "d (has 0
  // files)\n".
  std::size_t expected = std::strlen("\\ (has 0 files)\n");
  for (std::size_t level = 1; level <= kDepth; ++level) {
    expected += 4 * level + std::strlen("d (has 0 files)\n");
  }
  EXPECT_EQ(bytes, expected);
}
// A drive whose document is many blocks long: 4,000 directories, each listed.
FakeVolume WideVolume() {
  FakeVolume volume;
  for (int k = 0; k < 4000; ++k)
    volume.AddFile("\\D" + std::to_string(k) + "\\F");
  return volume;
}

// What a stream saw of the scan: how many listings had been asked for when
// its first write came, and whether its writes fail.
struct ScanWatch {
  const FakeVolume* volume;
  bool fail;
  std::size_t patternsAtFirstWrite = 0;
  std::size_t writes = 0;
};

std::FILE* OpenWatchingStream(ScanWatch& watch) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char*, std::size_t size) -> ssize_t {
    auto& w = *static_cast<ScanWatch*>(cookie);
    if (w.writes++ == 0) w.patternsAtFirstWrite = w.volume->patterns.size();
    if (!w.fail) return static_cast<ssize_t>(size);
    errno = EIO;
    return -1;
  };
  return fopencookie(&watch, "w", io);
}

TEST(JsonTree, GoesOutAsTheScanGoesAndStopsItAtTheFirstFailedWrite) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing" : "writing");
    FakeVolume volume = WideVolume();
    ScanWatch watch{&volume, fail};
    std::FILE* out = OpenWatchingStream(watch);
    ScanEnd end = ScanEnd::kWhole;
    int error = 0;
    {
      ScopedVolume mounted(volume);
      NodeTable table;
      JsonTreeWriter writer(out);
      ScanOptions options;
      options.listener = &writer;
      end = ScanDrive(table, "D:\\", 1, nullptr, options);
      error = writer.Finish();
    }
    std::fclose(out);
    const std::size_t listings = 4001;
    ASSERT_GE(watch.writes, 1u);
    // The first block left while most of the drive was still unread.
    EXPECT_LT(watch.patternsAtFirstWrite, listings / 2);
    if (fail) {
      EXPECT_EQ(end, ScanEnd::kStopped);
      EXPECT_EQ(error, EIO);
      EXPECT_EQ(volume.patterns.size(), watch.patternsAtFirstWrite);
    } else {
      EXPECT_EQ(end, ScanEnd::kWhole);
      EXPECT_EQ(error, 0);
      EXPECT_EQ(volume.patterns.size(), listings);
    }
  }
}

}  // namespace
