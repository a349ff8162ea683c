/*
 * Tests the JSON form of a directory listing at two levels. Single names go straight through
 * AppendJsonName, and the result is checked as text, as parsed JSON and for staying within its
 * buffer. Whole trees are scanned from a fake volume with a JsonTreeWriter as the scan's listener,
 * so the document is written during the scan and ended by Finish. The parsed document is then
 * matched against a NodeTable filled by a separate scan without a listener, once the table's
 * entries are put in document order.
 */
#include "tree/json_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake/fake_volume.h"
#include "tests/support/capture.h"
#include "tests/support/json_value.h"
#include "tree/drive_scan.h"

namespace {

// The buffer is sized by JsonNameRoom before anything is written, and the returned end then trims
// it, so the result holds only the bytes written.
std::string JsonName(const std::string& name) {
  std::string out(JsonNameRoom(4, name.size()), '\0');
  char* end = AppendJsonName(out.data(), "name", name.data(), name.size());
  out.resize(end - out.data());
  return out;
}

TEST(JsonName, EscapesAsTheDocumentSays) {
  struct Case {
    const char* label;
    std::string name;
    std::string written;  // between `"name":` and the end
    std::string decoded;  // what a JSON parser reads from "name"
  };
  // U+FFFD in UTF-8. The cases expect one for each byte that is not part of a valid sequence, not
  // one for each broken sequence: the truncated E2 82 gives two.
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "DOS", "\"DOS\"", "DOS"},
      {"empty", "", "\"\"", ""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
      {"slash passes", "a/b", "\"a/b\"", "a/b"},
      {"controls", "\x01\t\n\x1f", "\"\\u0001\\u0009\\u000a\\u001f\"",
       "\x01\t\n\x1f"},
      {"delete", "\x7f", "\"\\u007f\"", "\x7f"},
      {"C1 controls", "\xC2\x80\xC2\x9B\xC2\x9F", "\"\\u0080\\u009b\\u009f\"",
       "\xC2\x80\xC2\x9B\xC2\x9F"},
      {"no-break space passes", "\xC2\xA0", "\"\xC2\xA0\"", "\xC2\xA0"},
      {"letters pass", "caf\xC3\xA9 \xE6\x97\xA5",
       "\"caf\xC3\xA9 \xE6\x97\xA5\"", "caf\xC3\xA9 \xE6\x97\xA5"},
      {"four bytes pass", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"",
       "\xF0\x9F\x98\x80"},
      {"bidi embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAE",
       "\"\\u202a\\u202e\"", "\xE2\x80\xAA\xE2\x80\xAE"},
      {"bidi isolates", "abc\xE2\x81\xA6x\xE2\x81\xA9",
       "\"abc\\u2066x\\u2069\"", "abc\xE2\x81\xA6x\xE2\x81\xA9"},
      {"neighbours of bidi pass", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5",
       "\"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\"",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5"},
      {"stray byte", "bad\xFFutf8",
       "\"bad" + fffd + "utf8\",\"raw\":\"626164ff75746638\"",
       "bad" + fffd + "utf8"},
      {"overlong slash", "\xC0\xAF", "\"" + fffd + fffd + "\",\"raw\":\"c0af\"",
       fffd + fffd},
      {"overlong three bytes", "\xE0\x80\xAF",
       "\"" + fffd + fffd + fffd + "\",\"raw\":\"e080af\"", fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80",
       "\"" + fffd + fffd + fffd + "\",\"raw\":\"eda080\"", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80",
       "\"" + fffd + fffd + fffd + fffd + "\",\"raw\":\"f4908080\"",
       fffd + fffd + fffd + fffd},
      {"truncated at the end", "x\xE2\x82",
       "\"x" + fffd + fffd + "\",\"raw\":\"78e282\"", "x" + fffd + fffd},
      {"truncated before a letter", "\xE2\x82z",
       "\"" + fffd + fffd + "z\",\"raw\":\"e2827a\"", fffd + fffd + "z"},
      {"lone continuation", "\x80", "\"" + fffd + "\",\"raw\":\"80\"", fffd},
      {"invalid beside escapes", "\"\x01\xFE",
       "\"\\\"\\u0001" + fffd + "\",\"raw\":\"2201fe\"", "\"\x01" + fffd},
  };
  // A name that is not valid UTF-8 can't be recovered from its decoded text, so a second member,
  // "raw", carries its bytes in hex: bad\xFFutf8 gives 626164ff75746638, with the ff where the
  // text has U+FFFD.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string written = JsonName(c.name);
    EXPECT_EQ(written, "\"name\":" + c.written);
    const JsonParse parsed = ParseJson("{" + written + "}");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const JsonValue* name = parsed.value.Find("name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text, c.decoded);
    const JsonValue* raw = parsed.value.Find("raw");
    // Either way the exact bytes must come back. Without "raw" the decoded name itself has to
    // equal them, so an invalid name written without its hex fails here as well.
    if (raw != nullptr) {
      std::string bytes;
      ASSERT_TRUE(DecodeHex(raw->text, bytes));
      EXPECT_EQ(bytes, c.name);
    } else {
      EXPECT_EQ(name->text, c.name);
    }
  }
}

// Each unit grows in its own way: \x01 from one byte to six, \xFF to three bytes of text plus two
// hex digits, the bidi override from three bytes to six, the backslash to two. All four fill
// exactly 255 bytes, the three-byte unit in 85 repeats.
TEST(JsonName, StaysWithinItsRoomAtWorst) {
  for (const char* unit : {"\x01", "\xFF", "\xE2\x80\xAE", "\\"}) {
    SCOPED_TRACE(unit);
    std::string name;
    while (name.size() < 255) name += unit;
    const std::size_t room = JsonNameRoom(4, name.size());
    // Sixteen guard bytes follow the room. They catch a write past it even when the returned end
    // lies within it.
    std::string out(room + 16, '\x55');
    char* end = AppendJsonName(out.data(), "name", name.data(), name.size());
    EXPECT_LE(static_cast<std::size_t>(end - out.data()), room);
    EXPECT_EQ(out.substr(room), std::string(16, '\x55'));
  }
}

// The table's entries in the listing's order: each directory, then all
// below it.
std::vector<std::int32_t> ListingOrder(const NodeTable& table) {
  // Starts at 1 because entry 0 is the root, whose parent is no valid index. Siblings keep the
  // order they have in the table.
  std::vector<std::vector<std::int32_t>> children(table.count());
  for (std::int32_t i = 1; i < table.count(); ++i) {
    children[table[i].parent].push_back(i);
  }
  std::vector<std::int32_t> order;
  std::vector<std::int32_t> stack = {0};
  while (!stack.empty()) {
    const std::int32_t i = stack.back();
    stack.pop_back();
    order.push_back(i);
    // Pushed last to first, so that the first child is popped first and its whole subtree comes
    // before the next sibling. With 1 and 2 below the root and 3 below 1, the order is 0, 1, 3, 2.
    for (auto k = children[i].rbegin(); k != children[i].rend(); ++k) {
      stack.push_back(*k);
    }
  }
  return order;
}

struct JsonRun {
  std::string text;
  ScanEnd end = ScanEnd::kWhole;
  int error = 0;
};

// The options are taken by value, so the listener set here, which points to a local writer, never
// reaches the caller's copy. Finish has to run before the caller reads the stream.
JsonRun ScanAsJson(FakeVolume& volume, const char* root, std::FILE* out,
                   ScanOptions options = {}) {
  ScopedVolume mounted(volume);
  NodeTable table;
  JsonTreeWriter writer(out);
  options.listener = &writer;
  JsonRun run;
  run.end = ScanDrive(table, root, volume.machineMode, nullptr, options);
  run.error = writer.Finish();
  return run;
}

// The document against the table of a scan without a listener, entry by
// entry in the listing's order.
void ExpectDocumentOfTheTree(FakeVolume& volume, const char* root,
                             const ScanOptions& options = {}) {
  NodeTable table;
  {
    // Mounted in a block of its own, so that this mount has ended before ScanAsJson mounts the
    // volume again.
    ScopedVolume mounted(volume);
    ASSERT_EQ(ScanDrive(table, root, volume.machineMode, nullptr, options),
              ScanEnd::kWhole);
  }
  MemoryStream stream;
  const JsonRun run = ScanAsJson(volume, root, stream.file(), options);
  ASSERT_EQ(run.end, ScanEnd::kWhole);
  ASSERT_EQ(run.error, 0);
  const std::string text = stream.text();
  ASSERT_FALSE(text.empty());
  // The first newline is also the last character: the document is one line, and a control
  // character in a name can't break it.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  const JsonParse parsed = ParseJson(text);
  ASSERT_TRUE(parsed.ok) << parsed.error << "\n" << text;
  EXPECT_FALSE(parsed.spaced);
  EXPECT_EQ(parsed.trailing, 1u);
  std::vector<JsonDir> dirs;
  std::string error;
  ASSERT_TRUE(ReadJsonTree(parsed.value, dirs, error)) << error << "\n" << text;
  const std::vector<std::int32_t> order = ListingOrder(table);
  ASSERT_EQ(dirs.size(), order.size()) << text;
  // The inverse of the order: from an entry's table index to its place in the document. Parents in
  // the document are such places, so the table's parent index must be mapped before the two
  // compare. For the order 0, 1, 3, 2, entry 3 has position 2.
  std::vector<std::int32_t> position(table.count());
  for (std::size_t k = 0; k < order.size(); ++k) position[order[k]] = k;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const DirNode& node = table[order[k]];
    SCOPED_TRACE(node.name);
    EXPECT_EQ(dirs[k].name, node.name);
    EXPECT_EQ(dirs[k].files, node.fileCount);
    EXPECT_EQ(dirs[k].level, node.level);
    EXPECT_EQ(dirs[k].parent, node.parent < 0 ? -1 : position[node.parent]);
  }
}

