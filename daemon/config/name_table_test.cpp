/*
 * Checks both look-ups on two small tables: the first match wins, case is ignored, and a miss
 * gives the answer the caller chose.
 */
#include "daemon/config/name_table.h"

#include <gtest/gtest.h>

namespace {

const NameId kActions[] = {{0, "none"}, {1, "Delete"}, {2, "Move"}, {3, "MoveDate"}, {4, nullptr}};
// Id 1 stands twice, so the look-up by id has a choice to make.
const NameId kCommands[] = {{0, "NONE"}, {1, "DELETE"}, {2, "HOLD"}, {1, "KILL"}, {5, nullptr}};

TEST(LookupNameIdTest, FindsTheFirstMatchWithoutRegardToCase) {
  EXPECT_EQ(LookupNameId(kActions, "movedate", false), 3);
  EXPECT_EQ(LookupNameId(kActions, "MOVE", true), 2);
  EXPECT_EQ(LookupNameId(kCommands, "hold", true), 2);
}

TEST(LookupNameIdTest, MissAnswersTheEndOrTheFirstId) {
  // A prefix of two names in the table is still a miss.
  EXPECT_EQ(LookupNameId(kActions, "Mov", true), 4);
  EXPECT_EQ(LookupNameId(kActions, "Mov", false), 0);
  EXPECT_EQ(LookupNameId(kCommands, "", true), 5);
  // The empty literal above has a non-null pointer and is searched for; this view has none and
  // gets the first id despite endOnMiss.
  EXPECT_EQ(LookupNameId(kCommands, std::string_view(), true), 0) << "no name at all";
}

TEST(LookupIdNameTest, AnswersTheFirstPairWithTheId) {
  EXPECT_STREQ(LookupIdName(kCommands, 1), "DELETE");
  EXPECT_STREQ(LookupIdName(kActions, 0), "none");
  EXPECT_EQ(LookupIdName(kActions, 4), nullptr) << "the end pair has no name";
  EXPECT_EQ(LookupIdName(kActions, -1), nullptr);
}

}  // namespace
