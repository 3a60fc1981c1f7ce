// The set of session names under one lock: the engine's in-flight set and the providers' sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sync_types/session_name_set.hpp"

using namespace kv;

// try_claim succeeds only when the name is absent, and release makes it claimable again. names()
// gives no guaranteed order, so the result is sorted before comparing.
TEST(InflightSessions, AcceptsANameOnceUntilItIsRemoved) {
  SessionNameSet set;
  EXPECT_TRUE(set.try_claim("a"));
  EXPECT_FALSE(set.try_claim("a"));
  EXPECT_TRUE(set.try_claim("b"));
  EXPECT_TRUE(set.contains("a"));
  set.release("a");
  EXPECT_FALSE(set.contains("a"));
  EXPECT_TRUE(set.try_claim("a"));
  auto names = set.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

// claim_free filters the batch in place, keeping order. It claims and keeps items whose names were
// free, and drops names already held, including a repeat within the batch: the second "a" goes
// because the first one claimed it.
TEST(InflightSessions, ClaimsTheFreeNamesOfABatchAndLeavesOutTheOthers) {
  SessionNameSet set;
  ASSERT_TRUE(set.try_claim("b"));
  ASSERT_TRUE(set.try_claim("d"));
  std::vector<std::pair<std::string, int>> items{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"a", 5}};
  set.claim_free(items, [](const auto& item) { return item.first; });
  EXPECT_EQ(items, (std::vector<std::pair<std::string, int>>{{"a", 1}, {"c", 3}}));
  auto names = set.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_FALSE(set.try_claim("c")) << "claimed by the batch";
}
