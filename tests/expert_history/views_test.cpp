/*
 * Checks the JSON views built from attempts and offers. An attempt's view repairs its display by
 * copying parts into a layout that lacks nodes, adds a call id to the choice and places the
 * repaired display among the offer's inputs. Expected values are written as JSON text and compared
 * with json_equal, so the cases can be read as input and output pairs. The last two tests pin the
 * full set of members and show that a view depends on an offer's content.
 */
#include "expert_history/views.h"

#include <gtest/gtest.h>

namespace dravnel::expert_history {
namespace {

// A text that does not parse is recorded as a failure and becomes null, so the test carries on
// instead of reading a missing value.
Json json(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value) << value.error();
  return value.value_or(Json());
}

// The choice leaves selected and the decision unset, so tests can fill in just the part they
// examine.
ExpertAttempt attempt_with(std::string_view display, bool with_choice) {
  ExpertAttempt a;
  a.context = {"c", "t", false, experts::ExpertBadge{"w", "2", "W", "i"}};
  a.display = json(display);
  if (with_choice) {
    ExpertChoiceRecord choice;
    choice.offer.request_id = "r1";
    choice.offer.kind = "recommend";
    choice.offer.target = experts::ExpertSnapshot(experts::ExpertBadge{"x", "1", "X", "j"});
    a.choice = std::move(choice);
  }
  return a;
}

TEST(AttemptView, RestoresLayoutNodesAndAddsCallIdAndInputs) {
  struct Case {
    const char* behaviour;
    std::string display;
    bool with_choice;
    std::string view_display;  // the view's display member
  };
  // Nodes are filled in only when parts exist and layout is an object without nodes: parts [1]
  // with an empty layout gives nodes [1], while a layout that is an array stays as it was.
  const Case cases[] = {
      {"layout without nodes gets parts", R"({"parts":[1],"layout":{}})", false,
       R"({"parts":[1],"layout":{"nodes":[1]}})"},
      {"layout with nodes is left alone", R"({"parts":[1],"layout":{"nodes":[2]}})", false,
       R"({"parts":[1],"layout":{"nodes":[2]}})"},
      {"missing layout is left alone", R"({"parts":[1]})", false, R"({"parts":[1]})"},
      {"layout that is not an object is left alone", R"({"parts":[1],"layout":[]})", false,
       R"({"parts":[1],"layout":[]})"},
      {"no parts leaves layout alone", R"({"layout":{}})", false, R"({"layout":{}})"},
      {"display that is not an object", R"([1,2])", true, R"([1,2])"},
      {"null display", "null", true, "null"},
      {"restored nodes also reach the offer inputs", R"({"parts":["p"],"layout":{}})", true,
       R"({"parts":["p"],"layout":{"nodes":["p"]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    const ExpertAttempt a = attempt_with(c.display, c.with_choice);
    const Json view = attempt_view(a);
    EXPECT_TRUE(json_equal(view["display"], json(c.view_display))) << view["display"].dump();
    if (!c.with_choice) {
      EXPECT_TRUE(view["choice"].is_null());
      // Searches the whole text, so a call id anywhere in the view of an attempt without a choice
      // would be found.
      EXPECT_EQ(view.dump().find("callId"), std::string::npos);
      continue;
    }
    EXPECT_EQ(view["choice"]["callId"], std::string(kQuestionCallIdPrefix) + "r1");
    const Json& inputs = view["choice"]["offer"]["inputs"];
    ASSERT_TRUE(inputs.is_array());
    // The display becomes one input as a whole: [1,2] gives [[1,2]] and not two inputs, and a null
    // display still gives one null entry.
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_TRUE(json_equal(inputs[0], json(c.view_display)));
  }
}

TEST(AttemptView, CarriesTheAttemptMembers) {
  ExpertAttempt a = attempt_with("null", true);
  a.start_offset = 42;
  a.expert_question_call_ids = {"q"};
  // In order these become requestedAccepted, accepted, decidedAt and appendedInputs. The first two
  // differ so that a swap would show.
  a.choice->decision = ExpertChoiceDecision{true, false, 9, std::nullopt};
  // Unset optional values must appear as null instead of being left out, and numbers never set
  // appear as 0.
  const Json expected = json(R"({
    "context":{"configurationId":"c","logicalTurnId":"t","continuation":false,
               "expert":{"id":"w","version":"2","name":"W","iconUrl":"i"}},
    "startOffset":42,"submittedAt":0,"accepted":false,"internalStop":false,
    "expertQuestionCallIds":["q"],
    "choice":{"callId":"xml:r1","cancelled":false,
      "offer":{"requestId":"r1","originalQuestion":"","kind":"recommend","expiresAt":0,
               "target":{"id":"x","version":"1","name":"X","iconUrl":"j"},"selected":null,
               "inputs":[null]},
      "decision":{"requestedAccepted":true,"accepted":false,"decidedAt":9,"appendedInputs":null}},
    "display":null})");
  EXPECT_TRUE(json_equal(attempt_view(a), expected)) << attempt_view(a).dump();
}

TEST(OfferView, EqualOffersGiveEqualViews) {
  const ExpertAttempt a = attempt_with("null", true);
  ExpertChoiceOffer same = a.choice->offer;
  EXPECT_TRUE(json_equal(offer_view(a.choice->offer), offer_view(same)));
  // Changes a single member of the copy, so the difference must come from selected.
  same.selected = experts::ExpertSnapshot(experts::ExpertBadge{"w", "2", "W", "i"});
  EXPECT_FALSE(json_equal(offer_view(a.choice->offer), offer_view(same)));
  EXPECT_TRUE(offer_view(a.choice->offer)["selected"].is_null());
}

}  // namespace
}  // namespace dravnel::expert_history
