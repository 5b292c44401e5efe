#pragma once
// Checks one row of a table of capability decisions: allowed or refused, and the refusal's exact
// text "<prefix><argument as given>".
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace dravnel::config::testing {

template <class R>
void expect_decision(const R& result, bool allowed, std::string_view refusal_prefix,
                     std::string_view argument, std::string_view behaviour) {
  EXPECT_EQ(result.has_value(), allowed) << behaviour;
  if (!allowed && !result.has_value()) {
    EXPECT_EQ(result.error(), std::string(refusal_prefix) + std::string(argument)) << behaviour;
  }
}

}  // namespace dravnel::config::testing
