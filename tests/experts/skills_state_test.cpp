#include "expert_skills/state.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace dravnel::expert_skills {
namespace {

TEST(ExpertSkillsState, RefusesUntilACatalogIsPrepared) {
  ExpertSkillsState state;
  auto refused = ensure_shared_skills_prepared(state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kSharedSkillsNotPrepared);

  *state.prepared_catalog.lock() = std::vector<experts::Expert>{};  // an empty catalog is one
  EXPECT_TRUE(ensure_shared_skills_prepared(state));

  *state.prepared_catalog.lock() = std::nullopt;  // a failed preparation that could not restore
  EXPECT_FALSE(ensure_shared_skills_prepared(state));
}

TEST(ExpertSkillsState, WaitsForARunningPreparation) {
  ExpertSkillsState state;
  std::future<Status> checked;
  {
    auto preparing = state.prepared_catalog.lock();
    checked = std::async(std::launch::async, [&] { return ensure_shared_skills_prepared(state); });
    // The check cannot finish while the preparation holds the lock.
    EXPECT_EQ(checked.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    *preparing = std::vector<experts::Expert>{experts::Expert{}};
  }
  EXPECT_TRUE(checked.get());
}

}  // namespace
}  // namespace dravnel::expert_skills
