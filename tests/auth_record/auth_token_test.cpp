// The sign-in record: strict reading, the exact stored bytes, and the three commands over an
// in-memory keychain.
#include <gtest/gtest.h>

#include "auth_record/auth_token.h"
#include "auth_record/keychain.h"
#include "commands/auth/auth_commands.h"
#include "platform/memory/memory_secret_store.h"
#include "support/log_capture.h"
#include "utils/log_memory.h"
#include "vestomar/process.h"

namespace dravnel::commands::auth {
namespace {

using namespace ::dravnel::auth_record;
using ::dravnel::testing::LogCapture;

const std::string kService(kSecretService);
const std::string kCurrent(kCurrentAccount);
// No test here expects this item to be read as a record: restore either leaves it alone or deletes
// it, and clear deletes it.
const std::string kLegacy(kLegacyAccount);

// Both token values contain the word SECRET, so searching a log for that one word reveals whether
// either of them leaked into it.
constexpr std::string_view kWithKey =
    R"({"access_token":"at-SECRET","refresh_token":"rt-SECRET","expires_at":1900000000,)"
    R"("credit_upgrade_confirmed":true,"sdk_access_key":"sk-1"})";
// A well-formed record that lacks only sdk_access_key. It parses, and restore still discards it.
constexpr std::string_view kWithoutKey =
    R"({"access_token":"at","refresh_token":"rt","expires_at":5})";

TEST(AuthTokenData, ReadsStrictlyByItsMemberList) {
  struct Case {
    const char* behaviour;
    std::string_view text;
    std::optional<std::string> error;  // nullopt: parses
  };
  // The expiry covers the whole i64 range: -9223372036854775808 is its lowest value and parses,
  // while 9223372036854775808 is one above its highest and fails. Floats are refused by their
  // spelling, so 1.0 fails although its value is whole. Null is accepted for an optional member
  // and means the same as leaving it out.
  const Case cases[] = {
      {"all members", kWithKey, std::nullopt},
      {"null optionals count as absent",
       R"({"access_token":"a","refresh_token":"r","expires_at":1,"sdk_access_key":null,"expert_feature_confirmed":null})",
       std::nullopt},
      {"unknown members are ignored", R"({"access_token":"a","refresh_token":"r","expires_at":-3,"x":[1]})",
       std::nullopt},
      {"negative and extreme expiries are i64",
       R"({"access_token":"a","refresh_token":"r","expires_at":-9223372036854775808})", std::nullopt},
      {"a missing required member", R"({"access_token":"a","expires_at":1})",
       "missing field `refresh_token`"},
      {"expires_at as a string", R"({"access_token":"a","refresh_token":"r","expires_at":"SECRET"})",
       "invalid type for `expires_at`: string, expected i64"},
      {"expires_at with a fraction", R"({"access_token":"a","refresh_token":"r","expires_at":1.5})",
       "invalid type for `expires_at`: floating point, expected i64"},
      {"expires_at written as a float", R"({"access_token":"a","refresh_token":"r","expires_at":1.0})",
       "invalid type for `expires_at`: floating point, expected i64"},
      {"expires_at beyond i64", R"({"access_token":"a","refresh_token":"r","expires_at":9223372036854775808})",
       "invalid value for `expires_at`: integer out of range, expected i64"},
      {"a flag given as text", R"({"access_token":"a","refresh_token":"r","expires_at":1,"credit_upgrade_confirmed":"SECRET"})",
       "invalid type for `credit_upgrade_confirmed`: string, expected a boolean"},
      {"a listed member written twice", R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":1})",
       "duplicate field `access_token`"},
      {"an array instead of an object", R"(["a","r",1])",
       "invalid type: sequence, expected struct AuthTokenData"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_auth_token_data(c.text);
    if (!c.error) {
      // The streamed error() is evaluated only when the expectation fails, so it is not called on
      // a parsed value.
      EXPECT_TRUE(parsed) << c.behaviour << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed) << c.behaviour;
      EXPECT_EQ(parsed.error(), *c.error) << c.behaviour;
      // Two cases put SECRET into a member of the wrong type. The text may name the member and the
      // kind of value found but must not quote the value, because a parse fault ends up in the
      // warning that restore logs.
      EXPECT_EQ(parsed.error().find("SECRET"), std::string::npos) << c.behaviour;
    }
  }
}

TEST(AuthTokenData, StoredFormIsCompactInDeclaredOrderWithoutNulls) {
  // The credit flag is nullopt and stays out of the text, while the expert flag is false and is
  // written. Absent and false are different states, and the merge in store_auth_token relies on
  // telling them apart. The quote inside the access token checks the escaping.
  AuthTokenData token{"a\"b", "r", -7, std::nullopt, false, "k"};
  EXPECT_EQ(serialize_auth_token_data(token),
            R"({"access_token":"a\"b","refresh_token":"r","expires_at":-7,"expert_feature_confirmed":false,"sdk_access_key":"k"})");
  auto reread = parse_auth_token_data(serialize_auth_token_data(token));
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, token);
}

