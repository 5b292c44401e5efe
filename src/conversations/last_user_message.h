#pragma once
// When the user last wrote in a conversation, read from its rollout file: the conversation list
// shows it. A rollout is scanned again only when its modification time or size changed.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "runtime/guarded.h"
#include "utils/json.h"
#include "vestomar/state.h"

namespace dravnel::conversations {

using LastUserMessageCache =
    runtime::Guarded<std::map<std::string, vestomar::LastUserMessageCacheEntry>>;

// The timestamp value (a string or a number, as written) of the user message with the greatest
// instant; a later record wins a tie; null when there is none. User messages are "event_msg"
// records of type "user_message" and "response_item" messages of role "user"; their timestamp is
// the first present of the record's `timestamp`, the payload's `timestamp`, `time.created`.
// Strings count when they parse as RFC 3339 (compared by instant in milliseconds), numbers as
// they are; anything else is skipped.
Json scan_last_user_message(const std::filesystem::path& rollout);

// scan_last_user_message through the cache, keyed by the rollout's modification time and size;
// null when the file cannot be examined.
Json last_user_message_at(LastUserMessageCache& cache, std::string_view rollout_path);

}  // namespace dravnel::conversations
