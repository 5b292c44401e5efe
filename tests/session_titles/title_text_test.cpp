// The text rules of titles: recorded prompts, the user's own titles, and the title cleaned out of
// an agent's answer; and the fixed texts of the title turn.
#include "session_titles/title_text.h"

#include <string>

#include <gtest/gtest.h>

#include "session_titles/title_answer.h"
#include "session_titles/title_job.h"

namespace dravnel::session_titles {
namespace {

// Whole pieces are repeated, so the count is in characters even when one takes several bytes:
// repeat("字", 500) is 1500 bytes long.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The limit is 500 characters, not bytes: 500 CJK characters are kept although they fill 1500
// bytes, and 501 emoji of four bytes each lose just the last one.
TEST(TitleText, PromptsAreFoldedAndCutByCharacters) {
  const struct {
    const char* behaviour;
    std::string text;
    std::string recorded;
  } cases[] = {
      {"runs of blanks, tabs and line feeds become one space", "  a \t b\n\nc  ", "a b c"},
      {"no-break and ideographic spaces fold too", "a\u00a0\u00a0b\u3000c", "a b c"},
      {"600 characters keep their first 500", repeat("x", 600), repeat("x", 500)},
      {"500 CJK characters stay whole", repeat("字", 600), repeat("字", 500)},
      {"non-BMP characters count as one each", repeat("\U0001F600", 501), repeat("\U0001F600", 500)},
      {"white space only records nothing", " \t\u3000\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(prompt_record_text(c.text), c.recorded) << c.behaviour;
}

// Blank lines are dropped before the rest are joined, so "a\r\n\r\nb" gives one space and not two.
// Unlike recorded prompts, double blanks inside a line survive. The cut is at 30 characters
// whatever their size, so 30 CJK characters stay, 90 bytes in all.
TEST(TitleText, ManualTitlesJoinTheirNonBlankLines) {
  const struct {
    const char* behaviour;
    std::string title;
    std::string stored;
  } cases[] = {
      {"two lines around an empty one", "a\r\n\r\nb", "a b"},
      {"lines are trimmed, inner blanks kept", "  quarterly  report \n  draft ", "quarterly  report draft"},
      {"40 CJK characters keep 30", repeat("标", 40), repeat("标", 30)},
      {"only line feeds and blanks leave nothing", "\n  \r\n\t\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(manual_title_text(c.title), c.stored) << c.behaviour;
  EXPECT_EQ(clip_title(" a\nb "), "a\nb") << "clip_title trims the ends only";
}

// Two limits apply, 30 characters and 60 bytes, and the one reached first decides. ASCII text
// stops at 30 characters, three-byte characters at 20 and four-byte characters at 15, so no
// character is split.
TEST(TitleText, CleanTitleKeepsTheBareTitleOfAnAnswer) {
  const struct {
    const char* behaviour;
    // An absent message and a blank one are treated alike: both fall back to the deltas. Any other
    // final message replaces the deltas completely and is not joined to them.
    std::optional<std::string> final_message;
    std::string deltas;
    std::string title;
  } cases[] = {
      {"heading, label, typographic quotes and full stop", "## Title: \u201C季度报表\u201D\u3002\nmore", "", "季度报表"},
      {"Chinese label and double angle brackets", "标题：《销售数据整理》", "", "销售数据整理"},
      {"half-width Chinese label", "标题: Plan", "", "Plan"},
      {"lower-case label", "- title: `Plan`", "", "Plan"},
      {"only one label is removed", "Title: Title: X", "", "Title: X"},
      {"labels are case-sensitive", "TITLE: X", "", "TITLE: X"},
      {"first line only, carriage return dropped", "\n  One\r\nTwo", "", "One"},
      {"only quote marks and markers", "## \u300A\u300B**", "", ""},
      {"only blank lines", "\n \n\t\n", "", ""},
      {"40 ASCII characters keep 30", repeat("a", 40), "", repeat("a", 30)},
      {"40 CJK characters keep 20 (60 bytes)", repeat("题", 40), "", repeat("题", 20)},
      {"20 non-BMP characters keep 15", repeat("\U0001D49C", 20), "", repeat("\U0001D49C", 15)},
      {"a blank final message leaves the deltas", " \n", "Delta title", "Delta title"},
      {"no final message uses the deltas", std::nullopt, "标题：拼接", "拼接"},
      {"a final message wins over the deltas", "Final", "Delta", "Final"},
  };
  for (const auto& c : cases) {
    // The first case passes through every step: the first non-blank line is taken, then "## ", the
    // label "Title: ", the closing full stop and the quotes go, which leaves 季度报表. A label is
    // removed once, so "Title: Title: X" keeps its second one.
    EXPECT_EQ(clean_title(c.final_message, c.deltas), c.title) << c.behaviour;
  }
}

// Text parts are joined without a separator and the ends are trimmed afterwards, so "A", "B" and "
// C " give "AB C". The image part is skipped even though it has a text member.
TEST(TitleAnswer, ItemAndContentTexts) {
  const struct {
    const char* behaviour;
    const char* item;
    std::optional<std::string> text;
  } cases[] = {
      {"assistant message with text parts",
       R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"A"},
          {"type":"input_text","text":"B"},{"type":"image","text":"X"},{"type":"text","text":" C "}]})",
       "AB C"},
      {"a user message never counts", R"({"type":"message","role":"user","content":"hi"})", std::nullopt},
      {"single-key CamelCase form", R"({"AgentMessage":{"message":" T "}})", "T"},
      {"single-key form of another item", R"({"Reasoning":{"text":"T"}})", std::nullopt},
      {"two members without a type", R"({"AgentMessage":{"message":"T"},"x":1})", std::nullopt},
      {"an item of another type", R"({"type":"reasoning","text":"T"})", std::nullopt},
      {"message text before content", R"({"type":"agent_message","message":"M","content":"C"})", "M"},
      {"content object with text", R"({"type":"message","content":{"text":"O"}})", "O"},
      {"content object with inner content", R"({"type":"message","content":{"content":"I"}})", "I"},
      {"blank text is no text", R"({"type":"message","content":"  "})", std::nullopt},
      {"not an object", R"("text")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(item_text(*parse_json(c.item)), c.text) << c.behaviour;
  // Missing content and content of an unusable kind are told apart: a null pointer gives no value,
  // while a number gives an empty text.
  EXPECT_EQ(content_text(nullptr), std::nullopt);
  const Json number = 5;
  EXPECT_EQ(content_text(&number), "");
}

TEST(TitleTurn, FixedTextsAndTheNumberedPrompts) {
  // Sizes are in bytes, so each Chinese character of the template counts as three. Any edit to
  // these texts changes the numbers here.
  EXPECT_EQ(kTitleInstructions.size(), 212u);
  EXPECT_EQ(kTitleUserTemplate.size(), 640u);
  EXPECT_TRUE(kTitleUserTemplate.ends_with("用户请求：\n"));
  // Prompts are trimmed and numbered from 1, and the sixth one is left out. The template ends in a
  // line feed, so the list starts on its own line, and nothing follows the last prompt.
  EXPECT_EQ(build_title_user_text({" one ", "two", "3", "4", "5", "6"}),
            std::string(kTitleUserTemplate) + "1. one\n2. two\n3. 3\n4. 4\n5. 5");
}

}  // namespace
}  // namespace dravnel::session_titles
