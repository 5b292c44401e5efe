#pragma once
// vestomar_health: whether the agent answers, within two seconds. It reaches the client through
// the weak link, never through the client slot, so a command holding the slot cannot delay it.
// It never fails: every problem becomes an unhealthy record.
#include <string_view>

#include "commands/conversation/conversation_deps.h"
#include "commands/registry.h"
#include "utils/json.h"

namespace dravnel::commands::conversation {

inline constexpr std::string_view kVestomarHealth = "vestomar_health";
inline constexpr std::string_view kGetUserAgent = "getUserAgent";
inline constexpr std::string_view kNativeVersion = "vestomar-native";
inline constexpr std::string_view kReasonBusy = "busy";
inline constexpr std::string_view kReasonDisconnected = "disconnected";
inline constexpr std::string_view kReasonError = "error";

// {healthy: true, version: <userAgent>} or {healthy: false, version: "vestomar-native", reason}.
OrderedJson vestomar_health(const ConversationDeps& deps);

Status register_health(CommandRegistry& registry, const ConversationDeps& deps);

}  // namespace dravnel::commands::conversation
