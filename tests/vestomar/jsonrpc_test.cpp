/*
 * Exercises the line protocol between client and agent in both directions: decoding one line into
 * a message, building outgoing lines, writing them through ProcessLink, and the loops that read
 * the agent's stdout and stderr. The decoding tests reduce each result to a short string or
 * compare two decoders with each other, so that a faster path cannot drift from the full one. The
 * link and reader tests work on real pipes, usually filled and closed before the reader runs, so
 * most need no second thread. Log output is captured by installing a process-wide MemorySink,
 * which is removed again before its lines are checked.
 */
#include "vestomar/jsonrpc.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/child_process.h"
#include "utils/json_simd.h"
#include "utils/log.h"
#include "utils/log_memory.h"
#include "utils/os_error.h"

namespace dravnel::vestomar {
namespace {

using namespace std::chrono_literals;

// "response 3 {}", "error 4 boom", "request 7 m <params>", "notification m <params>", or the
// failure reason.
std::string describe(const Result<IncomingMessage>& parsed) {
  if (!parsed) return "fail: " + parsed.error();
  // Absent params print as "-", which keeps them apart from any JSON value; a params member that
  // is null in the line prints the same way because the parser treats it as absent.
  auto params = [](const std::optional<Json>& p) { return p ? dump_compact(*p) : std::string("-"); };
  // The type tests are if constexpr because the alternatives have different members: a branch that
  // reads m.result would not compile for a type without one. The last branch takes what the first
  // three leave, the notifications.
  return std::visit(
      [&](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Response>) {
          return "response " + std::to_string(m.id) + " " + dump_compact(m.result);
        } else if constexpr (std::is_same_v<T, ErrorResponse>) {
          return "error " + std::to_string(m.id) + " " + m.error.message;
        } else if constexpr (std::is_same_v<T, ServerRequest>) {
          return "request " + std::to_string(m.id) + " " + m.method + " " + params(m.params);
        } else {
          return "notification " + m.method + " " + params(m.params);
        }
      },
      *parsed);
}

// Pins which shape wins when members compete. A non-null result with an id is a response even
// beside a method and an error. A null result is weaker: {"id":5,"result":null} completes request
// 5 with null, but with a method added the same line is a server request. An id alone, or neither
// id nor method, is refused.
TEST(JsonRpcLine, Classification) {
  // Besides the shapes, the table fixes the array form, whose elements stand for id, method,
  // params, error and result in that order; trailing ones may be missing, but a sixth is an error.
  // Repeated members fail only where the record knows the name, so two "x" members pass and two
  // "id" members do not. A long text in an error is shortened: 5000 bytes show as 64 followed by
  // the full count.
  const struct {
    const char* name;
    // Held as std::string rather than a literal pointer because some rows, such as the 5000-byte
    // id, are put together at run time.
    std::string line;
    std::string expected;
  } cases[] = {
      {"response", R"({"id":3,"result":{}})", "response 3 {}"},
      {"response_beats_method_and_error", R"({"id":3,"result":1,"method":"m","error":{"message":"e"}})",
       "response 3 1"},
      {"error_response_keeps_message", R"({"id":4,"error":{"code":-1,"message":"boom","data":2}})",
       "error 4 boom"},
      {"server_request_with_null_params", R"({"id":7,"method":"execCommandApproval","params":null})",
       "request 7 execCommandApproval -"},
      {"notification", R"({"method":"vestomar/event/x","params":{"a":1}})",
       "notification vestomar/event/x {\"a\":1}"},
      {"null_result_completes_with_null", R"({"id":5,"result":null})", "response 5 null"},
      {"null_result_beside_method_is_a_request", R"({"id":5,"result":null,"method":"m"})",
       "request 5 m -"},
      {"no_id_no_method", R"({"params":{}})", "fail: " + std::string(kUnrecognizedShape)},
      {"id_alone", R"({"id":9})", "fail: Unrecognized JSON-RPC message shape"},
      {"null_members_are_absent", R"({"id":null,"method":"m","params":null})", "notification m -"},
      {"other_members_ignored", R"({"jsonrpc":"2.0","method":"m","extra":[1]})", "notification m -"},
      {"array_form_response", R"([3,null,null,null,{}])", "response 3 {}"},
      {"array_form_notification", R"([null,"m",{"x":true}])", "notification m {\"x\":true}"},
      {"array_form_error", R"([2,null,null,["nope"]])", "error 2 nope"},
      {"array_form_too_long", R"([1,null,null,null,{},0])",
       "fail: JSON parse error: invalid length 6, expected struct RawMessage with 5 elements"},
      {"text_id", R"({"id":"3","result":{}})",
       "fail: JSON parse error: invalid type: string \"3\", expected u64"},
      {"negative_id", R"({"id":-1,"result":{}})",
       "fail: JSON parse error: invalid value: integer `-1`, expected u64"},
      {"negative_zero_id_is_zero", R"({"id":-0,"result":{}})", "response 0 {}"},
      {"long_text_id", "{\"id\":\"" + std::string(5000, 'x') + "\",\"result\":{}}",
       "fail: JSON parse error: invalid type: string \"" + std::string(64, 'x') +
           "\"... (5000 bytes), expected u64"},
      {"float_id", R"({"id":1.5,"result":{}})",
       "fail: JSON parse error: invalid type: floating point `1.5`, expected u64"},
      {"method_not_text", R"({"method":5})",
       "fail: JSON parse error: invalid type: integer `5`, expected a string"},
      {"error_without_message", R"({"id":1,"error":{"code":2}})",
       "fail: JSON parse error: missing field `message`"},
      {"scalar_line", "42", "fail: JSON parse error: invalid type: integer `42`, expected struct RawMessage"},
      {"surrounding_blanks_allowed", "  {\"method\":\"m\"}\t", "notification m -"},
      {"repeated_member_fails", R"({"id":1,"result":1,"id":2})",
       "fail: JSON parse error: duplicate field `id`"},
      {"repeated_member_outside_the_record_is_skipped", R"({"x":1,"method":"m","x":2})",
       "notification m -"},
      {"repeated_error_message_fails", R"({"id":1,"error":{"message":"a","message":"b"}})",
       "fail: JSON parse error: duplicate field `message`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parse_incoming_line(c.line)), c.expected) << c.name;
  }
}

// Only the prefix is compared, leaving the rest of the wording open. The first line starts with a
// complete message, so it shows that text after the closing brace spoils the whole line.
TEST(JsonRpcLine, GarbageIsAParseError) {
  for (std::string_view line : {"{\"id\":1,\"result\":{}} trailing", "not json", "{\"id\":1,"}) {
    auto parsed = parse_incoming_line(line);
    ASSERT_FALSE(parsed) << line;
    EXPECT_TRUE(parsed.error().starts_with("JSON parse error: ")) << parsed.error();
  }
}

TEST(JsonRpcLine, FastAndByteReadersDecodeLinesAlike) {
  // No expected values are listed, since the two readers only have to agree, on failures and their
  // texts as well as on messages. The lines lean on places where parsers tend to differ: ids at
  // and just past the largest u64, negative zero, lone surrogates, raw control bytes, cut-off
  // UTF-8, a byte order mark and 200 nested arrays.
  const std::string lines[] = {
      R"({"id":3,"result":{"conversationId":"c","model":"m","rolloutPath":"/r.jsonl"}})",
      R"({"id":-0,"result":{}})", R"({"id":0,"result":-0.0})", R"({"id":18446744073709551615,"result":1e2})",
      R"({"id":18446744073709551616,"result":{}})", R"({"id":1,"result":[1,2.5,-3,"\u00e9"]})",
      R"({"method":"vestomar/event/agent_message_delta","params":{"msg":{"type":"agent_message_delta","delta":"中文 \ud83d\ude00"}}})",
      R"({"id":7,"method":"execCommandApproval","params":{"command":["ls"],"cwd":"/tmp","cwd":"/"}})",
      R"({"id":1,"result":1,"id":2})", R"({"x":1,"method":"m","x":2})", R"([3,null,null,null,{}])",
      R"({"method":"m","params":{"s":"\ud800"}})", "{\"method\":\"m\",\"params\":\"a\x01\"}",
      "{\"method\":\"m\",\"params\":\"\xE4\xB8\"}", "\xEF\xBB\xBF{\"method\":\"m\"}",
      R"({"id":1,"result":{}} trailing)", "not json", R"({"id":1,)", "  {\"method\":\"m\"}\t",
      std::string(200, '[') + std::string(200, ']'), "42", "",
  };
  for (const std::string& line : lines) {
    const std::string fast = describe(parse_incoming_line(line));
    // The first description is taken before this guard exists and the second while it lives. It is
    // destroyed at the end of each pass, so the next line starts with the normal reader again.
    json_detail::ByteReaderOnly byte_reader;
    EXPECT_EQ(fast, describe(parse_incoming_line(line))) << line;
  }
}

// Equal values of equal kinds all the way down (signed, unsigned and floating point apart).
bool same_json(const Json& a, const Json& b) {
  // The kinds are compared first because == on JSON numbers converts between them: 1 and 1.0 would
  // count as equal, and a decoder that changed the kind would go unnoticed.
  if (a.type() != b.type()) return false;
  if (!a.is_structured()) return a == b;
  if (a.size() != b.size()) return false;
  // Both values are walked in step, which the size check above makes possible without running off
  // the end of b. Keys are compared only for objects, as key() is not valid on an array iterator.
  for (auto it = a.begin(), other = b.begin(); it != a.end(); ++it, ++other) {
    if (a.is_object() && it.key() != other.key()) return false;
    if (!same_json(*it, *other)) return false;
  }
  return true;
}

bool same_optional_json(const std::optional<Json>& a, const std::optional<Json>& b) {
  // Two absent values are equal. Once has_value() agrees, testing a alone is enough to make both
  // dereferences valid.
  return a.has_value() == b.has_value() && (!a || same_json(*a, *b));
}

// The quick reading of plain lines against the full reading: every line it takes must come out
// exactly as the full reading has it, and every other line is left to the full reading.
TEST(JsonRpcLine, PlainLinesDecodeAsTheFullReadingDoes) {
  // The enclosing object counts as a level too: 127 arrays inside it make 128, which the quick
  // reading must still take, while 128 arrays make 129 and go to the full reading.
  const std::string deep_params = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep_params = std::string(128, '[') + std::string(128, ']');
  // The flag says who decodes the line, not whether the line is valid. {} is plain although it is
  // no usable message, and an error response is left to the full reading although it is valid. A
  // repeated cwd inside params stays plain, but a repeated id at the top level does not. Brackets
  // inside strings, as in the row with the result "}],{[", must not upset the search for the end
  // of a value.
  const struct {
    std::string line;
    bool plain;  // taken by the quick reading
  } cases[] = {
      // plain lines
      {R"({"method":"vestomar/event/agent_message_delta","params":{"conversationId":"c","id":"3","msg":{"type":"agent_message_delta","delta":"中文 \ud83d\ude00 \"q\" \\"}}})", true},
      {R"({"id":3,"result":{"conversationId":"c","model":"m","rolloutPath":"/r.jsonl"}})", true},
      {R"({"id":7,"method":"execCommandApproval","params":{"command":["ls"],"cwd":"/tmp","cwd":"/"}})", true},
      {R"({"result":"}],{[","id":0})", true},
      {R"({"id":18446744073709551615,"result":1e2})", true},
      {R"({"id":1,"result":[1,2.5,-3,-0,-0.0,18446744073709551616,"\u00e9"]})", true},
      {R"({"id":2,"result":true})", true},
      {R"({"id":2,"result":"a\\"})", true},
      {R"({"id":2,"result":-0})", true},
      {"\t{ \"id\" : 4 ,\r\"result\" : { } } ", true},
      {R"({"method":"m"})", true},
      {R"({"method":"m","params":{"a":[1,{"b":"]"}]}})", true},
      {R"({"method":"m","params":)" + deep_params + "}", true},
      {R"({"id":1,"method":"m","result":{},"params":[]})", true},
      {R"({})", true},
      {R"({"params":{}})", true},
      // left to the full reading
      {R"({"method":"m","params":)" + too_deep_params + "}", false},
      {R"({"id":18446744073709551616,"result":{}})", false},
      {R"({"id":-0,"result":{}})", false},
      {R"({"id":-1,"result":{}})", false},
      {R"({"id":01,"result":{}})", false},
      {R"({"id":1.0,"result":{}})", false},
      {R"({"id":1e2,"result":{}})", false},
      {R"({"id":"3","result":{}})", false},
      {R"({"id":null,"method":"m","params":null})", false},
      {R"({"id":5,"result":null})", false},
      {R"({"id":4,"error":{"code":-1,"message":"boom"}})", false},
      {R"({"method":"a\/b"})", false},
      {"{\"method\":\"a\x01\"}", false},
      {R"({"\u0069d":1,"result":{}})", false},
      {R"({"jsonrpc":"2.0","method":"m"})", false},
      {R"({"id":1,"result":1,"id":2})", false},
      {R"({"method":"m","method":"n"})", false},
      {R"({"method":"m","params":{"s":"\ud800"}})", false},
      {"{\"method\":\"m\",\"params\":\"a\x01\"}", false},
      {R"({"id":1,"result":{}} trailing)", false},
      {R"({"id":1,"result":{}}{})", false},
      {R"({"id":1,"result":{})", false},
      {R"({"id":1,"result":{}]})", false},
      {R"({"id":1,"result":tru})", false},
      {R"({"id":1,"result":[1,]})", false},
      {R"({"id":1,"result":{},})", false},
      {R"({"id":1 "result":{}})", false},
      {R"({"id":1,"result":"\"})", false},
      {"\xEF\xBB\xBF{\"method\":\"m\"}", false},
      {R"([3,null,null,null,{}])", false},
      {"42", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // An empty optional means only that the quick reading declined the line; it carries no error.
    const auto plain = decode_plain_message(c.line);
    EXPECT_EQ(plain.has_value(), c.plain);
    // The full reading serves as the reference, and decode_raw_message, the entry point that may
    // use either path, has to match it.
    const auto full = decode_raw_message_in_full(c.line);
    const auto decoded = decode_raw_message(c.line);
    ASSERT_EQ(decoded.has_value(), full.has_value());
    // The assertion above makes both fail together, so here only the error texts remain to be
    // compared and there are no fields to look at.
    if (!full) {
      EXPECT_EQ(decoded.error(), full.error());
      continue;
    }
    EXPECT_EQ(decoded->id, full->id);
    EXPECT_EQ(decoded->method, full->method);
    EXPECT_EQ(decoded->error, full->error);
    // Kept apart from result because a null result and a missing one mean different things: the
    // first can complete a request, while an id with no result at all is refused.
    EXPECT_EQ(decoded->null_result, full->null_result);
    // Compared with same_optional_json rather than EXPECT_EQ, so that a number decoded as another
    // kind also fails.
    EXPECT_TRUE(same_optional_json(decoded->params, full->params));
    EXPECT_TRUE(same_optional_json(decoded->result, full->result));
  }
}