TEST(JsonTree, FollowsTheListingsStructureAndCounts) {
  FakeVolume small;
  for (const char* file : {"\\IO.SYS", "\\MSDOS.SYS", "\\CONFIG.SYS"}) {
    small.AddFile(file, kAttrHidden | kAttrSystem);
  }
  for (int i = 0; i < 10; ++i) small.AddFile("\\DOS\\F" + std::to_string(i));
  small.AddFile("\\DOS\\SUB\\A");
  small.AddDir("\\UTIL");
  small.AddFile("\\UTIL\\.HIDDEN\\X");  // neither listed nor counted
  small.AddDir("\\Z\\Y\\X\\W");
  small.AddDir("\\Z\\V");
  small.AddDir("\\UNREAD\\IN");
  // A directory that can't be listed still has its entry, and the scan still counts as whole.
  small.FailListing("\\UNREAD");
  // Two nested directories: the first name has a quote, the second a control character, an invalid
  // byte and a bidi override, so escapes and "raw" are met inside a tree too.
  small.AddDir("\\odd \"\\\x01\xFF\xE2\x80\xAE");
  small.AddDir("\\.DOT\\IN");
  for (const ScanOptions& options :
       {ScanOptions{}, ScanOptions{.levels = 1}, ScanOptions{.levels = 2},
        ScanOptions{.all = true}, ScanOptions{.levels = 1, .all = true}}) {
    // One number tells the option sets apart in a failure: 101 is one level with all.
    SCOPED_TRACE(options.levels + (options.all ? 100 : 0));
    ExpectDocumentOfTheTree(small, "D:\\", options);
  }

  FakeVolume empty;
  ExpectDocumentOfTheTree(empty, "\\");
  FakeVolume unreadable;
  unreadable.FailListing("\\");
  ExpectDocumentOfTheTree(unreadable, "q:\\");

  // A tree whose document is many blocks long, and deep.
  FakeVolume large;
  // 3,501 entries in all: the root, 3,000 directories beside each other and a chain of 500.
  for (int i = 0; i < 3000; ++i) {
    large.AddFile("\\W" + std::to_string(i) + "\\F");
  }
  std::string deep;
  for (int i = 0; i < 500; ++i) deep += "\\D";
  large.AddDir(deep);
  ExpectDocumentOfTheTree(large, "D:\\");
}

