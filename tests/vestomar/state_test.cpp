/*
 * Checks that creating the state derives its two directories from the given home, starts with
 * empty shared tables, and fails with a fixed text without a home.
 */
#include "vestomar/state.h"

#include <gtest/gtest.h>

namespace dravnel::vestomar {
namespace {

TEST(VestomarStateCreate, PathsFollowTheHomeAndTablesStartEmpty) {
  auto state = VestomarState::create(std::filesystem::path("/home/u"));
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->sessions_root, "/home/u/Dravnel/workspace/session-directories");
  EXPECT_EQ((*state)->expert_history->root(), "/home/u/.dravnel/expert-history");
  // The guard is dereferenced first, so this tests the slot's content and not the guard.
  EXPECT_FALSE(*(*state)->client_slot->lock());
  EXPECT_TRUE((*state)->pending_approvals->lock()->empty());
  EXPECT_TRUE((*state)->client_weak->lock()->expired());
  EXPECT_EQ(VestomarState::create(std::nullopt).error(), kNoHomeForSessions);
}

}  // namespace
}  // namespace dravnel::vestomar
