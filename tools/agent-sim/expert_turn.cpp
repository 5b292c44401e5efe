/*
 * Decides from the texts alone whether a turn gets a scripted expert answer. `plan_expert_turn`
 * sends a continuation to `continuation`; otherwise it takes the expert listing out of the
 * instructions and lets `recommendation` look for a named expert. No state is kept between calls,
 * and unusable input leads to an ordinary turn or an ordinary-mode answer instead of an error.
 */
#include "expert_turn.h"

#include <fmt/format.h>

namespace dravnel::agent_sim {
namespace {

constexpr std::string_view kExpertsOpen = "<dravnel_experts_instructions>\n";
constexpr std::string_view kExpertsClose = "\n</dravnel_experts_instructions>";
constexpr std::string_view kContinuationOpen = "<dravnel_expert_continuation>";
constexpr std::string_view kContinuationClose = "</dravnel_expert_continuation>";

std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Missing, non-string and null members all become an empty string, so a null `selected_expert`
// simply matches no expert.
std::string text_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The JSON line of the experts block: {"selected_expert": id|null, "experts": [...]}.
std::optional<Json> listed_experts(std::string_view instructions) {
  const auto open = instructions.find(kExpertsOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const auto body_start = open + kExpertsOpen.size();
  const auto close = instructions.find(kExpertsClose, body_start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view body = instructions.substr(body_start, close - body_start);
  std::size_t start = 0;
  while (start < body.size()) {
    // `find` gives npos on a last line without a newline; `min` turns that into the end of the
    // body.
    const auto end = std::min(body.find('\n', start), body.size());
    const std::string_view line = body.substr(start, end - start);
    if (line.starts_with("{")) {
      auto parsed = parse_json(line);
      // Lines that look like JSON but do not parse, or have no `experts`, are passed over, and the
      // first fitting line wins.
      if (parsed && parsed->is_object() && parsed->contains("experts")) return *parsed;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<ExpertTurnPlan> recommendation(const Json& listing, std::string_view request) {
  const std::string selected = text_member(listing, "selected_expert");
  const Json& experts = listing["experts"];
  if (!experts.is_array()) return std::nullopt;
  for (const Json& expert : experts) {
    const std::string id = text_member(expert, "name");
    const std::string display = text_member(expert, "display_name");
    if (id.empty() || id == selected) continue;
    // A plain, case-sensitive substring search. If the message names several experts, the first in
    // list order is recommended, not the first in the message.
    const bool named = request.find(id) != std::string_view::npos ||
                       (!display.empty() && request.find(display) != std::string_view::npos);
    if (!named) continue;
    return ExpertTurnPlan{expert_call_text(id, fmt::format("这个任务更适合「{}」来完成。", display.empty() ? id : display)),
                          std::nullopt};
  }
  return std::nullopt;
}

ExpertTurnPlan continuation(std::string_view first_text, std::string_view joined_text) {
  // The caller has checked the opening tag, so the header starts right after it. Without a closing
  // tag or valid JSON the header stays null, both names come out empty and the answer uses the
  // ordinary mode.
  const auto close = first_text.find(kContinuationClose);
  Json header;
  if (close != std::string_view::npos) {
    auto parsed = parse_json(first_text.substr(kContinuationOpen.size(), close - kContinuationOpen.size()));
    if (parsed) header = *parsed;
  }
  // `joined_text` is expected to begin with `first_text`. If that is 80 bytes long, the request
  // starts at byte 80, less one joining newline. `min` keeps `substr` from throwing when the
  // joined text is shorter.
  std::string request(joined_text.substr(std::min(first_text.size(), joined_text.size())));
  if (request.starts_with("\n")) request.erase(0, 1);
  const std::string display = text_member(header, "display_name");
  const std::string id = text_member(header, "active_expert");
  const std::string who = display.empty() ? id : display;
  OrderedJson plan = OrderedJson::array();
  plan.push_back(OrderedJson{{"step", "理解任务"}, {"status", "completed"}});
  plan.push_back(OrderedJson{{"step", "完成交付"}, {"status", "in_progress"}});
  std::string answer = who.empty() ? fmt::format("已按常规模式完成：{}", request)
                                   : fmt::format("「{}」已接手这个任务：{}", who, request);
  return ExpertTurnPlan{std::move(answer), std::move(plan)};
}

}  // namespace

std::string expert_call_text(std::string_view expert_id, std::string_view reason) {
  return fmt::format(R"(<expert_call name="{}"><reason>{}</reason></expert_call>)", expert_id, xml_escaped(reason));
}

std::optional<ExpertTurnPlan> plan_expert_turn(std::string_view instructions, std::string_view first_text,
                                               std::string_view joined_text) {
  // The slash test comes first, so such a message stays ordinary even when it names a listed
  // expert.
  if (first_text.starts_with("/")) return std::nullopt;
  if (first_text.starts_with(kContinuationOpen)) return continuation(first_text, joined_text);
  const auto listing = listed_experts(instructions);
  if (!listing) return std::nullopt;
  return recommendation(*listing, joined_text);
}

}  // namespace dravnel::agent_sim
