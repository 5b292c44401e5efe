#pragma once
// The pure rules of an expert task configuration: the form of the expert instructions, the
// configuration digest, the model an expert must run on, and whether a continuation may follow
// the previous task.
#include <optional>
#include <string>
#include <string_view>

#include "experts/expert.h"
#include "vestomar/rollout.h"

namespace dravnel::commands::expert {

inline constexpr std::string_view kExpertsInstructionsTag = "dravnel_experts_instructions";
inline constexpr std::string_view kActiveExpertTag = "dravnel_active_expert";
inline constexpr std::string_view kContinuationNotAllowed =
    "上一个专家任务的执行状态尚未确认，需先恢复或核对，不能直接重新提交";

// One or two blocks "<TAG>\n" body "\n</TAG>", TAG one of the two tags above, each at most once,
// separated by exactly "\n\n", optionally followed by one "\n\n"; nothing else. A body ends at the
// first "\n</TAG>" of the text and must not hold its own "<TAG>". A block whose closing marker
// shares the opening marker's line feed ("<TAG>\n</TAG>") has no body at all and is refused.
bool validate_expert_instructions(std::string_view text);

// "[" expert-or-null "," instructions "," model "," logical turn id "," true|false "]", compact,
// the expert by its byte-exact writer and the texts as JSON strings.
std::string configuration_digest_text(const experts::Expert* expert, std::string_view instructions,
                                      std::string_view model, std::string_view logical_turn_id,
                                      bool continuation);
// Lower-case hex SHA-256 of configuration_digest_text.
std::string configuration_digest(const experts::Expert* expert, std::string_view instructions,
                                 std::string_view model, std::string_view logical_turn_id,
                                 bool continuation);

// The configured model, or "tarvinosh1.0" when the configuration file names none.
std::string model_or_default(const std::optional<std::string>& configured);

// None when allowed. Without continuation everything is allowed; a continuation only of the same
// logical task (byte for byte) whose previous attempt is waiting for a decision or was
// interrupted by the system. Otherwise kContinuationNotAllowed.
std::optional<std::string> check_continuation_allowed(std::string_view previous_logical_turn_id,
                                                      ::dravnel::vestomar::TaskOutcome previous_outcome,
                                                      std::string_view requested_logical_turn_id,
                                                      bool continuation);

}  // namespace dravnel::commands::expert
