#pragma once
// Client-side operations on agent conversations that several commands share: the options sent
// when a conversation is opened or resumed, resuming from a rollout file, and subscribing to and
// unsubscribing from a conversation's events (the client's listener table, which holds at most
// one entry per conversation; the empty text marks a subscription being requested).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json.h"
#include "utils/result.h"
#include "vestomar/client.h"

namespace dravnel::vestomar {

inline constexpr std::string_view kNewConversation = "newConversation";
inline constexpr std::string_view kDeleteConversation = "deleteConversation";
inline constexpr std::string_view kResumeConversation = "resumeConversation";
inline constexpr std::string_view kAddConversationListener = "addConversationListener";
inline constexpr std::string_view kRemoveConversationListener = "removeConversationListener";

inline constexpr std::string_view kOneListenerPerConversation =
    "Only one listener is allowed per conversation: {}";
inline constexpr std::string_view kListenerParseError = "addConversationListener parse error: {}";
inline constexpr std::string_view kNewConversationParseError = "newConversation parse error: {}";
// A request whose answer did not come within its time limit (the method is filled in).
inline constexpr std::string_view kAgentDidNotAnswer = "Vestomar did not answer {} in time";

struct NewConversationParams {
  std::optional<std::string> model;
  std::optional<std::string> profile;
  std::optional<std::string> cwd;
  std::optional<std::string> approval_policy;
  std::optional<std::string> base_instructions;
  std::optional<bool> include_apply_patch_tool;
};

// The options as a JSON object (members in byte order); absent members are left out.
Json serialize_new_conversation_params(const NewConversationParams& params);

// A request that gives up waiting after `time_limit` (none: waits as long as it takes): a command
// that holds the client slot must not hold it forever for an agent that never answers. An elapsed
// limit fails with kAgentDidNotAnswer; the request is not withdrawn and a late answer is dropped.
Result<Json> request_within(VestomarClient& client, std::string_view method, std::optional<Json> params,
                            std::optional<std::chrono::milliseconds> time_limit);

// The agent's answer to "newConversation", read leniently (other members ignored).
struct NewConversationResponse {
  std::string conversation_id;
  std::string model;
  std::optional<std::string> rollout_path;  // as given; null or absent is none
};

// "newConversation" with the options; a result without `conversationId` or `model` fails with
// kNewConversationParseError.
Result<NewConversationResponse> new_conversation(
    VestomarClient& client, const NewConversationParams& params,
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// "deleteConversation" {conversationId, rolloutPath} (the empty text for an unknown rollout).
Status delete_conversation(VestomarClient& client, std::string_view conversation_id,
                           std::string_view rollout_path,
                           std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// "resumeConversation" {overrides: the options or null, path}; the agent's result as it came.
Result<Json> resume_conversation(VestomarClient& client, std::string_view rollout_path,
                                 const std::optional<NewConversationParams>& overrides,
                                 std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// Reserves the conversation's entry, asks for the subscription and records its id. A second
// subscription for the conversation fails with kOneListenerPerConversation and sends nothing; a
// failed request frees the entry; a result without `subscriptionId` fails with
// kListenerParseError and leaves the entry reserved until it is removed.
Result<std::string> add_conversation_listener(VestomarClient& client,
                                              std::string_view conversation_id);

// Takes the conversation's entry out and, when it holds a subscription id, asks the agent to end
// it. Without an entry, or with a reservation only, nothing is sent.
Status remove_conversation_listener(VestomarClient& client, std::string_view conversation_id);

}  // namespace dravnel::vestomar
