/*
 * Holds the rules for an expert configuration: the shape of its instruction text, the digest over
 * its contents, the fallback model and the condition for continuing a task. The functions keep no
 * state and depend on their arguments and constants alone.
 */
#include "commands/expert/configuration_rules.h"

#include <algorithm>
#include <vector>

#include "dravnel_config/config_file.h"
#include "utils/sha256.h"
#include "experts/expert_json.h"
#include "utils/json_text.h"

namespace dravnel::commands::expert {
namespace {

using ::dravnel::vestomar::TaskOutcome;

std::string opening(std::string_view tag) { return "<" + std::string(tag) + ">"; }

}  // namespace

// Accepts one or two tagged blocks in either order, each tag at most once, with a blank line
// between them. Each round consumes one block, and `seen` ends the loop at a repeated tag.
bool validate_expert_instructions(std::string_view text) {
  if (text.empty()) return false;
  constexpr std::string_view kTags[] = {kExpertsInstructionsTag, kActiveExpertTag};
  std::vector<std::string_view> seen;
  while (true) {
    const auto tag = std::find_if(std::begin(kTags), std::end(kTags), [&](std::string_view t) {
      return text.starts_with(opening(t) + "\n");
    });
    if (tag == std::end(kTags)) return false;
    if (std::find(seen.begin(), seen.end(), *tag) != seen.end()) return false;
    const std::string open = opening(*tag) + "\n";
    const std::string close = "\n</" + std::string(*tag) + ">";
    const auto end = text.find(close);
    // The newline after the opening tag cannot also serve as the one before the closing tag. For a
    // tag t, "<t>\n</t>" has its end at 3, below the opening's 4, and is refused; "<t>\n\n</t>"
    // has it at 4 and passes with an empty body.
    if (end == std::string_view::npos || end < open.size()) return false;
    const std::string_view body = text.substr(open.size(), end - open.size());
    if (body.find(opening(*tag)) != std::string_view::npos) return false;
    seen.push_back(*tag);
    std::string_view rest = text.substr(end + close.size());
    if (rest.empty()) return true;
    if (!rest.starts_with("\n\n")) return false;
    rest.remove_prefix(2);
    // One blank line after the last block is tolerated.
    if (rest.empty()) return true;
    text = rest;
  }
}

std::string configuration_digest_text(const experts::Expert* expert, std::string_view instructions,
                                      std::string_view model, std::string_view logical_turn_id,
                                      bool continuation) {
  // A JSON array in fixed order, such as [null,"text","model","turn-1",false] without an expert.
  // Changing the order or the format changes the digest of every configuration.
  std::string out = "[";
  if (expert) {
    experts::serialize_expert(out, *expert);
  } else {
    out += "null";
  }
  out += ',';
  ::dravnel::append_json_string(out, instructions);
  out += ',';
  ::dravnel::append_json_string(out, model);
  out += ',';
  ::dravnel::append_json_string(out, logical_turn_id);
  out += ',';
  ::dravnel::append_json_bool(out, continuation);
  out += ']';
  return out;
}

std::string configuration_digest(const experts::Expert* expert, std::string_view instructions,
                                 std::string_view model, std::string_view logical_turn_id,
                                 bool continuation) {
  return ::dravnel::sha256_hex(
      configuration_digest_text(expert, instructions, model, logical_turn_id, continuation));
}

std::string model_or_default(const std::optional<std::string>& configured) {
  // A configured empty string is returned as it is; the default replaces only a missing value.
  return configured ? *configured : std::string(dravnel_config::kDefaultModel);
}

std::optional<std::string> check_continuation_allowed(std::string_view previous_logical_turn_id,
                                                      TaskOutcome previous_outcome,
                                                      std::string_view requested_logical_turn_id,
                                                      bool continuation) {
  // No value means allowed, and a new task is not checked here at all.
  if (!continuation) return std::nullopt;
  const bool resumable =
      previous_outcome == TaskOutcome::DecisionPending || previous_outcome == TaskOutcome::Interrupted;
  if (previous_logical_turn_id == requested_logical_turn_id && resumable) return std::nullopt;
  return std::string(kContinuationNotAllowed);
}

}  // namespace dravnel::commands::expert
