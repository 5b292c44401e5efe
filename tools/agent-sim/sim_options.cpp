/*
 * Turns environment variables into the options of the simulated agent and of its version mode.
 * Both entry points start from the default values of the option structs and change only what a
 * variable sets, and the first value that cannot be read ends the call with an error naming the
 * variable. Variables are read through the lookup function passed in, not from the process
 * environment directly, so a caller can supply its own set. Where two settings touch the same
 * field, the order of the blocks decides which one wins.
 */
#include "sim_options.h"

#include <charconv>

#include <fmt/format.h>

#include "sim_text.h"

namespace dravnel::agent_sim {
namespace {

Result<std::int64_t> parse_integer(std::string_view name, std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number. "12ms", " 5", "+5" and the empty string are all refused, as
  // is a value too large for 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) {
    return fail(fmt::format("{} must be an integer, got \"{}\"", name, text));
  }
  return value;
}

// Reading as a signed number first lets "-1" get its own message. The cast cannot lose anything,
// as the value is then between 0 and the signed 64-bit maximum.
Result<std::uint64_t> parse_count(std::string_view name, std::string_view text) {
  const std::int64_t value = TRY(parse_integer(name, text));
  if (value < 0) return fail(fmt::format("{} must not be negative, got {}", name, value));
  return static_cast<std::uint64_t>(value);
}

bool is_on(const std::optional<std::string>& value) {
  // Everything but unset, empty, "0" and "false" switches the option on, so "no" and "False" do
  // too.
  return value && !value->empty() && *value != "0" && *value != "false";
}

// "error:<text>", "delay:<ms>", "null", "hang", or {"result": v} / {"merge": {...}}.
Result<MethodFault> parse_method_fault(const std::string& method, const Json& given) {
  MethodFault fault;
  // The object must have exactly one member, so giving "result" and "merge" together is refused as
  // unreadable. A result may be any JSON value, but a merge has to be an object.
  if (given.is_object() && given.size() == 1 && (given.contains("result") || given.contains("merge"))) {
    const bool whole = given.contains("result");
    fault.kind = whole ? MethodFault::Kind::Result : MethodFault::Kind::Merge;
    fault.value = whole ? given["result"] : given["merge"];
    if (!whole && !fault.value.is_object()) {
      return fail(fmt::format("VESTOMAR_SIM_FAULTS: merge for {} must be an object", method));
    }
    return fault;
  }
  if (!given.is_string()) {
    return fail(fmt::format("VESTOMAR_SIM_FAULTS: unreadable fault for {}", method));
  }
  const std::string text = given.get<std::string>();
  if (text == "null") {
    fault.kind = MethodFault::Kind::NullResult;
  } else if (text == "malformed") {
    fault.kind = MethodFault::Kind::Malformed;
  } else if (text == "hang") {
    fault.kind = MethodFault::Kind::Hang;
  } else if (text.starts_with("error:")) {
    fault.kind = MethodFault::Kind::Error;
    // Six is the length of "error:", and of "delay:" below. The text after it may be empty or
    // contain more colons.
    fault.text = text.substr(6);
  } else if (text.starts_with("delay:")) {
    fault.kind = MethodFault::Kind::Delay;
    // "delay:250" leaves "250" and so 250 ms. A bare "delay:" fails, because empty text is not a
    // number.
    fault.delay = std::chrono::milliseconds(TRY(parse_count("VESTOMAR_SIM_FAULTS delay", text.substr(6))));
  } else {
    return fail(fmt::format("VESTOMAR_SIM_FAULTS: unknown fault \"{}\" for {}", text, method));
  }
  return fault;
}

Status read_turn_fault(const std::string& text, SimOptions& options) {
  // Without a colon, find gives npos and substr takes the whole text as the name.
  // "late-end-record:200" splits into that name and a delay of 200 ms, while a colon with nothing
  // after it is an error. A delay is accepted after any of the names.
  const auto colon = text.find(':');
  const std::string name = text.substr(0, colon);
  static const std::map<std::string, TurnFault, std::less<>> kNames = {
      {"no-start", TurnFault::NoStart},
      {"end-other-turn", TurnFault::EndOtherTurn},
      {"double-start", TurnFault::DoubleStart},
      {"ignore-interrupt", TurnFault::IgnoreInterrupt},
      {"omit-end-record", TurnFault::OmitEndRecord},
      {"late-end-record", TurnFault::LateEndRecord},
      {"partial-tail", TurnFault::PartialTail},
  };
  auto found = kNames.find(name);
  if (found == kNames.end()) {
    return fail(fmt::format("VESTOMAR_SIM_TURN_FAULT: unknown fault \"{}\"", text));
  }
  options.turn_fault = found->second;
  if (colon != std::string::npos) {
    options.turn_fault_delay = std::chrono::milliseconds(
        TRY(parse_count("VESTOMAR_SIM_TURN_FAULT delay", std::string_view(text).substr(colon + 1))));
  }
  return ok();
}

// {"arrayKeys": [...], "cursorKey": "...", "cursor": "normal" | "blank" | "endless"}
Result<ListLayout> parse_list_layout(std::string_view text) {
  constexpr std::string_view kName = "VESTOMAR_SIM_LIST_LAYOUT";
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return fail(fmt::format("{} must be a JSON object", kName));
  ListLayout layout;
  // Optionals tell a key that was left out from one that was given, so the defaults of ListLayout
  // stay in place for the former.
  std::optional<std::vector<std::string>> keys;
  std::optional<std::string> cursor_key;
  std::optional<std::string> cursor;
  if (auto read = read_record(JsonNode(*parsed), "ListLayout",
                              {field("arrayKeys", keys), field("cursorKey", cursor_key), field("cursor", cursor)});
      !read) {
    return fail(fmt::format("{}: {}", kName, read.error()));
  }
  // An empty array also keeps the default keys.
  if (keys && !keys->empty()) layout.array_keys = *keys;
  if (cursor_key) layout.cursor_key = *cursor_key;
  // Comparing an empty optional with text is simply false, so a missing cursor passes all three
  // tests and leaves the default, as "normal" does.
  if (cursor == "blank") {
    layout.cursor = ListLayout::Cursor::Blank;
  } else if (cursor == "endless") {
    layout.cursor = ListLayout::Cursor::Endless;
  } else if (cursor && *cursor != "normal") {
    return fail(fmt::format("{}: unknown cursor \"{}\"", kName, *cursor));
  }
  return layout;
}

}  // namespace

