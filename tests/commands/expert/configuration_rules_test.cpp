// The pure rules of an expert task configuration.
#include <gtest/gtest.h>

#include "commands/expert/configuration_rules.h"
#include "experts/expert_json.h"
#include "support/expert_fixtures.h"

namespace dravnel::commands::expert {
namespace {

using ::dravnel::vestomar::TaskOutcome;

// Checks the rules as plain functions, with no agent or stored state: text goes in and a verdict,
// digest or error comes out. The block helper builds well-formed input, with the opening marker,
// the body and the closing marker parted by single line feeds and nothing after the last. The form
// cases add to or damage such blocks, and the continuation test crosses outcomes with turn ids.
std::string block(std::string_view tag, std::string_view body) {
  return "<" + std::string(tag) + ">\n" + std::string(body) + "\n</" + std::string(tag) + ">";
}

TEST(ExpertInstructions, FormOfTheBlocks) {
  const std::string experts = block(kExpertsInstructionsTag, "x");
  const std::string active = block(kActiveExpertTag, "y");
  struct Case {
    const char* behaviour;
    std::string text;
    bool accepted;
  };
  // The accepted form is one or two blocks with different tags, parted by exactly two line feeds,
  // with one more pair allowed at the end. A block ends at its first closing marker. So in the
  // case whose body holds its own closing marker, "a" is the body, the experts block is read as
  // the second, and the leftover outer closing marker makes the text fail. An empty body passes
  // because block still writes two line feeds between the markers; with just one it fails.
  const Case cases[] = {
      {"one experts block", experts, true},
      {"one active block", active, true},
      {"a block and one pair of line feeds", experts + "\n\n", true},
      {"a block and one line feed", experts + "\n", false},
      {"a block and three line feeds", experts + "\n\n\n", false},
      {"two blocks, experts first", experts + "\n\n" + active, true},
      {"two blocks, active first", active + "\n\n" + experts, true},
      {"two blocks and a trailing pair", experts + "\n\n" + active + "\n\n", true},
      {"two blocks with one line feed between", experts + "\n" + active, false},
      {"two blocks of the same tag", experts + "\n\n" + block(kExpertsInstructionsTag, "z"), false},
      {"a body holding its own opening", block(kActiveExpertTag, "a <dravnel_active_expert> b"), false},
      {"a body holding the other tag's opening", block(kActiveExpertTag, "<dravnel_experts_instructions>"), true},
      {"an empty text", "", false},
      {"text before the block", " " + experts, false},
      {"text after the block", experts + "x", false},
      {"an unknown tag", block("dravnel_other", "x"), false},
      {"no closing marker", "<dravnel_active_expert>\nbody", false},
      {"an empty body", block(kActiveExpertTag, ""), true},
      {"the closing marker shares the opening line feed", "<dravnel_active_expert>\n</dravnel_active_expert>", false},
      {"a body with its own closing marker ends the block there",
       block(kActiveExpertTag, "a\n</dravnel_active_expert>\n\n" + block(kExpertsInstructionsTag, "b")), false},
      {"the early closing marker followed by a proper block",
       "<dravnel_active_expert>\na\n</dravnel_active_expert>\n\n" + experts, true},
      {"three blocks", experts + "\n\n" + active + "\n\n" + experts, false},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_expert_instructions(c.text), c.accepted) << c.behaviour;
}

TEST(ConfigurationDigest, TextAndHash) {
  auto expert = experts::testing::minimal_expert();
  // The digest text is a JSON array in fixed order: expert or null, instructions, model, turn id,
  // continuation flag. Quotes inside a value are escaped, so a value cannot pass for the start of
  // the next field.
  EXPECT_EQ(configuration_digest_text(nullptr, "i\"n", "m", "t", false), R"([null,"i\"n","m","t",false])");
  EXPECT_EQ(configuration_digest_text(&expert, "i", "m", "t", true),
            "[" + experts::serialize_expert(expert) + R"(,"i","m","t",true])");
  // 64 characters is the length of a 32-byte hash in hex.
  EXPECT_EQ(configuration_digest(nullptr, "i", "m", "t", false).size(), 64u);
  // Only the continuation flag differs, and that alone must change the digest.
  EXPECT_NE(configuration_digest(nullptr, "i", "m", "t", false), configuration_digest(nullptr, "i", "m", "t", true));
  EXPECT_EQ(model_or_default(std::nullopt), "tarvinosh1.0");
  EXPECT_EQ(model_or_default("other"), "other");
}

TEST(ContinuationRule, OnlyTheSameLogicalTaskWaitingOrInterrupted) {
  const TaskOutcome outcomes[] = {TaskOutcome::Completed,       TaskOutcome::Cancelled,   TaskOutcome::AwaitingChoice,
                                  TaskOutcome::DecisionPending, TaskOutcome::Interrupted, TaskOutcome::Uncertain};
  for (const auto outcome : outcomes) {
    const bool resumable = outcome == TaskOutcome::DecisionPending || outcome == TaskOutcome::Interrupted;
    for (const bool same : {true, false}) {
      const std::string requested = same ? "turn-1" : "turn-2";
      const auto what = std::string(::dravnel::vestomar::task_outcome_status(outcome)) + (same ? " same" : " other");
      // Without the continuation flag the earlier outcome and turn id do not matter.
      EXPECT_EQ(check_continuation_allowed("turn-1", outcome, requested, false), std::nullopt) << what;
      const auto continued = check_continuation_allowed("turn-1", outcome, requested, true);
      // Both conditions are needed: Interrupted with turn-1 passes, Interrupted with turn-2 is
      // refused, and so is Completed with turn-1.
      if (resumable && same) {
        EXPECT_EQ(continued, std::nullopt) << what;
      } else {
        EXPECT_EQ(continued, std::string(kContinuationNotAllowed)) << what;
      }
    }
  }
}

}  // namespace
}  // namespace dravnel::commands::expert
