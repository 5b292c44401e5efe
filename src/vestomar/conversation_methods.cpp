/*
 * Builds the params of the agent's conversation requests, sends them through the client and turns
 * the answers into typed results or error texts. Opening, deleting and resuming go through one
 * helper that can bound the wait, while the two listener calls wait without a limit. Those two
 * share the client's listener table: adding reserves an entry, asks the agent and then records the
 * id; removing takes the entry out before it asks. The table's lock is held only while the table
 * is touched, not while an answer is awaited.
 */
#include "vestomar/conversation_methods.h"

#include <fmt/format.h>

namespace dravnel::vestomar {
namespace {

constexpr std::string_view kSubscriptionId = "subscriptionId";

Result<std::string> read_subscription_id(const Json& result) {
  std::string subscription_id;
  TRY(read_record(JsonNode(result), "AddConversationSubscriptionResponse",
                  {field(kSubscriptionId, subscription_id)}));
  return subscription_id;
}

// Tests whether the optional holds something, not what it holds: false or an empty text is still
// sent, and only an absent option is left out.
void set_if(Json& object, std::string_view name, const auto& value) {
  if (value) object[std::string(name)] = *value;
}

}  // namespace

Json serialize_new_conversation_params(const NewConversationParams& params) {
  Json object = Json::object();
  set_if(object, "model", params.model);
  set_if(object, "profile", params.profile);
  set_if(object, "cwd", params.cwd);
  set_if(object, "approvalPolicy", params.approval_policy);
  set_if(object, "baseInstructions", params.base_instructions);
  set_if(object, "includeApplyPatchTool", params.include_apply_patch_tool);
  return object;
}

Result<Json> request_within(VestomarClient& client, std::string_view method, std::optional<Json> params,
                            std::optional<std::chrono::milliseconds> time_limit) {
  auto outcome = client.send_request(method, std::move(params), time_limit);
  if (outcome) return std::move(*outcome);
  // The failure's kind, not its message, marks an elapsed limit; for newConversation the text
  // becomes "Vestomar did not answer newConversation in time".
  if (outcome.error().kind == FailureKind::TimedOut) return fail(fmt::format(kAgentDidNotAnswer, method));
  return fail(std::move(outcome.error().message));
}

Result<NewConversationResponse> new_conversation(VestomarClient& client, const NewConversationParams& params,
                                                 std::optional<std::chrono::milliseconds> time_limit) {
  const Json result =
      TRY(request_within(client, kNewConversation, serialize_new_conversation_params(params), time_limit));
  NewConversationResponse response;
  auto read = read_record(JsonNode(result), "NewConversationResponse",
                          {field("conversationId", response.conversation_id),
                           field("model", response.model), field("rolloutPath", response.rollout_path)});
  // Only an answer that came but could not be read gets the parse error text; a failed request has
  // already returned with its own message.
  if (!read) return fail(fmt::format(kNewConversationParseError, read.error()));
  return response;
}

Status delete_conversation(VestomarClient& client, std::string_view conversation_id,
                           std::string_view rollout_path, std::optional<std::chrono::milliseconds> time_limit) {
  Json params = Json::object();
  params["conversationId"] = conversation_id;
  params["rolloutPath"] = rollout_path;
  // The answer's content is not looked at: any successful answer counts as deleted.
  TRY(request_within(client, kDeleteConversation, std::move(params), time_limit));
  return ok();
}

Result<Json> resume_conversation(VestomarClient& client, std::string_view rollout_path,
                                 const std::optional<NewConversationParams>& overrides,
                                 std::optional<std::chrono::milliseconds> time_limit) {
  Json params = Json::object();
  // The member is present even without overrides, as null; overrides with no option set give {}
  // instead.
  params["overrides"] = overrides ? serialize_new_conversation_params(*overrides) : Json(nullptr);
  params["path"] = rollout_path;
  return request_within(client, kResumeConversation, std::move(params), time_limit);
}

Result<std::string> add_conversation_listener(VestomarClient& client,
                                              std::string_view conversation_id) {
  const std::string conversation(conversation_id);
  {
    // The check and the reservation in one section: two callers can never both subscribe.
    auto table = client.listeners().lock();
    if (table->contains(conversation)) {
      return fail(fmt::format(kOneListenerPerConversation, conversation));
    }
    // The lock ends with this block, so a slow agent does not hold up listener calls for other
    // conversations.
    table->emplace(conversation, std::string());
  }
  Json params = Json::object();
  params["conversationId"] = conversation;
  params["experimentalRawEvents"] = false;
  auto result = client.request(kAddConversationListener, std::move(params));
  if (!result) {
    // Without this the reservation would stay and refuse every later attempt for the conversation.
    client.listeners().lock()->erase(conversation);
    return fail(std::move(result).error());
  }
  auto subscription_id = read_subscription_id(*result);
  if (!subscription_id) return fail(fmt::format(kListenerParseError, subscription_id.error()));
  // The reservation already holds this key, so a plain emplace would keep its empty text and lose
  // the id.
  client.listeners().lock()->insert_or_assign(conversation, *subscription_id);
  return subscription_id;
}

Status remove_conversation_listener(VestomarClient& client, std::string_view conversation_id) {
  std::string subscription_id;
  {
    auto table = client.listeners().lock();
    auto entry = table->find(std::string(conversation_id));
    if (entry == table->end()) return ok();
    // Moved out before the erase, which destroys the stored text.
    subscription_id = std::move(entry->second);
    table->erase(entry);
  }
  if (subscription_id.empty()) return ok();
  Json params = Json::object();
  params[std::string(kSubscriptionId)] = subscription_id;
  // The entry is already gone here, so a failure is reported but the conversation can be
  // subscribed again.
  TRY(client.request(kRemoveConversationListener, std::move(params)));
  return ok();
}

}  // namespace dravnel::vestomar
