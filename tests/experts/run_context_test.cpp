/*
 * Checks the JSON form of a run context and how strictly it is read. The first test holds the text
 * writer, the record builder and the value builder to one expected text and reads the context back
 * from it. The second gives the reader strict documents and looks only at whether it accepts them.
 */
#include "experts/run_context_json.h"

#include <gtest/gtest.h>

namespace dravnel::experts {
namespace {

TEST(ExpertRunContext, WritesBadgeOrNullAndReadsBack) {
  struct Case {
    const char* behaviour;
    ExpertRunContext context;
    std::string text;
  };
  // The second row has a quote inside the id, so escaping is covered, and it shows that an absent
  // expert is written as null and not left out.
  const Case cases[] = {
      {"with an expert badge",
       {"c1", "t1", true, ExpertBadge{"w", "2", "W", "i"}},
       R"({"configurationId":"c1","logicalTurnId":"t1","continuation":true,)"
       R"("expert":{"id":"w","version":"2","name":"W","iconUrl":"i"}})"},
      {"without an expert", {"c\"2", "t2", false, std::nullopt},
       R"({"configurationId":"c\"2","logicalTurnId":"t2","continuation":false,"expert":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    EXPECT_EQ(serialize_expert_run_context(c.context), c.text);
    // The declared-order record (event payloads) writes the same bytes.
    EXPECT_EQ(dump_compact(expert_run_context_record(c.context)), c.text);
    auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(json_equal(expert_run_context_value(c.context), *parsed));
    auto back = read_expert_run_context(*parsed);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.context);
  }
}

TEST(ExpertRunContext, ReaderTakesOnlyABadge) {
  struct Case {
    const char* behaviour;
    std::string text;
    bool reads;
  };
  // The refused expert is a complete one that a snapshot reader would accept. It has `icon_url`
  // but no `iconUrl`, so it does not have the shape of a badge.
  const Case cases[] = {
      {"missing expert reads as none",
       R"({"configurationId":"c","logicalTurnId":"t","continuation":false})", true},
      {"full expert object is refused",
       R"({"configurationId":"c","logicalTurnId":"t","continuation":false,"expert":)"
       R"({"skill_package_urls":null,"id":"a","version":"1","name":"A","icon_url":"","tags":[],)"
       R"("description":"d","role_instructions":"r","model":null,"example_prompts":[]}})",
       false},
      {"continuation is required",
       R"({"configurationId":"c","logicalTurnId":"t","expert":null})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    auto doc = StrictDocument::parse(c.text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(read_expert_run_context(JsonNode(doc->root(), &*doc)).has_value(), c.reads);
  }
}

}  // namespace
}  // namespace dravnel::experts
