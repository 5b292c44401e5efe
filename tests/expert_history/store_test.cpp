/*
 * Tests the store on a real file system: where a conversation's history lives, what a save
 * creates, what a load refuses and how an update combines the two under a lock. Each conversation
 * has a directory named by the SHA-256 of its identity, holding one history file. Tables of cases
 * plant a particular state on disk with raw helpers, run one operation and compare the error. For
 * loads and for updates that save nothing, they also compare a snapshot of the file taken before
 * and after.
 */
#include "expert_history/store.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>

#include "utils/sha256.h"
#include "support/temp_dir.h"
#include "utils/os_error.h"

namespace dravnel::expert_history {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Holds a rejected expert and one attempt, so round trips cover nested data. The update test
// relies on that attempt being there when it changes the last one.
ExpertSessionHistory sample(std::string id = "conv-1") {
  ExpertSessionHistory h = new_expert_history(std::move(id), "/rollouts/a.jsonl");
  h.policy.rejected_expert_ids = {"x"};
  ExpertAttempt a;
  a.context = {"c", "t", false, std::nullopt};
  a.display = Json{{"parts", Json::array({"hello"})}};
  h.attempts.push_back(std::move(a));
  return h;
}

// Derives the path by hand instead of through expert_session_dir, so it also works for identities
// that function rejects, such as one of 257 bytes.
fs::path session_file(const fs::path& root, std::string_view id) {
  return root / sha256_hex(id) / kHistoryFileName;
}

// Writes raw bytes past the store, creating parent directories as needed, so tests can plant
// content that a save would never produce, such as cut-off JSON.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// ftruncate extends the file without writing data, so a 64 MiB file costs almost no time or disk
// space. It reads back as zero bytes, which are not JSON; a file that passes the size rule
// therefore still fails as damaged.
void sparse_file(const fs::path& path, off_t size) {
  fs::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// A socket file at `path`: bound under a short name (socket addresses are short) and moved there.
void bind_socket(const fs::path& path) {
  // The process id keeps test processes running at the same time from binding the same name. A
  // rename works only within one file system, so path has to be on the same one as /tmp.
  const fs::path short_name = fs::path("/tmp") / ("dravnel-sock-" + std::to_string(::getpid()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, short_name.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  // The entry remains a socket after its descriptor is closed and after the move, but open() on it
  // fails.
  fs::rename(short_name, path);
}

// What is at `path`, for checking that a load changed nothing.
std::string snapshot_of(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link is described by its target's name and not by
  // the contents behind it. With the error code overload a missing path gives "nothing" instead of
  // an exception.
  const auto status = fs::symlink_status(path, ec);
  if (fs::is_symlink(status)) return "link to " + fs::read_symlink(path).string();
  if (fs::is_regular_file(status)) return "file " + testing::read_file(path);
  return fs::exists(status) ? "other" : "nothing";
}

TEST(ExpertSessionDir, ChecksIdentityLength) {
  struct Case {
    const char* behaviour;
    std::string id;
    bool valid;
  };
  // Shows that the limit counts bytes: these 100 characters would pass a limit of 256 characters,
  // but their 300 bytes do not.
  std::string euros;
  for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";  // 100 characters, 300 bytes
  const Case cases[] = {
      {"one byte", "a", true},
      {"256 bytes", std::string(256, 'a'), true},
      {"slashes and dots are only hashed", "../../etc", true},
      {"257 bytes", std::string(257, 'a'), false},
      {"empty", "", false},
      {"300 bytes in 100 characters", euros, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    auto dir = expert_session_dir("/root", c.id);
    if (c.valid) {
      ASSERT_TRUE(dir);
      // Because the identity is hashed, "../../etc" turns into a plain name of 64 hex digits and
      // cannot lead out of the root.
      EXPECT_EQ(*dir, fs::path("/root") / sha256_hex(c.id));
      EXPECT_EQ(dir->filename().string().size(), 64u);
    } else {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error(), kInvalidSessionIdentity);
    }
  }
}

TEST(ExpertHistoryStore, SaveCreatesPrivateLayoutAndLoadsBack) {
  TempDir tmp;
  // Neither the root nor its parent exists yet, so the save has to create the whole chain.
  const fs::path root = tmp / "home/.dravnel/expert-history";
  const ExpertSessionHistory h = sample();
  ASSERT_TRUE(save_expert_history(root, h));

  const fs::path file = session_file(root, h.session_id);
  EXPECT_EQ(testing::read_file(file), serialize_expert_history(h));
  EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The file is readable and writable by its owner alone, and the two directories above it are
  // closed to others as well.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A stage used for writing would show up here, so a successful save must have removed it.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path().filename(), kHistoryFileName) << "left behind: " << entry.path();
  }

  ExpertHistoryStore store(root);
  auto loaded = load_expert_history_locked(store, h.session_id);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(serialize_expert_history(**loaded), serialize_expert_history(h));

  // Saving a second time takes the other path, replacing a file that already exists.
  ExpertSessionHistory changed = **loaded;
  changed.policy.stopped = true;
  ASSERT_TRUE(save_expert_history(root, changed));
  EXPECT_EQ(testing::read_file(file), serialize_expert_history(changed));
}

// Each case arranges the disk, loads once and expects either no history or one exact error. Where
// a link is involved, a valid history sits behind it, so the refusal can come only from the link
// and not from the content.
TEST(ExpertHistoryStore, LoadRefusesWhatIsNotItsOwnHistory) {
  const std::string id = "conv-1";
  const std::string valid = serialize_expert_history(sample(id));
  struct Case {
    const char* behaviour;
    std::function<void(const fs::path& root)> arrange;
    // Having no history is a success without a value, unlike a directory that lacks its file,
    // which is an error.
    std::string expected_error;  // empty: loads as none
    // The arranging lambdas capture the outer id, so a case that loads another identity has to
    // name it here as well.
    std::string id = "conv-1";
  };
  const Case cases[] = {
      {"never seen, no root", [](const fs::path&) {}, ""},
      {"never seen, root present", [](const fs::path& root) { fs::create_directories(root); }, ""},
      {"directory without its file",
       [&](const fs::path& root) { fs::create_directories(root / sha256_hex(id)); },
       std::string(kHistoryIncomplete)},
      {"history file is a link to a valid history",
       [&](const fs::path& root) {
         write_file(root / "elsewhere.json", valid);
         fs::create_directories(root / sha256_hex(id));
         fs::create_symlink(root / "elsewhere.json", session_file(root, id));
       },
       std::string(kInvalidHistoryFile)},
      {"history file is a directory",
       [&](const fs::path& root) { fs::create_directories(session_file(root, id)); },
       std::string(kInvalidHistoryFile)},
      {"history file is a socket, which cannot even be opened",
       [&](const fs::path& root) {
         // Opening a socket file fails in the system call itself, yet the load must report an
         // invalid history file and not the system's error.
         fs::create_directories(root / sha256_hex(id));
         bind_socket(session_file(root, id));
       },
       std::string(kInvalidHistoryFile)},
      {"root is a link to a directory",
       [&](const fs::path& root) {
         // The real directory sits beside the root and holds a loadable history, so following the
         // link would succeed.
         write_file(root.parent_path() / "real" / sha256_hex(id) / kHistoryFileName, valid);
         fs::create_directory_symlink(root.parent_path() / "real", root);
       },
       std::string(kDirectoriesMustNotBeLinks)},
      {"root is a file", [](const fs::path& root) { write_file(root, "x"); },
       std::string(kDirectoriesMustNotBeLinks)},
      {"conversation directory is a link",
       [&](const fs::path& root) {
         write_file(root / "other" / kHistoryFileName, valid);
         fs::create_directory_symlink(root / "other", root / sha256_hex(id));
       },
       std::string(kDirectoriesMustNotBeLinks)},
      {"a valid history under another conversation's directory",
       [&](const fs::path& root) { write_file(session_file(root, "conv-2"), valid); },
       std::string(kIdentityMismatch), "conv-2"},
      {"another schema version",
       [&](const fs::path& root) {
         std::string text = valid;
         // The replaced text is 17 characters long: 13 letters, two quotes, the colon and the
         // digit. If the serializer put a space after the colon, find would return npos and
         // replace would throw.
         text.replace(text.find("\"schemaVersion\":1"), 17, "\"schemaVersion\":2");
         write_file(session_file(root, id), text);
       },
       std::string(kIdentityMismatch)},
      {"unreadable text", [&](const fs::path& root) { write_file(session_file(root, id), "{\"sch"); },
       std::string(kHistoryDamaged)},
      {"file of exactly 64 MiB passes the size rule (and is no history)",
       [&](const fs::path& root) { sparse_file(session_file(root, id), kMaxHistoryBytes); },
       std::string(kHistoryDamaged)},
      {"file one byte over 64 MiB",
       [&](const fs::path& root) { sparse_file(session_file(root, id), kMaxHistoryBytes + 1); },
       std::string(kInvalidHistoryFile)},
      {"empty identity", [](const fs::path&) {}, std::string(kInvalidSessionIdentity), ""},
      {"identity of 257 bytes", [](const fs::path&) {}, std::string(kInvalidSessionIdentity),
       std::string(257, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    TempDir tmp;
    const fs::path root = tmp / "expert-history";
    c.arrange(root);
    // Taken after arranging and before loading, so the comparison at the end covers the load
    // alone.
    const auto before = snapshot_of(session_file(root, c.id));
    auto loaded = load_expert_history(root, c.id);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(loaded) << loaded.error();
      EXPECT_FALSE(loaded->has_value());
      // Looking for an unknown conversation must not create its directory.
      EXPECT_FALSE(fs::exists(root / sha256_hex(c.id)));
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), c.expected_error);
    }
    EXPECT_EQ(snapshot_of(session_file(root, c.id)), before);  // nothing changed on disk
  }
}

TEST(ExpertHistoryStore, SaveRefusesLinksAndOversizeText) {
  TempDir tmp;
  const fs::path root = tmp / "expert-history";

  // Text of exactly 64 MiB is saved; one byte more is refused before any disk work.
  ExpertSessionHistory big = new_expert_history("big", "/r");
  ExpertAttempt a;
  // Start with an empty string so that its quotes are already counted in base. Each 'a' added
  // later needs no escaping and so adds exactly one byte.
  a.display = std::string();
  big.attempts.push_back(a);
  const std::size_t base = serialize_expert_history(big).size();
  // If base were 300, the limit would be reached with kMaxHistoryBytes - 300 letters; this is one
  // letter more.
  big.attempts[0].display = std::string(kMaxHistoryBytes - base + 1, 'a');
  auto refused = save_expert_history(root, big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kCapacityExceeded);
  // This has to be checked before the successful save below, which creates the root.
  EXPECT_FALSE(fs::exists(root));
  big.attempts[0].display = std::string(kMaxHistoryBytes - base, 'a');
  ASSERT_TRUE(save_expert_history(root, big));
  EXPECT_EQ(fs::file_size(session_file(root, "big")), kMaxHistoryBytes);
  // Text at the limit must also load again, so save and load agree on the largest size.
  auto loaded = load_expert_history(root, "big");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->has_value());

  // A root that is a link: nothing is written through it.
  const fs::path linked_root = tmp / "linked";
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", linked_root);
  auto through_link = save_expert_history(linked_root, sample());
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), kDirectoriesMustNotBeLinks);
  EXPECT_TRUE(fs::is_empty(tmp / "real"));

  // A dangling link in place of the conversation directory is not followed.
  const fs::path plain_root = tmp / "plain";
  fs::create_directories(plain_root);
  // Creating a directory where a dangling link stands fails with EEXIST, so the expected error is
  // the system's text and not the message about links. A link to a real directory gives that
  // message, as the next test shows.
  fs::create_directory_symlink(tmp / "nowhere", plain_root / sha256_hex("conv-1"));
  auto dangling = save_expert_history(plain_root, sample());
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error(), os_error_text(EEXIST));
  // The link's target must not have been created either.
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));

  auto no_identity = save_expert_history(plain_root, sample(""));
  ASSERT_FALSE(no_identity);
  EXPECT_EQ(no_identity.error(), kInvalidSessionIdentity);
}

