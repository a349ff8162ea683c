/*
 * Checks a printed tree in one pass, keeping only the chain of open levels from the root's
 * children down to the current line. Each line is split into columns, connector, name and count,
 * then its columns are compared with its ancestors' connectors in the chain. Whether a junction
 * gets its sibling depends on later lines, so that is settled when its level is left or the text
 * ends. The first problem found is returned.
 */
#include "tests/support/listing_check.h"

#include <set>
#include <string_view>
#include <vector>

#include "tests/support/glyphs.h"

namespace {

constexpr std::string_view kColumn = kAsciiText.column;
constexpr std::string_view kBlank = kAsciiText.blank;
constexpr std::string_view kJunction = kAsciiText.junction;
constexpr std::string_view kCorner = kAsciiText.corner;

// One level of the chain from the root to the current line.
struct Open {
  bool junction;                // the connector of the last line at this level
  std::set<std::string> names;  // of that line's siblings so far
};

// Splits "NAME (has N files)" off; false when the text has another form.
bool SplitLine(std::string_view text, std::string_view& name) {
  constexpr std::string_view kHas = " (has ";
  constexpr std::string_view kFiles = " files)";
  if (text.size() < kFiles.size() ||
      text.substr(text.size() - kFiles.size()) != kFiles) {
    return false;
  }
  text.remove_suffix(kFiles.size());
  // The last match is taken, as a name may contain the same words: "A (has 1 files) (has 2 files)"
  // gives the name "A (has 1 files)".
  const std::size_t has = text.rfind(kHas);
  if (has == std::string_view::npos) return false;
  const std::string_view count = text.substr(has + kHas.size());
  if (count.empty()) return false;
  for (char c : count) {
    if (c < '0' || c > '9') return false;
  }
  name = text.substr(0, has);
  return true;
}

}  // namespace

std::string CheckListing(const std::string& listing,
                         const std::string& rootName) {
  // With a final line end assured, each find in the loop below succeeds and `end - start` is a
  // real length.
  if (listing.empty() || listing.back() != '\n') {
    return "the listing does not end with a line end";
  }
  std::vector<Open> chain;  // chain[L - 1] for level L
  std::size_t start = 0;
  for (int number = 1; start < listing.size(); ++number) {
    const std::size_t end = listing.find('\n', start);
    std::string_view text(listing.data() + start, end - start);
    start = end + 1;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (number == 1) {
      std::string_view name;
      if (!SplitLine(text, name) || name != rootName) {
        return where + "not the root line";
      }
      continue;
    }

    std::size_t level = 1;
    std::vector<bool> columns;
    while (text.substr(0, 4) == kColumn || text.substr(0, 4) == kBlank) {
      columns.push_back(text.substr(0, 4) == kColumn);
      text.remove_prefix(4);
      ++level;
    }
    const bool junction = text.substr(0, 4) == kJunction;
    if (!junction && text.substr(0, 4) != kCorner) {
      return where + "no connector";
    }
    text.remove_prefix(4);
    std::string_view name;
    if (!SplitLine(text, name) || name.empty()) {
      return where + "no name and count";
    }
    // This must precede the column check, which reads `chain[j]` up to level - 2 and would
    // otherwise run past the end.
    if (level > chain.size() + 1) return where + "skips a level";
    for (std::size_t j = 0; j + 1 < level; ++j) {
      // After "+---A", a line below A starts with "|   "; after "\---A", with four spaces.
      if (columns[j] != chain[j].junction) {
        return where + "column " + std::to_string(j) +
               " does not match its ancestor's connector";
      }
    }
    // Leaving deeper levels: their last line must have been a corner.
    for (std::size_t l = chain.size(); l > level; --l) {
      if (chain[l - 1].junction) return where + "a junction has no sibling";
    }
    if (chain.size() >= level) {
      if (!chain[level - 1].junction) {
        return where + "a sibling follows a corner";
      }
      // Deeper levels are dropped, but this level keeps its names, so duplicates are found even
      // when subtrees lie between them.
      chain.resize(level);
    } else {
      chain.push_back(Open{});
    }
    Open& open = chain[level - 1];
    open.junction = junction;
    if (!open.names.insert(std::string(name)).second) {
      return where + "\"" + std::string(name) + "\" twice under one parent";
    }
  }
  for (const Open& open : chain) {
    if (open.junction) return "the last junction has no sibling";
  }
  return "";
}
