// The listing check must refuse each way a tree listing can go wrong, or the
// race test could pass a broken listing.
#include "tests/support/listing_check.h"

#include <gtest/gtest.h>

namespace {

// The example with columns of both kinds, in the ASCII connectors.
constexpr char kGood[] =
    "\\ (has 3 files)\n"
    "+---"
    "A (has 0 files)\n"
    "|   \\---"
    "A1 (has 12 files)\n"
    "+---"
    "B (has 0 files)\n"
    "|   \\---"
    "B1 (has 0 files)\n"
    "|       \\---"
    "B1P (has 0 files)\n"
    "\\---"
    "K (has 1 files)\n"
    "    \\---"
    "K1 (has 0 files)\n";

// An empty string from CheckListing means the listing was accepted. kGood has children below a
// junction, where column 0 holds a bar, and below a corner, where it is blank.
TEST(ListingCheckTest, AcceptsWellFormedListings) {
  EXPECT_EQ(CheckListing(kGood, "\\"), "");
  EXPECT_EQ(CheckListing("\\ (has 0 files)\n", "\\"), "");
  // The same name under different parents.
  EXPECT_EQ(CheckListing("\\ (has 0 files)\n"
                         "+---"
                         "A (has 0 files)\n"
                         "|   \\---"
                         "X (has 0 files)\n"
                         "\\---"
                         "B (has 0 files)\n"
                         "    \\---"
                         "X (has 0 files)\n",
                         "\\"),
            "");
}

// Each listing breaks one rule, and the expected fragment ties the refusal to that rule, so a
// listing refused for some other reason does not pass.
TEST(ListingCheckTest, RefusesBrokenListings) {
  struct Case {
    const char* name;
    const char* listing;
    const char* problem;  // part of the message
  };
  // A column is four characters wide. In "skipped level" the blank column puts A at depth 2 with
  // only the root above it. In "junction left behind" A1's junction promises a sibling, but the
  // next line is already back at depth 1. The two "column 0" cases are mirror images: a blank
  // under A's junction and a bar under A's corner. In "twice under one parent" the counts differ,
  // 0 and 2, so the names must be compared rather than whole lines.
  const Case cases[] = {
      {"empty", "", "line end"},
      {"unterminated", "\\ (has 0 files)", "line end"},
      {"other root", "D:\\ (has 0 files)\n", "root line"},
      {"no count",
       "\\ (has 0 files)\n\\---"
       "A\n",
       "no name"},
      {"bad count",
       "\\ (has 0 files)\n\\---"
       "A (has -1 files)\n",
       "no name"},
      {"no connector", "\\ (has 0 files)\nA (has 0 files)\n", "connector"},
      {"empty name", "\\ (has 0 files)\n\\--- (has 0 files)\n", "no name"},
      {"skipped level",
       "\\ (has 0 files)\n    \\---"
       "A (has 0 files)\n",
       "skips"},
      {"junction at the end",
       "\\ (has 0 files)\n+---"
       "A (has 0 files)\n",
       "junction"},
      {"sibling after corner",
       "\\ (has 0 files)\n\\---"
       "A (has 0 files)\n"
       "\\---"
       "B (has 0 files)\n",
       "follows a corner"},
      {"junction left behind",
       "\\ (has 0 files)\n+---"
       "A (has 0 files)\n"
       "|   +---"
       "A1 (has 0 files)\n"
       "\\---"
       "B (has 0 files)\n",
       "no sibling"},
      {"blank column under a junction",
       "\\ (has 0 files)\n+---"
       "A (has 0 files)\n"
       "    \\---"
       "A1 (has 0 files)\n"
       "\\---"
       "B (has 0 files)\n",
       "column 0"},
      {"line under a corner",
       "\\ (has 0 files)\n\\---"
       "A (has 0 files)\n"
       "|   \\---"
       "A1 (has 0 files)\n",
       "column 0"},
      {"twice under one parent",
       "\\ (has 0 files)\n+---"
       "A (has 0 files)\n"
       "|   \\---"
       "A1 (has 0 files)\n"
       "\\---"
       "A (has 2 files)\n",
       "twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted listing fails here too, because no fragment can be found in an empty message.
    EXPECT_NE(CheckListing(c.listing, "\\").find(c.problem), std::string::npos)
        << CheckListing(c.listing, "\\");
  }
}

}  // namespace
