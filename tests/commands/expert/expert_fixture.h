#pragma once
// The expert commands against the in-process stand-in agent: a conversation made and activated
// through the conversation commands, a prepared catalog of two experts, a fixed wall clock for
// the decisions, and helpers that run one expert task step by step.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/conversation/send_message.h"
#include "expert_turn.h"
#include "commands/expert/bound_history.h"
#include "commands/expert/configuration_rules.h"
#include "commands/expert/configure_session.h"
#include "commands/expert/expert_deps.h"
#include "commands/expert/history_queries.h"
#include "commands/expert/question_checks.h"
#include "commands/expert/questions.h"
#include "commands/agent/stop_and_wait.h"
#include "commands/conversation/agent_fixture.h"
#include "expert_history/store.h"
#include "expert_skills/state.h"
#include "support/expert_fixtures.h"

namespace dravnel::commands::expert::testing {

using namespace std::chrono_literals;
namespace vm = ::dravnel::vestomar;

inline experts::Expert catalog_expert(std::string id, std::string name) {
  auto expert = experts::testing::minimal_expert();
  expert.skill_package_urls = std::vector<std::string>{};
  expert.id = std::move(id);
  expert.name = std::move(name);
  return expert;
}

inline std::string block(std::string_view tag, std::string_view body) {
  return "<" + std::string(tag) + ">\n" + std::string(body) + "\n</" + std::string(tag) + ">";
}

// Instructions in the form the interface composes: the experts block names both catalog experts
// in its JSON line, which is what the stand-in reads to recommend one.
inline std::string experts_instructions(std::optional<std::string> selected = std::nullopt) {
  Json listing{{"selected_expert", selected ? Json(*selected) : Json()},
               {"experts", Json::array({Json{{"name", "writer"}, {"display_name", "Writer"}},
                                        Json{{"name", "analyst"}, {"display_name", "Analyst"}}})}};
  return block("dravnel_experts_instructions", "Pick an expert.\n" + dump_compact(listing));
}
inline std::string final_instructions() { return block("dravnel_active_expert", "name: (none)"); }

class ExpertFixture : public commands::conversation::testing::AgentFixture {
 public:
  static constexpr std::uint64_t kNow = commands::conversation::testing::kNowMs;

  void SetUp() override {
    AgentFixture::SetUp();
    clock = std::make_shared<runtime::ManualClock>(std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow)));
    expert_deps = make_expert_deps();
    *skills->prepared_catalog.lock() = std::vector<experts::Expert>{writer, analyst};
  }

  // A fresh start for the next case of a table: no agent, empty folders, new state, the catalog.
  void fresh() {
    reset();
    expert_deps = make_expert_deps();
    *skills->prepared_catalog.lock() = std::vector<experts::Expert>{writer, analyst};
  }

  ExpertCommandDeps make_expert_deps() {
    ExpertCommandDeps out;
    out.state = state;
    out.skills = skills;
    out.roots = deps.roots;
    out.settings.home = home();
    out.settings.agent_request_limit = 10s;
    out.settings.interrupt.limit = 10s;
    out.settings.interrupt.history_poll = 5ms;
    out.settings.clock = clock;
    return out;
  }

  // A new conversation through the command, with its rollout recorded.
  void open_conversation() {
    const Json made = new_session();
    id = made["conversationId"];
    rollout = made["rolloutPath"];
  }

  ConfigureExpertArgs args(std::string configuration, std::string logical_turn = "turn-1", bool continuation = false,
                           std::optional<experts::Expert> expert = std::nullopt,
                           std::string instructions = experts_instructions()) {
    return {id, "13800000000", std::move(configuration), std::move(logical_turn), continuation, std::move(expert),
            std::move(instructions)};
  }
  Status configure(const ConfigureExpertArgs& a) { return vestomar_configure_expert_session(expert_deps, a); }

  static Json display_of(std::string_view message) {
    const Json parts = Json::array({Json{{"type", "text"}, {"text", message}}});
    return Json{{"parts", parts}, {"layout", {{"nodes", parts}}}};
  }
  // Sends the configured task's message and waits for the agent to finish it.
  Status send(const std::string& configuration, const std::string& message) {
    auto sent = commands::conversation::vestomar_send_message(
        deps, {id, {conversations::PromptPart{"text", message, std::nullopt}}, Json(), configuration,
               display_of(message)});
    if (sent) wait_task_end(id);
    return sent;
  }

  // What the stand-in answers when a message names the analyst.
  static std::string sim_question() { return agent_sim::expert_call_text("analyst", "这个任务更适合「Analyst」来完成。"); }
  expert_history::ExpertChoiceOffer offer(std::string request_id = "req-1", std::string kind = "recommend",
                                          std::optional<experts::Expert> selected = std::nullopt,
                                          std::string question = "") {
    expert_history::ExpertChoiceOffer o;
    o.request_id = std::move(request_id);
    o.kind = std::move(kind);
    o.target = experts::ExpertSnapshot(analyst);
    if (selected) o.selected = experts::ExpertSnapshot(*selected);
    o.original_question = question.empty() ? sim_question() : std::move(question);
    o.expires_at = kNow + 30'000;
    return o;
  }
  Status record(const expert_history::ExpertChoiceOffer& o, const std::string& logical_turn = "turn-1") {
    return vestomar_record_expert_offer(expert_deps, id, logical_turn, o);
  }
  Result<expert_history::ExpertChoiceDecision> decide(bool accepted, std::string request_id = "req-1",
                                                      std::optional<std::vector<Json>> inputs = std::nullopt,
                                                      std::string logical_turn = "turn-1") {
    return vestomar_decide_expert_question(expert_deps, id, logical_turn, request_id, accepted, inputs);
  }

  // A first attempt that ended with a recommendation of the analyst (the stand-in's own choice).
  void recommended_task(const std::string& configuration = "cfg-1", const std::string& logical_turn = "turn-1") {
    ASSERT_TRUE(configure(args(configuration, logical_turn)));
    ASSERT_TRUE(send(configuration, "Please ask the Analyst about these numbers"));
  }

  expert_history::ExpertSessionHistory stored_history() {
    auto loaded = expert_history::load_expert_history_locked(*state->expert_history, id);
    EXPECT_TRUE(loaded && *loaded);
    return loaded && *loaded ? **loaded : expert_history::ExpertSessionHistory{};
  }
  std::string recovery_status() {
    auto recovered = vestomar_expert_recovery(expert_deps, id);
    EXPECT_TRUE(recovered) << (recovered ? "" : recovered.error());
    return recovered && recovered->is_object() ? (*recovered)["status"].get<std::string>() : "<none>";
  }

  std::shared_ptr<expert_skills::ExpertSkillsState> skills = std::make_shared<expert_skills::ExpertSkillsState>();
  std::shared_ptr<runtime::ManualClock> clock;
  ExpertCommandDeps expert_deps;
  experts::Expert writer = catalog_expert("writer", "Writer");
  experts::Expert analyst = catalog_expert("analyst", "Analyst");
  std::string id;
  std::string rollout;
};

}  // namespace dravnel::commands::expert::testing
