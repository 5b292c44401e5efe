#pragma once
// Runs one command of a registry the way the dispatcher does, by name with an arguments object.
#include <string_view>

#include <gtest/gtest.h>

#include "commands/registry.h"

namespace dravnel::testing {

inline commands::CommandResult run_command(const commands::CommandRegistry& registry,
                                           std::string_view name, Json args = Json::object()) {
  const auto* entry = registry.find(name);
  EXPECT_NE(entry, nullptr) << name;
  if (!entry) return fail("not registered");
  return entry->handler({.name = std::string(name), .args = std::move(args), .window_label = "main"});
}

}  // namespace dravnel::testing
