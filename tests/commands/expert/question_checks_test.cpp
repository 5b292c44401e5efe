// What an expert question looks like and what the asking turn may contain.
#include <gtest/gtest.h>

#include "commands/expert/question_checks.h"

namespace dravnel::commands::expert {
namespace {

TEST(ExpertCall, MatchesTheElementForTheTarget) {
  // In UTF-8 these characters take three bytes and two bytes, so a check of single bytes for ASCII
  // white space would not accept them.
  const std::string ideographic_space = "\u3000";
  const std::string no_break_space = "\u00a0";
  // The element itself is 54 bytes long, so the padding is 16,330 spaces and the two together are
  // exactly 16,384 bytes. The last case adds one more space and goes over the limit, although the
  // white space alone would be allowed.
  const std::string padding(16'384 - std::string(R"(<expert_call name="x"><reason>r</reason></expert_call>)").size(), ' ');
  struct Case {
    const char* behaviour;
    std::string text;
    bool matches;
  };
  // The element has to be the whole text apart from white space around it. Its one attribute is
  // the target's name in double quotes, and the reason must hold something other than white space
  // and neither angle bracket.
  const Case cases[] = {
      {"the plain element", R"(<expert_call name="x"><reason>why</reason></expert_call>)", true},
      {"white space around every part",
       " \n<expert_call \t name=\"x\" \n>\n <reason> why </reason>\r\n</expert_call>\n ", true},
      {"ideographic and no-break spaces around it",
       ideographic_space + R"(<expert_call)" + no_break_space + R"(name="x">)" + ideographic_space +
           R"(<reason>why</reason></expert_call>)" + ideographic_space,
       true},
      {"no space after the element name", R"(<expert_callname="x"><reason>why</reason></expert_call>)", false},
      {"another expert's name", R"(<expert_call name="y"><reason>why</reason></expert_call>)", false},
      {"a reason holding >", R"(<expert_call name="x"><reason>a > b</reason></expert_call>)", false},
      {"a reason holding <", R"(<expert_call name="x"><reason>a < b</reason></expert_call>)", false},
      {"a blank reason", R"(<expert_call name="x"><reason> )" + ideographic_space + R"( </reason></expert_call>)", false},
      {"an extra attribute", R"(<expert_call name="x" kind="a"><reason>why</reason></expert_call>)", false},
      {"prose after the element", R"(<expert_call name="x"><reason>why</reason></expert_call> ok)", false},
      {"single quotes", R"(<expert_call name='x'><reason>why</reason></expert_call>)", false},
      {"16,384 bytes", padding + R"(<expert_call name="x"><reason>r</reason></expert_call>)", true},
      {"16,385 bytes", padding + R"( <expert_call name="x"><reason>r</reason></expert_call>)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_expert_call(c.text, "x"), c.matches) << c.behaviour;
}

// The kind and the target's id are joined by a colon inside the marker element. Questions that
// don't use the expert_call element begin with this marker.
TEST(ExpertCall, QuestionMarker) {
  EXPECT_EQ(expert_question_marker("switch", "b"), "<__dravnel_expert_v1__>switch:b</__dravnel_expert_v1__>");
}

TEST(AgentMessage, EqualByteForByte) {
  // The second item has no message member, so the search for the text with a trailing space must
  // pass over it without failing.
  const std::vector<Json> items{Json{{"type", "agent_message"}, {"message", "abc"}}, Json{{"type", "user_message"}}};
  EXPECT_TRUE(has_agent_message(items, "abc"));
  EXPECT_FALSE(has_agent_message(items, "abc "));
  // The same text from the user does not count: the item's type has to match as well as its
  // message.
  EXPECT_FALSE(has_agent_message({Json{{"type", "user_message"}, {"message", "abc"}}}, "abc"));
}

TEST(ExecutionItem, WhatCountsAsDoingSomething) {
  struct Case {
    const char* behaviour;
    Json item;
    bool executes;
  };
  // An item counts either by its own type, as the begin events do, or by the type nested in an
  // item record. The nested object is read from item or payload, and item is preferred when both
  // are present. A nested tool call under another outer type, such as agent_message, is ignored,
  // and so is the end event of a command.
  const Case cases[] = {
      {"a plan", Json{{"type", "plan_update"}}, true},
      {"a search", Json{{"type", "web_search_begin"}}, true},
      {"a patch", Json{{"type", "patch_apply_begin"}}, true},
      {"a command", Json{{"type", "exec_command_begin"}}, true},
      {"an MCP tool", Json{{"type", "mcp_tool_call_begin"}}, true},
      {"an image view", Json{{"type", "view_image_tool_call"}}, true},
      {"a function call response item",
       Json{{"type", "response_item"}, {"payload", {{"type", "function_call"}}}}, true},
      {"a raw tool call item", Json{{"type", "raw_response_item"}, {"item", {{"type", "local_shell_call"}}}}, true},
      {"a started computer call", Json{{"type", "item_started"}, {"item", {{"type", "computer_call"}}}}, true},
      {"a completed custom tool call", Json{{"type", "item_completed"}, {"item", {{"type", "custom_tool_call"}}}}, true},
      {"item wins over payload",
       Json{{"type", "item_completed"}, {"item", {{"type", "message"}}}, {"payload", {{"type", "tool_call"}}}}, false},
      {"a message response item", Json{{"type", "response_item"}, {"payload", {{"type", "message"}}}}, false},
      {"a tool call outside an item record", Json{{"type", "agent_message"}, {"item", {{"type", "tool_call"}}}}, false},
      {"the end of a command", Json{{"type", "exec_command_end"}}, false},
      {"an agent message", Json{{"type", "agent_message"}, {"message", "x"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_execution_item({c.item}), c.executes) << c.behaviour;
  // A turn that left no items has executed nothing.
  EXPECT_FALSE(has_execution_item({}));
}

}  // namespace
}  // namespace dravnel::commands::expert