// The answer of restore_auth_token has two layers. The outer result carries keychain failures, and
// the inner optional says whether there is a usable record. Deleting a corrupted record is
// therefore still a success with an empty inner value.
TEST(AuthRestore, ClearsWhatCannotBeUsed) {
  struct Case {
    const char* behaviour;
    std::optional<std::string> current;
    std::optional<std::string> legacy;
    // Whether the inner optional holds a record, followed by whether each of the two items is
    // still in the store afterwards.
    bool answers_record;
    bool current_left;
    bool legacy_left;
    std::string_view warning;  // empty: none
  };
  // A usable record leaves the legacy item in place, while a corrupted one takes the legacy item
  // with it. An item holding an empty string counts as none and is not deleted, so its left flag
  // is true although no record is answered.
  const Case cases[] = {
      {"a record with a key is answered", std::string(kWithKey), "old", true, true, true, ""},
      {"a record without a key is deleted", std::string(kWithoutKey), std::nullopt, false, false, false,
       kTokenWithoutKeyClearing},
      {"a corrupted record and the legacy item are deleted", "{\"access_token\":\"at-SECRET", "old",
       false, false, false, "Corrupted auth token, clearing: "},
      {"an empty item reads as none and stays", "", std::nullopt, false, true, false, ""},
      {"only the legacy item: it is deleted", std::nullopt, "old", false, false, false, ""},
      {"an empty legacy item is not a legacy item", std::nullopt, "", false, false, true, ""},
  };
  for (const auto& c : cases) {
    // Has to exist before the call under test, or the warning would be logged before anything
    // captures it.
    LogCapture logs;
    platform::MemorySecretStore store;
    // A nullopt leaves the item out altogether, which is a different case from storing an empty
    // string.
    if (c.current) store.put(kService, kCurrent, *c.current);
    if (c.legacy) store.put(kService, kLegacy, *c.legacy);
    auto restored = restore_auth_token(store);
    ASSERT_TRUE(restored) << c.behaviour << ": " << restored.error();
    // The arrow reaches through the outer result, so this has_value asks the inner optional.
    EXPECT_EQ(restored->has_value(), c.answers_record) << c.behaviour;
    EXPECT_EQ(store.get(kService, kCurrent).has_value(), c.current_left) << c.behaviour;
    EXPECT_EQ(store.get(kService, kLegacy).has_value(), c.legacy_left) << c.behaviour;
    if (!c.warning.empty()) {
      EXPECT_TRUE(logs.sink().contains(c.warning)) << c.behaviour;
    }
    EXPECT_FALSE(logs.sink().contains("SECRET")) << c.behaviour << ": a token reached the log";
  }
}

