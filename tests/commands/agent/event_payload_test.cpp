// The page's event payload built from an event read without a value (its msg kept as text) must
// be the text the value-built payload dumps to: a corpus of agent event lines goes through both.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/agent/event_forwarder.h"
#include "vestomar/pending_requests.h"
#include "vestomar/turn_lifecycle.h"

namespace dravnel::commands::agent {
namespace {

using namespace ::dravnel::vestomar;

// The event the loop makes of `message`.
VestomarEvent routed_event(IncomingMessage message) {
  auto [tx, rx] = runtime::mpsc<IncomingMessage>();
  auto [rtx, rrx] = runtime::mpsc<RoutedServerRequest>();
  // The tables start empty: no request is waiting and no turn is known, so what comes out depends
  // on the message alone.
  EventLoopParts parts{std::move(rx), std::make_shared<PendingRequests>(),
                       std::make_shared<TurnLifecycleTable>(), runtime::BroadcastSender<VestomarEvent>(),
                       std::move(rtx)};
  // The subscription is made before the message is routed, so that the event finds a receiver.
  auto events = parts.events.subscribe();
  route_incoming_message(std::move(message), parts);
  // Routing runs on this thread and is done by now, so the event must already be there and no
  // waiting is needed.
  auto got = events.try_recv();
  EXPECT_TRUE(std::holds_alternative<VestomarEvent>(got));
  // std::get throws if something other than an event was received, which ends the test at the
  // check above instead of comparing an empty payload.
  return std::get<VestomarEvent>(std::move(got));
}

// The line read the value way: params become a value, which the loop takes apart.
std::string payload_by_value(std::string_view line) {
  auto raw = decode_raw_message_in_full(line);
  EXPECT_TRUE(raw.has_value()) << line;
  // The complete reference path: classify the raw message, route it, build the payload as a value
  // and dump it. The text path is measured against this result.
  return dump_compact(vestomar_event_payload(routed_event(*classify_message(std::move(*raw)))));
}

// Checks two things for each line: whether the quick reading takes it, and whether the payload
// text is the same as by way of the value. The second also holds for lines the quick reading
// declines, since read_incoming_line must then still give the right message.
TEST(EventPayloadText, EqualsTheValueBuiltPayload) {
  struct Case {
    const char* behaviour;
    std::string line;
    bool read_as_text;  // false: the quick reading declines and the value way decides
  };
  // Leaves the outer object open. Each case built on it adds the params and one more closing
  // brace, so in `[1,2]}` the last character ends the message.
  const std::string head = R"({"method":"vestomar/event/x","params":)";
  const Case cases[] = {
      {"members in byte order", head + R"({"conversationId":"c","id":"1","msg":{"delta":"hi","type":"agent_message_delta"}}})", true},
      {"members in the agent's order are sorted", head + R"({"msg":{"type":"t","b":[1,{"z":1,"a":2}],"a":true},"id":"2","conversationId":"c"}})", true},
      {"a repeated member keeps its last value", head + R"({"conversationId":"a","conversationId":"b","msg":{"type":"x","type":"y","k":1,"k":null}}})", true},
      {"escapes are written the way the value is",
       head + R"({"msg":{"type":"t","s":"\u00e9\/\"\\\n\t\b\f\r\u0001\u007f\ud83d\ude00 \u2028"}}})", true},
      {"raw UTF-8 and names that sort by bytes", head + R"({"msg":{"é":1,"z":2,"Z":3,"":4}}})", true},
      {"numbers keep the value's form",
       head + R"({"msg":{"i":-12,"u":18446744073709551615,"f":1.50,"e":1e5,"n":-1E-3,"z":0,"d":0.1}}})", true},
      {"white space inside params", "{ \"method\" : \"vestomar/event/x\" , \"params\" : { \"msg\" : [ 1 , { } , [ ] ] , \"id\" : 7 } }", true},
      {"ids that are not text read as empty", head + R"({"conversationId":5,"id":null,"msg":"plain"}})", true},
      {"params without msg", head + R"({"conversationId":"c"}})", true},
      {"msg written as null", head + R"({"msg":null}})", true},
      {"params before method", R"({"params":{"msg":{"type":"t"}},"method":"vestomar/event/x"})", true},
      {"a compact msg nested and with names sharing a start",
       head + R"({"msg":{"a":[],"ab":{"b":[true,false,null],"c":{}},"n":[-7,0,123456789012345678],"type":"t","é":"ü"}}})", true},
      {"a compact msg whose names are out of order deeper down", head + R"({"msg":{"a":{"z":1,"b":2},"type":"t"}}})", true},
      {"a compact-looking msg with a name twice", head + R"({"msg":{"a":1,"a":2,"type":"t"}}})", true},
      {"a compact-looking msg with white space", head + R"({"msg":{"a":1, "type":"t"}}})", true},
      {"integers the compact writer writes otherwise",
       head + R"({"msg":{"a":1234567890123456789,"b":-1234567890123456789,"c":1.0,"d":2e3}}})", true},
      {"msg written twice, the first compact", head + R"({"msg":{"type":"first"},"msg":{"type":"last","a":"\u0041"}}})", true},
      {"a member name with an escape in params", head + R"({"\u006dsg":{"type":"a"},"msg":{"type":"b"}}})", true},
      {"a zero with a minus sign", head + R"({"msg":{"z":-0}}})", false},
      {"an integer beyond 64 bits", head + R"({"msg":{"z":123456789012345678901234}}})", false},
      {"params that are not an object", head + R"([1,2]})", false},
      {"a method name with an escape", R"({"method":"vestomar\/event/x","params":{"msg":{}}})", false},
      {"params written as null", head + R"(null})", false},
      {"a line with an id", R"({"id":4,"method":"vestomar/event/x","params":{"msg":{}}})", false},
      {"a line with an id after params", R"({"method":"vestomar/event/x","params":{"msg":{}},"id":4})", false},
      {"a line with a result after params", R"({"method":"vestomar/event/x","params":{"msg":{}},"result":{"a":1}})", false},
      {"members after params", R"({"method":"vestomar/event/x","params":{"msg":{}},"other":1})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    auto quick = decode_event_line(c.line);
    // Pins down which way a line takes. Without this check a quick reading that declined
    // everything would still pass the comparison below.
    EXPECT_EQ(quick.has_value(), c.read_as_text);
    auto message = read_incoming_line(c.line);
    ASSERT_TRUE(message.has_value());
    if (!std::holds_alternative<Notification>(*message)) continue;  // a request: no event
    // The left side keeps the msg as text where the quick reading allowed it; the right side
    // decodes the same line anew and in full.
    EXPECT_EQ(vestomar_event_payload_text(routed_event(std::move(*message))), payload_by_value(c.line));
  }
}

