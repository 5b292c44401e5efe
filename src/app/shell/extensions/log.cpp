/*
 * Writes the web page's console lines to the application log under the web view's own target. A
 * request's level is mapped to a log level first, and the text is capped only when that level is
 * enabled.
 */
#include "app/shell/extensions/log.h"

#include <fmt/format.h>

#include "app/shell/extensions/handler.h"
#include "utils/log.h"

namespace dravnel::app::shell {
namespace {

BridgeResult log_page_line(const BridgeRequest& r) {
  const std::int64_t level = optional_integer(r, "level").value_or(3);
  const std::string message = TRY(string_arg(r, "message"));
  const auto lvl = log::Level(log_level_from_page(level));
  if (log::enabled(lvl)) log::write(lvl, kWebViewLogTarget, cap_page_line(message));
  return BridgeValue::null();
}

}  // namespace

// Cuts at a character boundary: "abcdéf" is 7 bytes, so a limit of 5 lands inside é, backs up to 4
// and gives "abcd [… 3 bytes cut]". The mark is added after the cut, so the result can exceed the
// limit.
std::string cap_page_line(std::string_view message, std::size_t limit) {
  if (message.size() <= limit) return std::string(message);
  std::size_t keep = limit;
  // Back up over continuation bytes so no character is split.
  while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
  return fmt::format("{} [… {} bytes cut]", message.substr(0, keep), message.size() - keep);
}

int log_level_from_page(std::int64_t level) {
  switch (level) {
    case 1: return int(log::Level::Trace);
    case 2: return int(log::Level::Debug);
    case 3: return int(log::Level::Info);
    case 4: return int(log::Level::Warn);
    case 5: return int(log::Level::Error);
    default: return int(log::Level::Info);
  }
}

void register_log_extension(BridgeRouter& router) {
  router.add("plugin:log|log", immediate(log_page_line));
}

}  // namespace dravnel::app::shell