// The limit is 200 bytes, not 200 characters, and it gives way when a character would be split.
TEST(JsonRpcLine, LogHeadCutsAtACharacterBoundary) {
  std::string ascii(500, 'a');
  EXPECT_EQ(log_head(ascii).size(), 200u);
  std::string wide = std::string(199, 'a') + "\xE4\xB8\xAD" + std::string(300, 'b');  // 中 at 199..201
  // The three-byte character starts at offset 199, so a cut at 200 would leave its first byte
  // behind; the head stops at 199 instead.
  EXPECT_EQ(log_head(wide), std::string(199, 'a'));
  EXPECT_EQ(log_head("short"), "short");
}

TEST(JsonRpcLine, LoggedLinesKeepTheirHeadAndCountWhatIsLeftOut) {
  // The bound is 4096 bytes. A line of exactly that length is logged whole, and one byte more adds
  // the note about 1 left out; a million bytes leave out 1000000 - 4096 = 995904. In the last row
  // 4095 letters are followed by a two-byte character, so the cut moves back to 4095 and the note
  // counts 2.
  const std::string full(4096, 'a');
  struct Case {
    const char* behaviour;
    std::string line;
    std::string logged;
  } cases[] = {
      {"short line whole", "{\"id\":1}", "{\"id\":1}"},
      {"line at the bound whole", full, full},
      {"one byte over", full + "b", full + " ...[1 more bytes]"},
      {"a large line", full + std::string(1'000'000 - 4096, 'b'), full + " ...[995904 more bytes]"},
      {"cut before a character", full.substr(1) + "\xC3\xA9", full.substr(1) + " ...[2 more bytes]"},
  };
  for (const auto& c : cases) EXPECT_EQ(logged_line(c.line), c.logged) << c.behaviour;
}