TEST(EventPayloadText, RefusedParamsAreRefusedWithTheSameError) {
  const std::string head = R"({"method":"vestomar/event/x","params":)";
  // In order: a missing value, half of a surrogate pair, an unknown escape, a number with a
  // leading zero, arrays nested 200 deep, and a message whose last closing brace is absent.
  const std::string lines[] = {
      head + R"({"msg":{"a":}}})",
      head + R"({"msg":"\ud800"}})",
      head + R"({"msg":"\x"}})",
      head + R"({"msg":01}})",
      head + std::string(200, '[') + std::string(200, ']') + "}",
      head + R"({"msg":{"a":1}})",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    // The quick reading only declines and gives no reason. The error comes from the full decoding,
    // so both ways report the same one.
    EXPECT_FALSE(decode_event_line(line).has_value());
    auto quick = read_incoming_line(line);
    auto in_full = decode_raw_message_in_full(line);
    ASSERT_FALSE(quick.has_value());
    ASSERT_FALSE(in_full.has_value());
    EXPECT_EQ(quick.error(), in_full.error());
  }
}

TEST(EventPayloadText, TypeAndValueAreThoseOfTheMsg) {
  struct Case {
    std::string msg;
    std::string_view type;
  };
  // The type is the text of the outermost `type` member, with escapes decoded and the last of
  // repeated members winning. A `type` further inside, one that is not text, or a msg that is no
  // object gives an empty type.
  const Case cases[] = {
      {R"({"type":"task_complete","last":"done"})", "task_complete"},
      {R"({"type":"a","type":"task_started"})", "task_started"},
      {R"({"type":"tab\there","sub":{"type":"inner"}})", "tab\there"},
      {R"({"sub":{"type":"inner"}})", ""},
      {R"([{"type":"in an array"}])", ""},
      {R"({"type":7})", ""},
      {R"("text")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    // The two braces added at the end close the params and the message.
    auto message = decode_event_line(R"({"method":"vestomar/event/x","params":{"msg":)" + c.msg + "}}");
    ASSERT_TRUE(message && message->event);
    // Refers into `message`, which lives until the end of this pass.
    const EventMsg& msg = message->event->msg;
    EXPECT_EQ(msg.type(), c.type);
    EXPECT_EQ(msg.value(), *parse_json(c.msg));
  }
}

// Msgs made many to a block keep their own texts and types across block ends, and after their
// maker is gone; a large text stands on its own.
TEST(EventPayloadText, MsgsSharingBlocksKeepTheirTextsAndTypes) {
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    // Every fiftieth text gets 5000 characters, six in all. The others vary between 0 and 399, for
    // instance 7 for i = 1 and 6 for i = 58, so that block ends fall at many different places.
    const std::size_t filler = i % 50 == 0 ? 5000 : static_cast<std::size_t>(i * 7 % 400);
    texts.push_back(R"({"n":)" + std::to_string(i) + R"(,"s":")" + std::string(filler, 'x') +
                    R"(","type":"t)" + std::to_string(i) + R"("})");
  }
  // Declared outside the inner scope, so that the msgs outlive the blocks they were made from.
  std::vector<EventMsg> msgs;
  {
    EventMsgBlocks blocks;
    for (const auto& text : texts) {
      // The member name also begins with a quote and a t, so the search runs from the end to find
      // the value. For i = 1 the text has 33 characters and type_at is 29; taking 33 - 29 - 2 = 2
      // characters leaves out the final quote and brace and gives `t1`.
      const std::size_t type_at = text.rfind(R"("t)") + 1;
      msgs.push_back(blocks.from_compact_text(text, std::string_view(text).substr(type_at, text.size() - type_at - 2),
                                              type_at));
    }
  }
  // Compared only after `blocks` is destroyed and all 300 msgs exist, so a text overwritten by a
  // later one would show too.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(msgs[i].compact_text(), texts[i]);
    EXPECT_EQ(msgs[i].type(), "t" + std::to_string(i));
    EXPECT_EQ(msgs[i].value()["n"], i);
  }
}

// Receivers on several threads ask for the value of one shared msg at once: it is built once.
TEST(EventPayloadText, ReceiversOnSeveralThreadsShareOneValue) {
  auto message = decode_event_line(R"({"method":"vestomar/event/x","params":{"msg":{"type":"t","n":[1,2]}}})");
  ASSERT_TRUE(message && message->event);
  const EventMsg msg = message->event->msg;
  // Sized in advance: each thread writes to its own element, and the references handed out stay
  // valid because the vector does not grow.
  std::vector<const Json*> seen(4);
  std::vector<std::thread> readers;
  // Each reader asks through a copy of its own that is gone after the statement. The address it
  // notes stays good because the copies share one value, which `msg` keeps alive.
  for (auto& slot : seen) readers.emplace_back([&msg, &slot] { slot = &EventMsg(msg).value(); });
  for (auto& reader : readers) reader.join();
  // Compares addresses, not contents: equal values built separately by each thread would fail
  // here.
  for (const Json* value : seen) EXPECT_EQ(value, seen[0]);
  EXPECT_EQ(*seen[0], (Json{{"type", "t"}, {"n", {1, 2}}}));
}

}  // namespace
}  // namespace dravnel::commands::agent