// The agent start and the sign-in commands read one record the same way: the agent gets a key
// exactly when auth_restore_token answers a record with a non-empty key.
TEST(AgentAccessKey, TakenOnlyFromARecordTheSignInCommandsKeep) {
  struct Case {
    const char* behaviour;
    std::string text;
    std::optional<std::string> key;  // nullopt: no key, the agent does not start
  };
  // There are two kinds of refusal. Either the record fails to parse as a whole, even if a
  // readable sdk_access_key stands in it, or it parses and the key is null or empty. A key must
  // not be picked out of a record that the sign-in commands would throw away.
  const Case cases[] = {
      {"a complete record", std::string(kWithKey), "sk-1"},
      {"unknown members are ignored",
       R"({"access_token":"a","refresh_token":"r","expires_at":1,"sdk_access_key":"sk-2","x":{}})", "sk-2"},
      {"a required member missing",
       R"({"refresh_token":"rt-SECRET","expires_at":1,"sdk_access_key":"sk-SECRET"})", std::nullopt},
      {"expires_at as text",
       R"({"access_token":"a","refresh_token":"r","expires_at":"1","sdk_access_key":"sk-SECRET"})", std::nullopt},
      {"expires_at as a float",
       R"({"access_token":"a","refresh_token":"r","expires_at":1.0,"sdk_access_key":"sk-SECRET"})", std::nullopt},
      {"a flag of the wrong type",
       R"({"access_token":"a","refresh_token":"r","expires_at":1,"expert_feature_confirmed":1,"sdk_access_key":"sk-SECRET"})",
       std::nullopt},
      {"the key written twice",
       R"({"access_token":"a","refresh_token":"r","expires_at":1,"sdk_access_key":"sk-SECRET","sdk_access_key":"sk-SECRET2"})",
       std::nullopt},
      {"the key of the wrong type",
       R"({"access_token":"a","refresh_token":"r","expires_at":1,"sdk_access_key":7})", std::nullopt},
      {"a null key", R"({"access_token":"a","refresh_token":"r","expires_at":1,"sdk_access_key":null})",
       std::nullopt},
      {"an empty key", R"({"access_token":"a","refresh_token":"r","expires_at":1,"sdk_access_key":""})",
       std::nullopt},
      {"not JSON", "sk-SECRET", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each reader gets a store of its own. Restoring deletes a record it cannot use, so with a
    // shared store one reader could change what the other one sees and the comparison would prove
    // nothing.
    platform::MemorySecretStore for_agent;
    for_agent.put(kService, kCurrent, c.text);
    auto key = ::dravnel::vestomar::read_sdk_access_key(for_agent);
    // Turns a failure into nullopt, so that one comparison covers both the expected key and the
    // expected absence of one.
    EXPECT_EQ(key ? std::optional<std::string>(*key) : std::nullopt, c.key) << c.behaviour;
    if (!key) {
      EXPECT_EQ(key.error().find("SECRET"), std::string::npos) << c.behaviour << ": " << key.error();
    }

    LogCapture logs;
    platform::MemorySecretStore for_page;
    for_page.put(kService, kCurrent, c.text);
    auto restored = restore_auth_token(for_page);
    ASSERT_TRUE(restored) << c.behaviour;
    // The left side guards the dereference when no record was answered. value_or folds a missing
    // key into an empty one, so both count as having no key.
    const bool page_has_key = *restored && !(*restored)->sdk_access_key.value_or("").empty();
    EXPECT_EQ(page_has_key, key.has_value()) << c.behaviour;
  }
}

TEST(AuthRestore, CorruptionWarningNamesOnlyTheFaultAndItsPlace) {
  LogCapture logs;
  platform::MemorySecretStore store;
  // The comma between the two members is missing, so parsing fails just after SECRET has been
  // read. The warning may give the position of the fault but not the text around it.
  store.put(kService, kCurrent, "{\"access_token\":\"SECRET\" \"refresh_token\"");
  ASSERT_TRUE(restore_auth_token(store));
  auto lines = logs.sink().lines();
  // Exactly one line: deleting the corrupted item adds no entry of its own.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_TRUE(lines[0].message.starts_with("Corrupted auth token, clearing: "));
  EXPECT_NE(lines[0].message.find("line 1 column"), std::string::npos) << lines[0].message;
  EXPECT_EQ(lines[0].message.find("SECRET"), std::string::npos) << lines[0].message;
}

TEST(AuthRestore, KeychainFailuresAreTheAnswerAndDeleteNothing) {
  platform::MemorySecretStore store;
  store.put(kService, kCurrent, std::string(kWithKey));
  // The stored record is usable, only the read fails. Taking a locked keychain for an empty or
  // corrupted one could delete a valid sign-in, so the failure is passed on and the removal count
  // stays at 0.
  store.fail_reads("keychain locked");
  EXPECT_EQ(restore_auth_token(store).error(), "keychain locked");
  EXPECT_EQ(store.removes(), 0);

  platform::MemorySecretStore refusing;
  // Restore wants to delete a record without a key, so this reaches the removal, whose failure
  // then becomes the answer in place of an empty one.
  refusing.put(kService, kCurrent, std::string(kWithoutKey));
  refusing.fail_removes("delete refused");
  EXPECT_EQ(restore_auth_token(refusing).error(), "delete refused");

  platform::MemorySecretStore binary;
  // The bytes FF and FE cannot occur in UTF-8. The read itself succeeds and the decoding fails,
  // which comes back as an error and not as the empty answer that malformed JSON gets.
  binary.put(kService, kCurrent, "\xff\xfe");
  EXPECT_EQ(restore_auth_token(binary).error(), "Failed to decode secret as UTF-8: invalid utf-8 sequence");
}

TEST(AuthStore, MergesOverTheStoredRecord) {
  // The flags are stored as true and false so that the second case, which gives false and true,
  // shows each of them changing. The member named extra is there to show that a merge does not
  // carry unknown members over.
  const std::string stored =
      R"({"access_token":"old","refresh_token":"old","expires_at":1,"credit_upgrade_confirmed":true,)"
      R"("expert_feature_confirmed":false,"sdk_access_key":"sk-old","extra":1})";
  struct Case {
    const char* behaviour;
    std::optional<std::string> stored;
    AuthTokenData given;
    std::string expected;
  };
  // Tokens and expiry always come from the given record; only the three optionals fall back to the
  // stored one. A flag falls back when it is nullopt, so a given false replaces a stored true. The
  // key also falls back when it is blank: a tab or ideographic space keeps sk-old, while sk-new
  // with white space around it is stored trimmed.
  const Case cases[] = {
      {"absent optionals keep the stored values; unknown members are dropped", stored,
       {"a", "r", 2, std::nullopt, std::nullopt, std::nullopt},
       R"({"access_token":"a","refresh_token":"r","expires_at":2,"credit_upgrade_confirmed":true,"expert_feature_confirmed":false,"sdk_access_key":"sk-old"})"},
      {"given flags win, false included", stored, {"a", "r", 2, false, true, std::nullopt},
       R"({"access_token":"a","refresh_token":"r","expires_at":2,"credit_upgrade_confirmed":false,"expert_feature_confirmed":true,"sdk_access_key":"sk-old"})"},
      {"a blank key keeps the stored key", stored, {"a", "r", 2, std::nullopt, std::nullopt, " \t\u3000"},
       R"({"access_token":"a","refresh_token":"r","expires_at":2,"credit_upgrade_confirmed":true,"expert_feature_confirmed":false,"sdk_access_key":"sk-old"})"},
      {"a given key is trimmed", stored, {"a", "r", 2, std::nullopt, std::nullopt, "  sk-new\n"},
       R"({"access_token":"a","refresh_token":"r","expires_at":2,"credit_upgrade_confirmed":true,"expert_feature_confirmed":false,"sdk_access_key":"sk-new"})"},
      {"nothing stored: absent members stay out", std::nullopt, {"a", "r", 2, std::nullopt, std::nullopt, " "},
       R"({"access_token":"a","refresh_token":"r","expires_at":2})"},
      {"a stored text that does not parse is overwritten", "not json",
       {"a", "r", 2, true, std::nullopt, std::nullopt},
       R"({"access_token":"a","refresh_token":"r","expires_at":2,"credit_upgrade_confirmed":true})"},
  };
  for (const auto& c : cases) {
    platform::MemorySecretStore store;
    // Without a stored item there is nothing to fall back to, and a blank key is then left out
    // instead of being written as an empty string. A stored text that does not parse contributes
    // nothing either, and it does not block the new record.
    if (c.stored) store.put(kService, kCurrent, *c.stored);
    ASSERT_TRUE(store_auth_token(store, c.given)) << c.behaviour;
    // Comparing the whole text also checks the member order and that absent members are not
    // written as null.
    EXPECT_EQ(store.get(kService, kCurrent), c.expected) << c.behaviour;
  }
}

TEST(AuthStore, ReadFailureStoresNothing) {
  platform::MemorySecretStore store;
  // The merge needs the old record first. If a failed read were taken for an empty keychain, the
  // write would drop the stored key and flags, so the call has to end before any write.
  store.fail_reads("keychain locked");
  EXPECT_EQ(store_auth_token(store, {"a", "r", 1}).error(), "keychain locked");
  EXPECT_EQ(store.writes(), 0);
}

TEST(AuthClear, DeletesBothItemsAndStopsAtTheFirstFailure) {
  platform::MemorySecretStore store;
  store.put(kService, kCurrent, std::string(kWithKey));
  store.put(kService, kLegacy, "old");
  ASSERT_TRUE(clear_auth_token(store));
  EXPECT_FALSE(store.get(kService, kCurrent));
  EXPECT_FALSE(store.get(kService, kLegacy));
  // This second call finds neither item, so signing out twice is not an error.
  ASSERT_TRUE(clear_auth_token(store)) << "missing items count as deleted";

  platform::MemorySecretStore refusing;
  refusing.fail_removes("delete refused");
  EXPECT_EQ(clear_auth_token(refusing).error(), "delete refused");
  // The counter includes the refused attempt, so 1 means that a single removal was tried.
  EXPECT_EQ(refusing.removes(), 1) << "the legacy item is not tried after the first failure";
}

TEST(HasStoredAuthToken, AnswersWhetherTheCurrentItemHoldsText) {
  platform::MemorySecretStore store;
  EXPECT_EQ(has_stored_auth_token(store), false);
  store.put(kService, kLegacy, "old");
  EXPECT_EQ(has_stored_auth_token(store), false);
  // Only the presence of text counts and nothing is parsed. The answer can thus be true for an
  // item that restore would go on to delete as corrupted.
  store.put(kService, kCurrent, "not even json");
  EXPECT_EQ(has_stored_auth_token(store), true);
  store.fail_reads("keychain locked");
  // A failed read is reported as an error and not as false, so a locked keychain can be told apart
  // from a missing sign-in.
  EXPECT_EQ(has_stored_auth_token(store).error(), "keychain locked");
}

// Calls the handler straight from the registry. The result of find is used unchecked, so name must
// already be registered.
CommandResult run(const CommandRegistry& registry, std::string_view name, Json args) {
  return registry.find(name)->handler(CommandRequest{std::string(name), std::move(args), "main"});
}

// Arguments go in with camelCase names, while the restored record comes back with the snake_case
// names of the stored form.
TEST(AuthCommands, StoreRestoreClearThroughTheRegistry) {
  auto store = std::make_shared<platform::MemorySecretStore>();
  CommandRegistry registry;
  ASSERT_TRUE(register_auth_commands(registry, store));

  // The other two required members are present, so the missing accessToken is the only fault. The
  // write count after it shows that the arguments are checked before the keychain is written.
  auto missing = run(registry, kAuthStoreToken, Json{{"refreshToken", "r"}, {"expiresAt", 1}});
  EXPECT_EQ(missing.error(), "command auth_store_token missing required key accessToken");
  EXPECT_EQ(store->writes(), 0);
  auto wrong = run(registry, kAuthStoreToken,
                   Json{{"accessToken", "a"}, {"refreshToken", "r"}, {"expiresAt", 1}, {"creditUpgradeConfirmed", "yes"}});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("invalid args `creditUpgradeConfirmed` for command `auth_store_token`: "))
      << wrong.error();

  // A null flag counts as absent: the call succeeds, and the record restored below has no such
  // member. The same flag given as text was refused above.
  auto stored = run(registry, kAuthStoreToken,
                    Json{{"accessToken", "a"}, {"refreshToken", "r"}, {"expiresAt", 1700000000},
                         {"creditUpgradeConfirmed", nullptr}, {"sdkAccessKey", "sk"}});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(stored->is_null());

  auto restored = run(registry, kAuthRestoreToken, Json::object());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(dump_compact(*restored),
            R"({"access_token":"a","refresh_token":"r","expires_at":1700000000,"sdk_access_key":"sk"})");

  ASSERT_TRUE(run(registry, kAuthClearToken, Json::object()));
  auto after = run(registry, kAuthRestoreToken, Json::object());
  ASSERT_TRUE(after);
  // Having no record is a success that answers JSON null, so a caller has to look at the value and
  // not only at the outcome.
  EXPECT_TRUE(after->is_null());
}

}  // namespace
}  // namespace dravnel::commands::auth
