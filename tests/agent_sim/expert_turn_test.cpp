// How the stand-in agent plays an expert task from the instructions it was handed.
#include <gtest/gtest.h>

#include "expert_turn.h"
#include "utils/json.h"

namespace dravnel::agent_sim {
namespace {

// Builds instructions with two experts on offer. An empty selected becomes JSON null, not an empty
// string; the active expert block says (none) in either case.
std::string experts_block(std::string_view selected) {
  const Json listing{{"selected_expert", selected.empty() ? Json() : Json(selected)},
                     {"experts", Json::array({Json{{"name", "ppt-designer"}, {"display_name", "PPT 设计师"}},
                                              Json{{"name", "data-analyst"}, {"display_name", "数据分析专员"}}})}};
  return "base\n\n<dravnel_experts_instructions>\nrules\n" + dump_compact(listing) +
         "\n</dravnel_experts_instructions>\n\n<dravnel_active_expert>\nname: (none)\n</dravnel_active_expert>";
}

// Feeds instructions and texts to plan_expert_turn and compares the turn it plans, if any. Naming
// an offered expert yields a call for that expert, unless it is the one already selected or the
// text is a command.
TEST(SimExpertTurn, WhatTheStandInAnswers) {
  const std::string header =
      R"(<dravnel_expert_continuation>{"decision":"accepted","active_expert":"data-analyst","display_name":"数据分析专员","version":"1","locked":true}</dravnel_expert_continuation>)"
      "\nDravnel has resolved the expert recommendation.";
  const std::string fallback_header =
      R"(<dravnel_expert_continuation>{"decision":"fallback","active_expert":null,"display_name":null,"version":null,"locked":true}</dravnel_expert_continuation>)";
  struct Case {
    const char* behaviour;
    // In the continuation rows, first is the header alone and joined adds the user's task on a new
    // line. The answer quotes just that task: header plus "\n写周报" gives "已按常规模式完成：写周报".
    std::string instructions, first, joined;
    std::optional<std::string> answer;  // none: an ordinary turn
    // Whether the result carries a plan of its own, true for the two continuations. It is not
    // looked at in rows without an answer.
    bool plan;
  };
  const Case cases[] = {
      {"names an expert by display name", experts_block(""), "请数据分析专员看看", "请数据分析专员看看",
       expert_call_text("data-analyst", "这个任务更适合「数据分析专员」来完成。"), false},
      {"names an expert by id", experts_block(""), "ppt-designer please", "ppt-designer please",
       expert_call_text("ppt-designer", "这个任务更适合「PPT 设计师」来完成。"), false},
      {"names only the selected expert", experts_block("ppt-designer"), "PPT 设计师", "PPT 设计师", std::nullopt,
       false},
      {"names no expert", experts_block(""), "hello", "hello", std::nullopt, false},
      {"a command", experts_block(""), "/say 数据分析专员", "/say 数据分析专员", std::nullopt, false},
      {"no expert blocks", "base", "数据分析专员", "数据分析专员", std::nullopt, false},
      {"a continuation", "base", header, header + "\n分析销售数据", "「数据分析专员」已接手这个任务：分析销售数据", true},
      {"a continuation in ordinary mode", "base", fallback_header, fallback_header + "\n写周报", "已按常规模式完成：写周报",
       true},
  };
  for (const auto& c : cases) {
    const auto plan = plan_expert_turn(c.instructions, c.first, c.joined);
    // Stops on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(plan.has_value(), c.answer.has_value()) << c.behaviour;
    if (!plan) continue;
    EXPECT_EQ(plan->answer, *c.answer) << c.behaviour;
    EXPECT_EQ(plan->plan.has_value(), c.plan) << c.behaviour;
  }
  // The table builds its expected calls with expert_call_text itself, so this literal is what pins
  // the tag format and the escaping.
  EXPECT_EQ(expert_call_text("x", "a<b & c"), R"(<expert_call name="x"><reason>a&lt;b &amp; c</reason></expert_call>)");
}

}  // namespace
}  // namespace dravnel::agent_sim
