#pragma once
// Where a request of the page goes: application commands to the dispatcher; shell-extension
// commands ("plugin:<ext>|<cmd>") through the capability tables and then to the extension's
// handler; anything else is answered "Command <name> not found". Nothing here touches GTK: the
// web view's message handler hands requests in and posts the answers back to the main thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::app::shell {

struct BridgeRequest {
  std::string cmd;
  Json args;                          // the arguments object (anything else counts as none)
  std::string window_label = "main";  // the calling window
  bool origin_is_local = true;        // the caller is one of the application's own pages
};

// A success: JSON text, or raw bytes that the page receives as an ArrayBuffer.
struct BridgeValue {
  std::string json = "null";
  std::optional<std::string> bytes;

  static BridgeValue of(const OrderedJson& value) { return {dump_compact(value), std::nullopt}; }
  static BridgeValue of_json(const Json& value) { return {dump_compact(value), std::nullopt}; }
  static BridgeValue null() { return {}; }
  static BridgeValue binary(std::string data) { return {"null", std::move(data)}; }
};

using BridgeResult = Result<BridgeValue>;
// Called exactly once, from any thread.
using BridgeAnswer = std::function<void(BridgeResult)>;
// An extension command; it answers from whatever thread it finishes on.
using ExtensionHandler = std::function<void(const BridgeRequest&, BridgeAnswer)>;
// Decides whether an extension command may run: ok, or the refusal text.
using AccessCheck =
    std::function<Status(std::string_view key, std::string_view window_label, bool origin_is_local)>;

inline constexpr std::string_view kPluginPrefix = "plugin:";

// Arguments nested deeper than this are refused before anything else reads them.
inline constexpr std::size_t kBridgeArgsDepthLimit = 128;
inline constexpr std::string_view kArgsTooDeepText = "Command arguments are nested deeper than 128 levels";
inline constexpr std::string_view kCommandNameNotString = "Command name must be a string";

// True when the JSON text nests arrays and objects deeper than `limit` (brackets inside strings
// do not count). One pass that stops at the first level past the limit, so a hostile text costs
// no more than its length and is never parsed.
bool nested_deeper_than(std::string_view json, std::size_t limit);

// Reads one request message of the page, {"cmd": <name>, "args": <object>}: too-deep arguments
// (kArgsTooDeepText, checked first) and a missing or non-string name (kCommandNameNotString) are
// refused.
Result<BridgeRequest> read_bridge_request(std::string_view json);

// "Command <key> not allowed by ACL"
std::string not_allowed_text(std::string_view key);

class BridgeRouter {
 public:
  BridgeRouter(std::shared_ptr<const Dispatcher> dispatcher, AccessCheck access);

  // Registers the handler of one extension command key ("plugin:fs|stat"). Registering a key
  // twice replaces the handler.
  void add(std::string key, ExtensionHandler handler);
  bool has(std::string_view key) const;

  void route(BridgeRequest request, BridgeAnswer answer) const;

 private:
  std::shared_ptr<const Dispatcher> dispatcher_;
  AccessCheck access_;
  std::map<std::string, ExtensionHandler, std::less<>> extensions_;
};

}  // namespace dravnel::app::shell
