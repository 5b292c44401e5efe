/*
 * Finds the latest user message in a rollout file and remembers the answer per path. A scan reads
 * the file line by line, filters user records, picks each one's timestamp and keeps the one with
 * the greatest instant. The cached entry carries the file's modification time and size, and a
 * lookup trusts it only while both still match.
 */
#include "conversations/last_user_message.h"

#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "conversations/rfc3339.h"
#include "utils/text.h"

namespace dravnel::conversations {
namespace {

// An explicit JSON null counts as absent, so a caller can fall through to the next place to look
// and never receives a null value.
const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

bool text_is(const Json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool is_user_message(const Json& record) {
  const Json* type = member(record, "type");
  const Json* payload = member(record, "payload");
  if (!payload) return false;
  if (text_is(type, "event_msg")) return text_is(member(*payload, "type"), "user_message");
  return text_is(type, "response_item") && text_is(member(*payload, "type"), "message") &&
         text_is(member(*payload, "role"), "user");
}

// Call only after is_user_message accepted the record: that guarantees a payload, which is
// dereferenced here without a check.
const Json* timestamp_of(const Json& record) {
  if (const Json* value = member(record, "timestamp")) return value;
  const Json* payload = member(record, "payload");
  if (const Json* value = member(*payload, "timestamp")) return value;
  if (const Json* time = member(*payload, "time")) return member(*time, "created");
  return nullptr;
}

// Numbers and parsed strings end up on one scale for comparison: a number is taken as it is, a
// string becomes milliseconds since 1970.
std::optional<double> instant_of(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (trim_unicode(text).empty()) return std::nullopt;
  const auto millis = parse_rfc3339_millis(text);
  if (!millis) return std::nullopt;
  return static_cast<double>(*millis);
}

struct FileStamp {
  std::int64_t modified_nanos = 0;
  std::uint64_t size = 0;
};

std::optional<FileStamp> stamp_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Seconds and nanoseconds merge into one integer: 5 s and 7 ns give 5'000'000'007.
  return FileStamp{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

Json scan_last_user_message(const std::filesystem::path& rollout) {
  std::ifstream in(rollout, std::ios::binary);
  Json chosen;
  double chosen_instant = 0;
  std::string line;
  while (std::getline(in, line)) {
    // A line may hold several JSON values back to back; each parse consumes one from the front,
    // and the loop ends when only white space is left.
    std::string_view rest = line;
    while (!trim_unicode(rest).empty()) {
      auto parsed = parse_json_prefix(rest);
      if (!parsed) break;  // the rest of this line is not readable
      rest.remove_prefix(parsed->end);
      const Json& record = parsed->value;
      if (!is_user_message(record)) continue;
      const Json* value = timestamp_of(record);
      if (!value) continue;
      const auto instant = instant_of(*value);
      if (!instant) continue;
      // chosen is null only until the first hit, because member never yields a null value. With
      // ">=", a later record in the file replaces an equal instant.
      if (chosen.is_null() || *instant >= chosen_instant) {
        chosen = *value;
        chosen_instant = *instant;
      }
    }
  }
  return chosen;
}

Json last_user_message_at(LastUserMessageCache& cache, std::string_view rollout_path) {
  const std::string key(rollout_path);
  // Taken before the scan: if the file grows meanwhile, the entry keeps the older stamp, which no
  // longer matches on the next call, so the file is scanned again.
  const auto stamp = stamp_of(key);
  if (!stamp) return Json();
  {
    auto cached = cache.lock();
    if (auto found = cached->find(key); found != cached->end() &&
                                        found->second.modified_nanos == stamp->modified_nanos &&
                                        found->second.size == stamp->size) {
      return found->second.timestamp;
    }
  }
  Json value = scan_last_user_message(key);
  cache.lock()->insert_or_assign(key, vestomar::LastUserMessageCacheEntry{stamp->modified_nanos,
                                                                          stamp->size, value});
  return value;
}

}  // namespace dravnel::conversations