TEST(ExpertHistoryStore, SaveWritesOnlyIntoARealConversationDirectory) {
  struct Case {
    const char* behaviour;
    // The second path is the place a link would lead to, handed in so that the test can look there
    // afterwards.
    std::function<void(const fs::path& root, const fs::path& elsewhere)> arrange;
  };
  const Case cases[] = {
      {"a link to a real directory",
       [](const fs::path& root, const fs::path& elsewhere) {
         fs::create_directories(elsewhere);
         fs::create_directory_symlink(elsewhere, root / sha256_hex("conv-1"));
       }},
      {"a regular file",
       [](const fs::path& root, const fs::path&) { write_file(root / sha256_hex("conv-1"), "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    TempDir tmp;
    const fs::path root = tmp / "expert-history";
    // The root must exist before arranging, since a link cannot be created in a missing directory.
    fs::create_directories(root);
    c.arrange(root, tmp / "elsewhere");
    auto saved = save_expert_history(root, sample());
    ASSERT_FALSE(saved);
    // A regular file in the directory's place gives the same error as a link.
    EXPECT_EQ(saved.error(), kDirectoriesMustNotBeLinks);
    EXPECT_FALSE(fs::exists(tmp / "elsewhere" / kHistoryFileName));
  }
}

// update is the one load-change-save of a history: the change runs under the store's lock, and
// only a change that succeeds on a history that loaded is saved.
TEST(ExpertHistoryStore, UpdateSavesOnlyASuccessfulChangeOfALoadedHistory) {
  const std::string id = "conv-1";
  // Also passed to cases where it must have no effect on disk: when there is no history and when
  // the history is damaged.
  const auto stop = [](ExpertSessionHistory& h) -> Status {
    h.policy.stopped = true;
    return ok();
  };
  struct Case {
    const char* behaviour;
    std::function<void(const fs::path& root)> arrange;
    std::function<Status(ExpertSessionHistory&)> change;
    // Three outcomes: true when the change was saved, false when there was no history to change,
    // and an error when the load, the change or the save failed.
    Result<bool> expected;
  };
  const Case cases[] = {
      {"a change is saved", [&](const fs::path& root) { ASSERT_TRUE(save_expert_history(root, sample(id))); },
       stop, true},
      {"no history yet: no change, nothing created", [](const fs::path&) {}, stop, false},
      {"a failed change saves nothing",
       [&](const fs::path& root) { ASSERT_TRUE(save_expert_history(root, sample(id))); },
       [](ExpertSessionHistory& h) -> Status {
         // Changes the history before failing, so the snapshot comparison would notice if the
         // altered history were saved anyway.
         h.policy.stopped = true;
         return fail(std::string("no attempt to change"));
       },
       fail(std::string("no attempt to change"))},
      {"a damaged history is not changed",
       [&](const fs::path& root) { write_file(session_file(root, id), "{\"sch"); }, stop,
       fail(std::string(kHistoryDamaged))},
      {"a change that outgrows the store saves nothing",
       [&](const fs::path& root) { ASSERT_TRUE(save_expert_history(root, sample(id))); },
       [](ExpertSessionHistory& h) -> Status {
         // The string alone is as long as the whole limit, so its quotes and the rest of the
         // history push the text over it.
         h.attempts.back().display = Json(std::string(kMaxHistoryBytes, 'x'));
         return ok();
       },
       fail(std::string(kCapacityExceeded))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    TempDir tmp;
    const fs::path root = tmp / "expert-history";
    c.arrange(root);
    const auto before = snapshot_of(session_file(root, id));
    ExpertHistoryStore store(root);
    bool lock_held = false;
    auto updated = store.update(id, [&](ExpertSessionHistory& h) {
      // The lock is tried from a second thread, because a thread must not try a plain mutex it
      // already holds. If it turns out to be free it is released at once, and get() waits for the
      // answer before the change runs.
      lock_held = !std::async(std::launch::async, [&] {
                     const bool free = store.lock().try_lock();
                     if (free) store.lock().unlock();
                     return free;
                   }).get();
      return c.change(h);
    });
    // Compares the error text as well as the value, so a failed change must hand its own message
    // through unaltered.
    EXPECT_EQ(updated, c.expected);
    // Needs both success and true; a false result and an error both go to the branch that expects
    // the disk unchanged.
    if (updated && *updated) {
      EXPECT_TRUE(lock_held) << "the change runs under the store's lock";
      auto loaded = load_expert_history(root, id);
      ASSERT_TRUE(loaded && *loaded);
      EXPECT_TRUE((*loaded)->policy.stopped);
    } else {
      EXPECT_EQ(snapshot_of(session_file(root, id)), before) << "nothing changed on disk";
    }
  }
}

}  // namespace
}  // namespace dravnel::expert_history