Result<SimOptions> options_from_environment(const EnvLookup& env) {
  SimOptions options;
  // The clock and the id source are stored as functions, so a caller can replace them with fixed
  // ones after this returns.
  options.now = [] { return std::chrono::system_clock::now(); };
  options.new_id = [] { return random_uuid(); };
  // VESTOMAR_HOME is used as it stands, while HOME gets a subdirectory: /home/u becomes
  // /home/u/.dravnel. An empty variable counts as unset in both cases.
  if (auto home = env("VESTOMAR_HOME"); home && !home->empty()) {
    options.home = *home;
  } else if (auto user_home = env("HOME"); user_home && !user_home->empty()) {
    options.home = std::filesystem::path(*user_home) / ".dravnel";
  } else {
    return fail(std::string("VESTOMAR_HOME is not set and there is no HOME"));
  }
  // The numeric variables from here to the server id are parsed even when empty, and empty text is
  // an error. Variables with an explicit empty() test below treat it as unset instead.
  if (auto value = env("VESTOMAR_SIM_SLOW_MS")) {
    options.event_pause = std::chrono::milliseconds(TRY(parse_count("VESTOMAR_SIM_SLOW_MS", *value)));
  }
  if (auto value = env("VESTOMAR_SIM_SLOW_STEP_MS")) {
    options.slow_step =
        std::chrono::milliseconds(TRY(parse_count("VESTOMAR_SIM_SLOW_STEP_MS", *value)));
  }
  if (auto value = env("VESTOMAR_SIM_CRASH_AFTER_N")) {
    options.crash_after_lines = TRY(parse_count("VESTOMAR_SIM_CRASH_AFTER_N", *value));
  }
  if (auto value = env("VESTOMAR_SIM_SERVER_ID_START")) {
    options.first_server_request_id = TRY(parse_count("VESTOMAR_SIM_SERVER_ID_START", *value));
  }
  options.stderr_noise = is_on(env("VESTOMAR_SIM_STDERR_NOISE"));
  options.strict = is_on(env("VESTOMAR_SIM_STRICT"));
  options.allow_demo_file = is_on(env("VESTOMAR_SIM_ARTIFACTS"));
  if (auto value = env(kDemoEventVariable); value && !value->empty()) {
    options.demo_event_delay = std::chrono::milliseconds(TRY(parse_count(kDemoEventVariable, *value)));
  }
  if (auto value = env("VESTOMAR_SIM_TRACE"); value && !value->empty()) {
    options.trace_file = *value;
  }
  if (auto value = env("VESTOMAR_SIM_FAULTS"); value && !value->empty()) {
    auto parsed = parse_json(*value);
    if (!parsed || !parsed->is_object()) {
      return fail(std::string("VESTOMAR_SIM_FAULTS must be a JSON object of method → fault"));
    }
    for (const auto& [method, given] : parsed->items()) {
      // Method names are not checked, so a misspelt one is accepted. One unreadable fault fails
      // the whole call.
      options.method_faults[method] = TRY(parse_method_fault(method, given));
    }
  }
  // Comes after VESTOMAR_SIM_FAULTS so that it replaces an "initialize" entry given there. Setting
  // the variable at all is enough: empty or "1" gives the stock message and any other text, even
  // "0", becomes the message.
  if (auto value = env("VESTOMAR_SIM_FAIL_INITIALIZE")) {
    MethodFault fault;
    fault.text = value->empty() || *value == "1" ? std::string("initialize failed") : *value;
    options.method_faults["initialize"] = fault;
  }
  if (auto value = env("VESTOMAR_SIM_LIST_LAYOUT"); value && !value->empty()) {
    options.list_layout = TRY(parse_list_layout(*value));
  }
  if (auto value = env("VESTOMAR_SIM_TURN_FAULT"); value && !value->empty()) {
    // Writes into `options` directly, because a turn fault sets both the kind and an optional
    // delay.
    TRY(read_turn_fault(*value, options));
  }
  return options;
}

