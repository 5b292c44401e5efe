/*
 * Follows a session id from a deep link or a clicked notification to the page, and a notification
 * from the command to the desktop. The first half tests the parts directly: link parsing, the
 * navigation state that holds an id until the page is ready, the click handler, and building and
 * posting a request. The second half calls the same parts through registered commands. Notifier,
 * window and event sink are in-memory versions that record what reaches them, so the tests compare
 * recorded calls, events and log lines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/notification/notification_commands.h"
#include "notification/click.h"
#include "notification/deep_link.h"
#include "notification/desktop_notification.h"
#include "notification/navigation.h"
#include "platform/memory/memory_notifier.h"
#include "platform/memory/memory_window_host.h"
#include "platform/memory/recording_event_sink.h"
#include "support/log_capture.h"
#include "utils/log.h"
#include "utils/log_memory.h"

namespace dravnel::notification {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using ::dravnel::testing::LogCapture;

// A std::string, so that the cases can append to it with +.
const std::string kPrefix(kSessionDeepLinkPrefix);

// The std::string constructor repeats just a single character; this repeats longer pieces such as
// "%41".
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Reduces the recorded events to name and payload, in the order they were emitted, so that a whole
// list can be compared at once.
std::vector<std::pair<std::string, OrderedJson>> events_of(const platform::RecordingEventSink& sink) {
  std::vector<std::pair<std::string, OrderedJson>> out;
  for (const auto& e : sink.events()) out.emplace_back(e.event, e.payload);
  return out;
}

// Letters, digits and - . _ ~ may stand as they are; anything else has to be percent-encoded, so a
// literal slash is refused while %2F yields one. The decoded bytes must then be valid UTF-8
// without control characters: %C2%85 is U+0085, inside the C1 range, while %C2%A0 is U+00A0, just
// past it. The limit of 1024 counts decoded bytes, so 1024 times "%41" passes although the text is
// 3072 characters long.
TEST(DeepLink, AcceptsOnlyStrictlyEncodedSessionIds) {
  struct Case {
    const char* name;
    std::string url;
    // nullopt means that the link is refused.
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"slash from decoding", kPrefix + "abc%2Fdef", "abc/def"},
      {"lower-case escape", kPrefix + "abc%2fdef", "abc/def"},
      {"unreserved characters kept", kPrefix + "A-z.0_9~", "A-z.0_9~"},
      {"encoded blank", kPrefix + "a%20b", "a b"},
      {"encoded UTF-8", kPrefix + "%E4%BD%A0", "\xE4\xBD\xA0"},
      {"no-break space is no control character", kPrefix + "%C2%A0", "\xC2\xA0"},
      {"literal slash", kPrefix + "abc/def", std::nullopt},
      {"query", kPrefix + "abc?x=1", std::nullopt},
      {"fragment", kPrefix + "abc#x", std::nullopt},
      {"prefix alone", kPrefix, std::nullopt},
      {"incomplete escape", kPrefix + "a%2", std::nullopt},
      {"escape without digits", kPrefix + "a%zz", std::nullopt},
      {"escaped percent sign missing digits", kPrefix + "%%41", std::nullopt},
      {"literal blank", kPrefix + "a b", std::nullopt},
      {"plus sign", kPrefix + "a+b", std::nullopt},
      {"raw UTF-8", kPrefix + "\xE4\xBD\xA0", std::nullopt},
      {"NUL", kPrefix + "%00", std::nullopt},
      {"DEL", kPrefix + "a%7F", std::nullopt},
      {"C1 control", kPrefix + "a%C2%85", std::nullopt},
      {"invalid UTF-8", kPrefix + "%FF", std::nullopt},
      {"truncated UTF-8", kPrefix + "%E4%BD", std::nullopt},
      {"1024 bytes", kPrefix + std::string(1024, 'a'), std::string(1024, 'a')},
      {"1024 bytes from escapes", kPrefix + repeat("%41", 1024), std::string(1024, 'A')},
      {"1025 bytes", kPrefix + std::string(1025, 'a'), std::nullopt},
      {"1025 bytes from escapes", kPrefix + repeat("%41", 1025), std::nullopt},
      {"other path", "dravnel://sessions/abc", std::nullopt},
      {"scheme in capitals", "DRAVNEL://session/abc", std::nullopt},
      {"prefix not at the start", " dravnel://session/abc", std::nullopt},
      {"other scheme", "https://session/abc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_session_deep_link(c.url), c.want);
  }
}

TEST(DeepLinkNavigation, LinksBeforeReadyWaitAndOnlyTheLastIsHandedOver) {
  NotificationNavigationState state;
  platform::RecordingEventSink events;
  // True means that the link was accepted, not that it was delivered: before the page is ready the
  // id is only stored, and the second link overwrites the first.
  EXPECT_TRUE(handle_notification_deep_link(&state, events, kPrefix + "first"));
  EXPECT_TRUE(handle_notification_deep_link(&state, events, kPrefix + "second"));
  EXPECT_TRUE(events.events().empty());

  // This call returns the waiting id, clears it and marks the page as ready in one step.
  EXPECT_EQ(notification_navigation_ready(&state), "second");
  // A reloaded page asks again and finds nothing waiting.
  EXPECT_EQ(notification_navigation_ready(&state), std::nullopt);
  // The waiting id travels as the return value alone. An event as well would make the page open
  // the session twice.
  EXPECT_TRUE(events.events().empty());
}

TEST(DeepLinkNavigation, AfterReadyLinksAreEmittedAtOnce) {
  NotificationNavigationState state;
  platform::RecordingEventSink events;
  // Nothing is waiting, but the call still switches the state to ready, and from then on links are
  // emitted directly.
  EXPECT_EQ(notification_navigation_ready(&state), std::nullopt);
  EXPECT_TRUE(handle_notification_deep_link(&state, events, kPrefix + "abc%2Fdef"));
  EXPECT_EQ(events_of(events), (std::vector<std::pair<std::string, OrderedJson>>{
                                   {std::string(kNotificationClickedEvent), OrderedJson("abc/def")}}));
  // An emitted link must not be stored too, or the next ready call, for example after a reload,
  // would deliver it a second time.
  EXPECT_EQ(state.pending, std::nullopt);
}

TEST(DeepLinkNavigation, RefusedLinksAreLoggedAndChangeNothing) {
  LogCapture logs;
  platform::RecordingEventSink events;
  NotificationNavigationState state;
  // Set beforehand to show that a refused link leaves an earlier waiting one in place.
  state.pending = "kept";
  EXPECT_FALSE(handle_notification_deep_link(&state, events, kPrefix + "abc/def"));
  EXPECT_EQ(state.pending, "kept");
  EXPECT_TRUE(logs->contains(kInvalidDeepLinkLog));

  // The link is valid here, so the refusal comes from the missing state alone, and it has a log
  // text of its own.
  EXPECT_FALSE(handle_notification_deep_link(nullptr, events, kPrefix + "abc"));
  EXPECT_TRUE(logs->contains(kNavigationStateUnavailableLog));
  EXPECT_TRUE(events.events().empty());
}

// Each click brings the window forward, but the event is sent just for a real conversation id. The
// identifier used for notifications of no conversation, and an empty one, must not reach the page
// as a session to open.
TEST(NotificationClick, EmitsOnlyForAConversationAndAlwaysShowsTheWindow) {
  struct Case {
    const char* name;
    std::string identifier;
    bool emits;
  };
  const std::vector<Case> cases = {
      {"conversation id", "abc/def", true},
      {"notification of no conversation", std::string(kNoSessionIdentifier), false},
      {"no identifier", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case, so a log line from an earlier click cannot satisfy the checks
    // below.
    LogCapture logs;
    auto events = std::make_shared<platform::RecordingEventSink>();
    auto window = std::make_shared<platform::MemoryWindowHost>();
    platform::MemoryNotifier notifier;
    // The delegate has to be registered before the click, since it connects the notifier to the
    // event sink and the window.
    register_notification_delegate(notifier, events, window);
    EXPECT_TRUE(logs->contains(kDelegateRegisteredLog));

    ASSERT_TRUE(notifier.click(c.identifier));
    std::vector<std::pair<std::string, OrderedJson>> want;
    if (c.emits) want.emplace_back(std::string(kNotificationClickedEvent), OrderedJson(c.identifier));
    EXPECT_EQ(events_of(*events), want);
    // The exact sequence is compared, so a missing, repeated or reordered call fails the test.
    EXPECT_EQ(window->calls(), (Calls{"show", "unminimize", "focus"}));
    EXPECT_TRUE(logs->contains("[notification] clicked, session_id=" + c.identifier));
  }
}

// A missing and an empty conversation id both fall back to the same identifier. A title or body
// that contains a NUL is replaced by an empty text as a whole, not cut at the NUL: "a\0b" becomes
// "" and not "a". The s suffix matters, because a string built from a plain literal would already
// end at the NUL.
TEST(DesktopNotification, RequestCarriesTheConversationOrDravnelAndNoNul) {
  using std::string_literals::operator""s;
  struct Case {
    const char* name;
    DesktopNotification in;
    // The field order differs from the input: here the identifier comes first, there the
    // conversation id comes last.
    platform::NotificationRequest want;
  };
  const std::vector<Case> cases = {
      {"conversation", {"T", "B", "abc"}, {"abc", "T", "B"}},
      {"no conversation", {"T", "B", std::nullopt}, {"dravnel", "T", "B"}},
      {"empty conversation id", {"T", "B", ""}, {"dravnel", "T", "B"}},
      {"NUL in the title", {"a\0b"s, "B", "abc"}, {"abc", "", "B"}},
      {"NUL in the body", {"T", "\0"s, "abc"}, {"abc", "T", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = notification_request(c.in);
    EXPECT_EQ(got.identifier, c.want.identifier);
    EXPECT_EQ(got.title, c.want.title);
    EXPECT_EQ(got.body, c.want.body);
  }
}

// The post returns no result to the test, so the log is where its outcome shows. The same notifier
// first succeeds and is then set to fail.
TEST(DesktopNotification, PostOutcomeIsLogged) {
  LogCapture logs;
  platform::MemoryNotifier notifier;
  post_user_notification(notifier, {"T", "B", "abc"});
  EXPECT_TRUE(logs->contains(kSentLog));
  notifier.fail_posts("no notification service");
  post_user_notification(notifier, {"T", "B", "abc"});
  const auto lines = logs->lines();
  // back() on an empty list is undefined, so the test stops here if nothing was logged.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().level, log::Level::Error);
  EXPECT_EQ(lines.back().message, std::string(kSendFailedLog) + ": no notification service");
}

}  // namespace
}  // namespace dravnel::notification

namespace dravnel::commands::notification {
namespace {

using namespace std::chrono_literals;

// Registers the notification commands in a registry of its own. The navigation state and the
// notifier are shared with the commands, so a test can prepare them before a call and inspect them
// afterwards. With with_notifier false the commands get a null notifier, while the member still
// exists and can be asked for its posts.
struct Fixture {
  std::shared_ptr<dravnel::notification::NotificationNavigationState> navigation =
      std::make_shared<dravnel::notification::NotificationNavigationState>();
  std::shared_ptr<platform::MemoryNotifier> notifier = std::make_shared<platform::MemoryNotifier>();
  CommandRegistry registry;

  explicit Fixture(dravnel::notification::ThreadStarter start = dravnel::notification::start_detached_thread,
                   bool with_notifier = true) {
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(register_notification_commands(
        registry, {.navigation = navigation,
                   .notifier = with_notifier ? notifier : nullptr,
                   .start_thread = std::move(start)}));
  }
  // Runs the handler directly on the calling thread. The entry's run mode is not applied here, so
  // the tests check it separately.
  CommandResult call(std::string_view name, Json args = Json::object()) {
    const auto* entry = registry.find(name);
    EXPECT_NE(entry, nullptr) << name;
    return entry->handler({std::string(name), std::move(args), "main"});
  }
};

TEST(SendDesktopNotificationCommand, AnswersBeforeThePost) {
  Fixture f;
  EXPECT_EQ(f.registry.find(kSendDesktopNotification)->mode, RunMode::Spawned);
  // Held before the call; otherwise the post on the other thread could finish first and the check
  // for an empty list would depend on timing.
  f.notifier->hold_posts();
  auto answer = f.call(kSendDesktopNotification, {{"title", "Dravnel"}, {"body", "done"}, {"sessionId", "abc"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, OrderedJson(nullptr));
  // The command has already answered while the post is still held, so its answer does not depend
  // on the post.
  EXPECT_TRUE(f.notifier->posted().empty());

  f.notifier->release_posts();
  // The post happens on a detached thread. Without this wait, front() could read an empty list.
  ASSERT_TRUE(f.notifier->wait_for_posts(1, 5s));
  const auto posted = f.notifier->posted().front();
  EXPECT_EQ(posted.identifier, "abc");
  EXPECT_EQ(posted.title, "Dravnel");
  EXPECT_EQ(posted.body, "done");
}

// Each case fails at a different step: starting the thread, finding a notifier, or reading the
// arguments. In each of them the caller gets the error and nothing is posted.
TEST(SendDesktopNotificationCommand, FailuresBeforeAnyPost) {
  struct Case {
    const char* name;
    Json args;
    bool thread_starts;
    bool with_notifier;
    // Empty when just the beginning of the error is compared, as for the session id of the wrong
    // type.
    std::string want;
  };
  const Json good = {{"title", "T"}, {"body", "B"}};
  const std::vector<Case> cases = {
      {"no thread", good, false, true, std::string(dravnel::notification::kFailedToSpawnThread)},
      {"no desktop notifications", good, true, false, std::string(kNotificationsUnavailable)},
      {"title missing", {{"body", "B"}}, true, true,
       missing_key_text(kSendDesktopNotification, "title")},
      {"session id of the wrong type", {{"title", "T"}, {"body", "B"}, {"sessionId", 7}}, true, true,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the place of the default thread starter. On failure it returns the error without
    // running the work; otherwise it passes the work on to a real detached thread.
    auto start = [&](std::function<void()> work) -> Status {
      if (!c.thread_starts) return fail(std::string(dravnel::notification::kFailedToSpawnThread));
      return dravnel::notification::start_detached_thread(std::move(work));
    };
    Fixture f(start, c.with_notifier);
    auto answer = f.call(kSendDesktopNotification, c.args);
    ASSERT_FALSE(answer);
    if (c.want.empty()) {
      EXPECT_TRUE(answer.error().starts_with("invalid args `sessionId` for command `send_desktop_notification`"))
          << answer.error();
    } else {
      EXPECT_EQ(answer.error(), c.want);
    }
    EXPECT_TRUE(f.notifier->posted().empty());
  }
}

TEST(NotificationNavigationReadyCommand, HandsOverThePendingIdOnce) {
  Fixture f;
  EXPECT_EQ(f.registry.find(kNotificationNavigationReady)->mode, RunMode::Inline);
  // Stored directly, as if a link had arrived before the page was ready. The first call returns
  // it, and the second returns JSON null because the first has cleared it.
  f.navigation->pending = "abc/def";
  EXPECT_EQ(f.call(kNotificationNavigationReady).value(), OrderedJson("abc/def"));
  EXPECT_EQ(f.call(kNotificationNavigationReady).value(), OrderedJson(nullptr));
  // The command also marks the page as ready, which lets later links be emitted instead of stored.
  EXPECT_TRUE(f.navigation->ready);
}

}  // namespace
}  // namespace dravnel::commands::notification
