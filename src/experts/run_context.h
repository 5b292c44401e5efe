#pragma once
// The configuration an expert task runs under. It travels in the expert history, in the
// expert-configuration table and as the `expertContext` of agent events; it holds the expert's
// badge, never the full definition.
#include <optional>
#include <string>

#include "experts/expert.h"

namespace dravnel::experts {

struct ExpertRunContext {
  std::string configuration_id;
  std::string logical_turn_id;
  bool continuation = false;
  std::optional<ExpertBadge> expert;

  bool operator==(const ExpertRunContext&) const = default;
};

}  // namespace dravnel::experts
