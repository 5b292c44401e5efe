#pragma once
// The expert task configured on a conversation: one entry per conversation in the
// expert-configuration table of the agent state (conversation id -> ExpertTaskConfiguration).
// Only the configuration command inserts entries; send-message advances `submission_state` so an
// expert task is submitted exactly once. Every read and change happens under the table's lock.
#include <cstdint>
#include <optional>
#include <string>

#include "experts/run_context.h"

namespace dravnel::experts {

enum class SubmissionState : std::uint8_t {
  NotSubmitted = 0,
  Unconfirmed = 1,  // identity stored, turn sent or being sent, not yet confirmed
  Submitted = 2,
};

struct ExpertTaskConfiguration {
  ExpertRunContext context;
  std::string account;
  std::string configuration_id;  // a second copy of context.configuration_id for reuse checks
  std::string digest;
  std::string model;
  std::optional<std::string> submission;
  bool handoff_complete = false;
  SubmissionState submission_state = SubmissionState::NotSubmitted;
};

}  // namespace dravnel::experts
