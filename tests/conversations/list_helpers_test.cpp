// RFC 3339 times and the last user message of a rollout, as the conversation list shows them.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "conversations/last_user_message.h"
#include "conversations/rfc3339.h"
#include "support/temp_dir.h"

namespace dravnel::conversations {
namespace {

using ::dravnel::testing::TempDir;

// Instants before 1970 must round down: -1 is second -1 plus 999 milliseconds, giving
// 23:59:59.999. Division that truncates toward zero would give second 0 and a negative fraction.
TEST(Rfc3339, FormatsUtcWithMilliseconds) {
  EXPECT_EQ(format_rfc3339_millis(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_rfc3339_millis(1735787045678), "2025-01-02T03:04:05.678Z");
  EXPECT_EQ(format_rfc3339_millis(951782400000), "2000-02-29T00:00:00.000Z");
  EXPECT_EQ(format_rfc3339_millis(-1), "1969-12-31T23:59:59.999Z");
}

// An offset is required and is subtracted to reach UTC: 04:04:05.678+01:00 is 03:04:05.678Z, and
// 23:34:05.678-03:30 is the same instant on the next day. Fractions are cut to milliseconds, not
// rounded, so .6789123 gives 678 and .6 gives 600. Surrounding white space, a space for the T and
// lower-case letters are accepted; hour 24, a bare "05.Z" and dates missing from the calendar are
// not.
TEST(Rfc3339, ParsesToTheInstant) {
  struct Case {
    const char* text;
    // Optional because each integer is a possible instant; -1 is the last millisecond of 1969, not
    // a failure.
    std::optional<std::int64_t> millis;
  };
  const Case cases[] = {
      {"2025-01-02T03:04:05.678Z", 1735787045678},
      {"2025-01-02t03:04:05.678z", 1735787045678},
      {"2025-01-02 03:04:05Z", 1735787045000},
      {"2025-01-02T04:04:05.678+01:00", 1735787045678},
      {"2025-01-01T23:34:05.678-03:30", 1735787045678},
      {"2025-01-02T03:04:05.6789123Z", 1735787045678},
      {"2025-01-02T03:04:05.6Z", 1735787045600},
      {" 2025-01-02T03:04:05Z\n", 1735787045000},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-01-02T24:00:00Z", std::nullopt},
      {"2025-01-02T03:04:05", std::nullopt},
      {"2025-01-02T03:04:05.Z", std::nullopt},
      {"2025-01-02T03:04:05Z junk", std::nullopt},
      {"2025-01-02", std::nullopt},
      {"1735787045678", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_millis(c.text), c.millis) << c.text;
}

// Puts the timestamp on the record itself, beside the payload; null leaves the member out.
std::string user_event(const Json& timestamp) {
  Json record{{"type", "event_msg"}, {"payload", {{"type", "user_message"}, {"message", "m"}}}};
  if (!timestamp.is_null()) record["timestamp"] = timestamp;
  return dump_compact(record);
}

// Merges the extra members into the payload, so a timestamp given here lands inside it and not on
// the record as in user_event.
std::string user_item(const Json& payload_extra) {
  Json payload{{"type", "message"}, {"role", "user"}, {"content", Json::array()}};
  payload.update(payload_extra);
  return dump_compact(Json{{"type", "response_item"}, {"payload", payload}});
}

// Records are compared by instant, but the answer is the value as written. 05:00+02:00 is 03:00Z
// and loses to 04:00Z, although it is greater as text. Numbers are compared as milliseconds and
// returned as numbers. Within one payload, timestamp is preferred to time.created, so the item
// holding 7 and 9 counts as 7 and beats the earlier 5. Damaged text ends the reading of its own
// line only: 4 is found before it, and the next line is still read.
TEST(LastUserMessage, GreatestInstantOfTheUserMessages) {
  struct Case {
    const char* behaviour;
    std::string text;
    Json expected;
  };
  const Case cases[] = {
      {"an event and a response item", user_event("2025-01-02T03:04:05.000Z") + "\n" +
                                           user_item({{"timestamp", "2025-01-02T03:04:06.000Z"}}) + "\n",
       "2025-01-02T03:04:06.000Z"},
      {"the greatest instant, not the last record",
       user_event("2025-01-02T05:00:00+02:00") + "\n" + user_event("2025-01-02T04:00:00Z") + "\n",
       "2025-01-02T04:00:00Z"},
      {"a tie goes to the later record",
       user_event("2025-01-02T04:00:00Z") + "\n" + user_event("2025-01-02T06:00:00+02:00") + "\n",
       "2025-01-02T06:00:00+02:00"},
      {"blank and unreadable texts are skipped",
       user_event("2025-01-02T04:00:00Z") + "\n" + user_event(" ") + "\n" + user_event("yesterday") + "\n",
       "2025-01-02T04:00:00Z"},
      {"numbers count as they are", user_event(1735787045678) + "\n" + user_event("2025-01-02T03:04:05.000Z") + "\n",
       1735787045678},
      {"the payload's timestamp, then time.created",
       user_item({{"time", {{"created", 5}}}}) + "\n" + user_item({{"timestamp", 7}, {"time", {{"created", 9}}}}) + "\n",
       7},
      {"assistant messages and other events do not count",
       dump_compact(Json{{"timestamp", 99},
                         {"type", "response_item"},
                         {"payload", {{"type", "message"}, {"role", "assistant"}}}}) +
           "\n" + dump_compact(Json{{"timestamp", 98}, {"type", "event_msg"}, {"payload", {{"type", "agent_message"}}}}) +
           "\n" + user_event(3) + "\n",
       3},
      {"several records on a line, and a damaged rest of a line",
       user_event(1) + " " + user_event(4) + " {\"type\":" + "\n\n" + user_event(2) + "\n", 4},
      {"an unfinished last line", user_event(4) + "\n" + user_event(9).substr(0, 20), 4},
      {"no user message", "{}\n", nullptr},
  };
  // A file without a user message gives JSON null, which is what nullptr in the last row stands
  // for.
  for (const auto& c : cases) {
    TempDir dir;
    EXPECT_EQ(scan_last_user_message(dir.write("r.jsonl", c.text)), c.expected) << c.behaviour;
  }
}

TEST(LastUserMessage, ScansAgainOnlyWhenTheFileChanged) {
  TempDir dir;
  LastUserMessageCache cache;
  const auto path = dir.write("r.jsonl", user_event(1) + "\n").string();
  EXPECT_EQ(last_user_message_at(cache, path), 1);

  // Same size and modification time: the cached answer, even though the bytes differ.
  struct stat before {};
  ::stat(path.c_str(), &before);
  // Both texts have the same length, since just one digit differs, so the size alone cannot reveal
  // the change.
  dir.write("r.jsonl", user_event(2) + "\n");
  // The order is fixed by utimensat: access time first, then modification time. Putting the old
  // modification time back is what makes the file look untouched to the cache.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  EXPECT_EQ(last_user_message_at(cache, path), 1);

  // The stream is a temporary, closed and flushed at the end of the statement, so the new record
  // is on disk before the next lookup.
  std::ofstream(path, std::ios::app) << user_event(3) << "\n";
  EXPECT_EQ(last_user_message_at(cache, path), 3) << "an append changes the size";
  // A file that cannot be found gives null rather than an error.
  EXPECT_EQ(last_user_message_at(cache, (dir / "missing").string()), nullptr);
}

}  // namespace
}  // namespace dravnel::conversations
