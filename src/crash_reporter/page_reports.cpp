/*
 * Takes breadcrumbs and crash envelopes from the page as JSON values and refuses bad ones with a
 * fixed text before they reach the stored state or a callback. A breadcrumb goes into a bounded
 * deque and then, as text, to the hand-over callback; an envelope is walked line by line and then
 * goes to the send callback. The mutex guards the deque alone, so both callbacks run without it.
 */
#include "crash_reporter/page_reports.h"

#include <charconv>

namespace dravnel::crash_reporter {
namespace {

std::optional<Json> object_line(std::string_view line) {
  // With exceptions off, a syntax error comes back as a discarded value, so malformed page text
  // ends as nullopt, not as a throw.
  auto parsed = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// The next line of `rest` (without its line feed); `rest` moves past it.
std::string_view next_line(std::string_view& rest) {
  // Without a line feed, find gives npos: the line is then all that is left and `rest` becomes
  // empty, which ends the caller's loop.
  auto feed = rest.find('\n');
  auto line = rest.substr(0, feed);
  rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
  return line;
}

}  // namespace

Status check_envelope(std::string_view envelope) {
  const auto invalid = [] { return fail(std::string(kNotAnEnvelope)); };
  std::string_view rest = envelope;
  if (!object_line(next_line(rest))) return invalid();
  std::size_t items = 0;
  while (!rest.empty()) {
    auto header_text = next_line(rest);
    if (header_text.empty() && rest.empty()) break;  // a final line feed
    auto header = object_line(header_text);
    if (!header) return invalid();
    auto type = header->find("type");
    if (type == header->end() || !type->is_string() || type->get_ref<const std::string&>().empty())
      return invalid();
    auto length = header->find("length");
    if (length != header->end()) {
      if (!length->is_number_unsigned()) return invalid();
      const auto bytes = length->get<std::uint64_t>();
      // The bound must hold before remove_prefix, which is undefined past the end of the view.
      // With length 2 and `{}` plus a line feed left, two bytes go, then the line feed. Counting
      // bytes lets a payload contain line feeds of its own.
      if (bytes > rest.size()) return invalid();
      rest.remove_prefix(bytes);
      if (!rest.empty()) {
        if (rest.front() != '\n') return invalid();
        rest.remove_prefix(1);
      }
    } else {
      next_line(rest);
    }
    ++items;
  }
  return items > 0 ? ok() : invalid();
}

PageReportClient::PageReportClient(Send send, std::size_t max_breadcrumbs, HandOver hand_over)
    : send_(std::move(send)), max_breadcrumbs_(max_breadcrumbs), hand_over_(std::move(hand_over)) {}

Status PageReportClient::add_breadcrumb(const Json& breadcrumb) {
  if (!breadcrumb.is_object()) return fail(std::string(kBreadcrumbNotObject));
  std::string text = breadcrumb.dump();
  if (text.size() > kMaxBreadcrumbBytes) return fail(std::string(kBreadcrumbTooLarge));
  {
    std::lock_guard lock(mutex_);
    // Appending before trimming drops the oldest: at a maximum of 100, the 101st entry pushes out
    // the first. A maximum of 0 keeps none.
    breadcrumbs_.push_back(breadcrumb);
    while (breadcrumbs_.size() > max_breadcrumbs_) breadcrumbs_.pop_front();
  }
  // The lock is released by now, so a slow callback does not hold up readers; concurrent calls may
  // hand over in another order than the deque's.
  if (hand_over_) hand_over_(text);
  return ok();
}

Status PageReportClient::send_envelope(const Json& envelope) {
  if (!envelope.is_string()) return fail(std::string(kEnvelopeNotText));
  const auto& text = envelope.get_ref<const std::string&>();
  if (text.size() > kMaxEnvelopeBytes) return fail(std::string(kEnvelopeTooLarge));
  TRY(check_envelope(text));
  if (!send_) return ok();
  return send_(text);
}

std::vector<Json> PageReportClient::breadcrumbs() const {
  std::lock_guard lock(mutex_);
  return {breadcrumbs_.begin(), breadcrumbs_.end()};
}

}  // namespace dravnel::crash_reporter