TEST(JsonTree, WritesTheExampleDocument) {
  FakeVolume volume;
  volume.AddFile("\\F");
  volume.AddFile("\\DOS\\SUB\\A");
  volume.AddFile("\\DOS\\SUB\\B");
  volume.AddDir("\\UTIL");
  MemoryStream stream;
  const JsonRun run = ScanAsJson(volume, "D:\\", stream.file());
  ASSERT_EQ(run.end, ScanEnd::kWhole);
  EXPECT_EQ(stream.text(),
            "{\"root\":\"D:\\\\\",\"files\":1,\"dirs\":["
            "{\"name\":\"DOS\",\"files\":0,\"dirs\":["
            "{\"name\":\"SUB\",\"files\":2,\"dirs\":[]}]},"
            "{\"name\":\"UTIL\",\"files\":0,\"dirs\":[]}]}\n");
  // At the last level a directory has its files and no directories.
  MemoryStream level;
  // SUB is gone at this depth, and its two files are not added to those of DOS, which stays at 0.
  ASSERT_EQ(ScanAsJson(volume, "D:\\", level.file(), {.levels = 1}).end,
            ScanEnd::kWhole);
  EXPECT_EQ(level.text(),
            "{\"root\":\"D:\\\\\",\"files\":1,\"dirs\":["
            "{\"name\":\"DOS\",\"files\":0,\"dirs\":[]},"
            "{\"name\":\"UTIL\",\"files\":0,\"dirs\":[]}]}\n");
}

}  // namespace