Result<VersionOptions> version_options_from_environment(const EnvLookup& env) {
  VersionOptions options;
  // An empty value is kept here, so the version output can be made empty on purpose.
  if (auto value = env("VESTOMAR_SIM_VERSION")) options.output = *value;
  if (auto value = env("VESTOMAR_SIM_VERSION_EXIT")) {
    options.exit_code = static_cast<int>(TRY(parse_integer("VESTOMAR_SIM_VERSION_EXIT", *value)));
  }
  if (auto value = env("VESTOMAR_SIM_VERSION_STDERR")) options.stderr_text = *value;
  if (auto value = env("VESTOMAR_SIM_VERSION_SLEEP_MS")) {
    // Uses parse_integer, not parse_count, because a negative number has a meaning here: -1 asks
    // for a hang, while 0 and above is a sleep in milliseconds.
    const std::int64_t ms = TRY(parse_integer("VESTOMAR_SIM_VERSION_SLEEP_MS", *value));
    if (ms < 0) {
      options.hang = true;
    } else {
      options.sleep = std::chrono::milliseconds(ms);
    }
  }
  if (auto value = env("VESTOMAR_SIM_VERSION_FLOOD")) {
    options.flood_bytes = TRY(parse_count("VESTOMAR_SIM_VERSION_FLOOD", *value));
  }
  return options;
}

}  // namespace dravnel::agent_sim