// The keys go in as zeta, alpha and b, a, and must come out sorted at both levels. Absent params
// leave the member out instead of writing null, and each line ends in the line feed that separates
// messages.
TEST(JsonRpcLine, OutgoingLinesAreCompactWithSortedParams) {
  Json params = Json::object();
  params["zeta"] = 1;
  params["alpha"] = Json{{"b", 2}, {"a", "é"}};
  EXPECT_EQ(request_line(1, "newConversation", params),
            "{\"id\":1,\"method\":\"newConversation\",\"params\":{\"alpha\":{\"a\":\"é\",\"b\":2},\"zeta\":1}}\n");
  EXPECT_EQ(request_line(2, "getUserAgent", std::nullopt), "{\"id\":2,\"method\":\"getUserAgent\"}\n");
  EXPECT_EQ(response_line(9, Json{{"decision", "denied"}}), "{\"id\":9,\"result\":{\"decision\":\"denied\"}}\n");
}

// Owns both ends of a pipe and closes in its destructor whatever is still open, so a test can
// close one end early to produce end of file or a broken pipe.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    ::pipe2(fds, O_CLOEXEC);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(read);
    // Marks the end as closed. The destructor calls this again, and by then the same number could
    // belong to another descriptor.
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  // Nothing reads while this writes, so the bytes have to fit into the pipe's buffer or the call
  // blocks for good. ASSERT_EQ leaves only this helper, not the test that called it.
  void put(std::string_view bytes) { ASSERT_EQ(::write(write, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
};

TEST(ProcessLinkWrites, ClosedLinkRefusesAndBrokenPipeIsReported) {
  runtime::ignore_sigpipe();
  Pipe pipe;
  auto closed = std::make_shared<std::atomic<bool>>(false);
  // The link gets a duplicate and the test then closes its own write end, which leaves the link as
  // the only writer.
  ProcessLink link(::dup(pipe.write), closed, std::make_shared<LinkStop>());
  pipe.close_write();
  // Succeeds with nobody reading, because the line merely lands in the pipe's buffer while the
  // read end is open.
  ASSERT_TRUE(link.write_request(1, "a", std::nullopt));
  // With the last reader gone, the next write gives EPIPE; SIGPIPE has to be ignored for this, or
  // it would end the test program.
  pipe.close_read();
  EXPECT_EQ(link.write_request(2, "b", std::nullopt).error(), fmt::format(kWriteStdinFailed, os_error_text(EPIPE)));
  EXPECT_EQ(link.write_response(3, Json::object()).error(),
            fmt::format(kWriteResponseFailed, os_error_text(EPIPE)));
  // The pipe is still broken at this point, so getting kProcessClosed instead of the EPIPE text
  // shows that the shared flag is tested before anything is written.
  closed->store(true);
  EXPECT_EQ(link.write_request(4, "c", std::nullopt).error(), kProcessClosed);
  EXPECT_EQ(link.write_response(4, Json::object()).error(), kProcessClosed);
}

TEST(ProcessLinkWrites, StopWakesAWriteBlockedOnAFullPipe) {
  runtime::ignore_sigpipe();
  Pipe pipe;
  auto stop = std::make_shared<LinkStop>();
  ProcessLink link(::dup(pipe.write), std::make_shared<std::atomic<bool>>(false), stop);
  // One MiB, far more than a pipe holds by default, so the write has to block. The read end stays
  // open, which means the EPIPE expected below comes from the stop and not from a lost reader.
  std::string big(1 << 20, 'x');
  Status result;
  std::thread writer([&] { result = link.write_request(1, big, std::nullopt); });
  // Gives the writer time to fill the pipe and block before the stop is triggered.
  std::this_thread::sleep_for(50ms);
  stop->trigger();
  // The writer thread assigns result without a lock, so it may be read only after the join.
  writer.join();
  EXPECT_EQ(result.error(), fmt::format(kWriteStdinFailed, os_error_text(EPIPE)));
}

// Runs the stdout reader over a fixed input on the calling thread and returns the messages it
// delivered. The input is written and the write end closed beforehand, so the reader meets end of
// file and returns by itself. The sink is in place only for the duration of that call.
std::vector<IncomingMessage> read_all(std::string_view bytes, bool& closed_after,
                                      const std::shared_ptr<log::MemorySink>& sink) {
  Pipe pipe;
  pipe.put(bytes);
  pipe.close_write();
  auto closed = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = runtime::mpsc<IncomingMessage>();
  log::set_sink(sink, log::Level::Debug);
  read_stdout_messages(pipe.read, closed, std::move(tx), std::make_shared<LinkStop>());
  log::set_sink(nullptr);
  closed_after = closed->load();
  std::vector<IncomingMessage> out;
  while (auto m = rx.try_recv()) out.push_back(std::move(*m));
  // The sender was moved into the reader and must be gone once it returns. An empty queue with a
  // living sender would not report Closed here, so this catches a sender that is kept.
  EXPECT_EQ(std::get<runtime::RecvError>(rx.recv(std::chrono::steady_clock::now())),
            runtime::RecvError::Closed);
  return out;
}

TEST(StdoutReader, FramingVariants) {
  auto sink = std::make_shared<log::MemorySink>();
  bool closed = false;
  std::string bad(500, 'z');
  // Five framing rules in one input: a carriage return before the line feed is dropped, empty and
  // blank lines yield no message, an unparsable line is logged and passed over, the array form
  // works, and a last line without its line feed still counts. Three messages are left.
  auto messages = read_all(
      "{\"id\":3,\"result\":{}}\r\n"
      "\n"
      "   \r\n" +
          bad +
          "\n"
          "[null,\"vestomar/event/a\",{}]\n"
          "{\"id\":4,\"result\":1}",  // a last line without its line feed
      closed, sink);
  EXPECT_TRUE(closed);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(std::get<Response>(messages[0]).id, 3u);
  EXPECT_EQ(std::get<Notification>(messages[1]).method, "vestomar/event/a");
  EXPECT_EQ(std::get<Response>(messages[2]).id, 4u);
  EXPECT_TRUE(sink->contains("[vestomar] RECV {\"id\":3,\"result\":{}}"));
  EXPECT_TRUE(sink->contains("[vestomar-process] stdout-reader:parse-failed JSON parse error: "));
  std::string parse_failed;
  for (const auto& line : sink->lines()) {
    if (line.message.find("parse-failed") != std::string::npos) parse_failed = line.message;
    EXPECT_EQ(line.target, "dravnel::vestomar::process");
  }
  EXPECT_TRUE(parse_failed.ends_with("| line: " + std::string(200, 'z'))) << parse_failed;
  // The 500-byte bad line may appear only as its 200-byte head, so a run of 201 must not occur
  // anywhere in the entry, the error text included.
  EXPECT_EQ(parse_failed.find(std::string(201, 'z')), std::string::npos);
  EXPECT_TRUE(sink->contains("[vestomar-process] stdout-reader:done"));
}

TEST(StdoutReader, InvalidUtf8EndsTheLink) {
  auto sink = std::make_shared<log::MemorySink>();
  bool closed = false;
  // The byte 0xff cannot occur in UTF-8. Unlike a line that merely fails to parse, it stops the
  // reader: message 1 before it is delivered, and the valid message 2 after it is not.
  auto messages = read_all("{\"id\":1,\"result\":1}\n\xff\n{\"id\":2,\"result\":2}\n", closed, sink);
  EXPECT_TRUE(closed);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<Response>(messages[0]).id, 1u);
}

TEST(StdoutReader, DroppedReceiverEndsTheReader) {
  Pipe pipe;
  pipe.put("{\"method\":\"m\"}\n{\"method\":\"n\"}\n");
  // The receiver is moved into a scope that ends at once, so it is destroyed while the sender
  // lives on.
  auto [tx, rx] = runtime::mpsc<IncomingMessage>();
  { auto gone = std::move(rx); }
  auto closed = std::make_shared<std::atomic<bool>>(false);
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink, log::Level::Debug);
  // The write end is still open, so end of file cannot end this call; it returns only because
  // delivering a message fails.
  read_stdout_messages(pipe.read, closed, std::move(tx), std::make_shared<LinkStop>());
  log::set_sink(nullptr);
  EXPECT_TRUE(closed->load());
  EXPECT_TRUE(sink->contains("[vestomar-process] stdout-reader:receiver-dropped"));
}

// Blank lines are kept here, unlike on stdout: the empty second line is logged as the bare prefix.
// Line endings are removed, and the unfinished last line is logged as well.
TEST(StderrReader, EveryLineIsLoggedAtErrorLevel) {
  Pipe pipe;
  pipe.put("first\r\n\nlast");
  pipe.close_write();
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink, log::Level::Info);
  read_stderr_lines(pipe.read, std::make_shared<LinkStop>());
  log::set_sink(nullptr);
  std::vector<std::string> logged;
  for (const auto& line : sink->lines()) {
    EXPECT_EQ(line.level, log::Level::Error);
    logged.push_back(line.message);
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"[vestomar] STDERR first", "[vestomar] STDERR ",
                                              "[vestomar] STDERR last"}));
}

}  // namespace
}  // namespace dravnel::vestomar
