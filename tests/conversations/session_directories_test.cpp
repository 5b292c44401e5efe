// Session directories: naming and allocation, the marker, the roots, the workspace codes and the
// legacy fallback names.
#include "conversations/session_directories.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "conversations/siphash.h"
#include "support/temp_dir.h"

namespace dravnel::conversations {
namespace {

namespace fs = std::filesystem;
using ::dravnel::testing::TempDir;
using ::dravnel::testing::read_file;

// Passed to every allocation in place of a clock, so the expected names are fixed text such as
// session-1735787045678-0 and two calls compete for the same name.
constexpr std::uint64_t kNow = 1735787045678;

// Only builds paths and creates nothing. A test can therefore tell from the disk alone whether a
// call made the managed root, and allocation has to create that root itself when it is missing.
// The second member, the legacy root, is optional.
SessionRoots roots_in(const TempDir& dir) {
  return SessionRoots{dir / "home/Dravnel/workspace/session-directories",
                      dir / "home/.local/share/Dravnel/session-directories"};
}

TEST(SessionDirectories, NamesOfSessionDirectories) {
  struct Case {
    const char* name;
    bool session;
  };
  // The accepted form is exactly "session-", digits, "-", digits, with case significant.
  // "session--1" fails because the first number is empty, "session-1-2-3" because something
  // follows the second number, and "xsession-1-2" because the match starts at the first character.
  const Case cases[] = {
      {"session-5-7", true},      {"session-1735787045678-99", true}, {"session-5-7-x", false},
      {"session-12", false},      {"session--1", false},              {"session-1-", false},
      {"session-1-2-3", false},   {"session-a-1", false},             {"Session-1-2", false},
      {"session-1 -2", false},    {"xsession-1-2", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // The folder is left empty, with no marker inside, so the path check has only the name to go
    // by and must agree with the check that takes the bare name.
    fs::create_directories(dir / c.name);
    EXPECT_EQ(is_session_directory(dir / c.name), c.session) << c.name;
    EXPECT_EQ(is_session_directory_name(c.name), c.session) << c.name;
  }
}

TEST(SessionDirectories, AMarkerMakesAnyFolderASessionDirectoryUnlessItIsALink) {
  TempDir dir;
  // None of the folders here has a session name, so the marker alone decides. It has to be a
  // regular file in the folder itself.
  dir.write("marked/.dravnel-session.json", "{}");
  dir.write("elsewhere/.dravnel-session.json", "{}");
  fs::create_directories(dir / "linked");
  // The target is a regular file that would count in its own folder. Only a check that does not
  // follow links can tell this case from "marked".
  fs::create_symlink(dir / "elsewhere/.dravnel-session.json", dir / "linked/.dravnel-session.json");
  fs::create_directories(dir / "folder-marker/.dravnel-session.json");
  EXPECT_TRUE(is_session_directory(dir / "marked"));
  EXPECT_FALSE(is_session_directory(dir / "linked")) << "a marker that is a link does not count";
  EXPECT_FALSE(is_session_directory(dir / "folder-marker")) << "a directory named like the marker";
  EXPECT_FALSE(is_session_directory(dir / "missing"));
}

TEST(SessionDirectories, ManagedAllocationTakesTheFirstFreeAttempt) {
  TempDir dir;
  const auto roots = roots_in(dir);
  // The blanks are trimmed to nothing, which selects the managed root just as std::nullopt does
  // below. Neither root exists yet, so this call also covers creating the parents.
  auto first = prepare_session_directory(roots, "  \t", kNow);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (roots.managed / "session-1735787045678-0").string()) << "blanks count as no workspace";
  // Same time value as before, and attempt 0 now exists on disk, so the counter moves on to 1.
  auto second = prepare_session_directory(roots, std::nullopt, kNow);
  EXPECT_EQ(*second, (roots.managed / "session-1735787045678-1").string());
}

// Mirrors the expected naming rule: the time value, then the attempt number counted from 0.
std::string attempt_name(int n) { return "session-" + std::to_string(kNow) + "-" + std::to_string(n); }

TEST(SessionDirectories, AllocationInAWorkspaceTakesTheNextFreeAttempt) {
  TempDir dir;
  // Occupies attempt 0 in advance, so a correct allocation has to skip it and create attempt 1.
  fs::create_directories(dir / "work" / attempt_name(0));
  auto chosen = prepare_session_directory(roots_in(dir), "  " + (dir / "work").string() + " ", kNow);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, (dir / "work" / attempt_name(1)).string()) << "the workspace is trimmed";
  EXPECT_TRUE(fs::is_directory(*chosen));
}

TEST(SessionDirectories, AllocationFailsWhenAllHundredNamesAreTaken) {
  TempDir dir;
  fs::create_directories(dir / "elsewhere");
  // Both parents are filled because each call below searches only one of them: the workspace when
  // one is given, the managed root otherwise.
  for (const fs::path& parent : {dir / "work", roots_in(dir).managed}) {
    fs::create_directories(parent);
    for (int n = 0; n < 100; ++n) {
      const fs::path taken = parent / attempt_name(n);
      // Anything found under a name makes it taken, whatever its kind: folders at 0, 3, ... 99,
      // files at 1, 4, ... 97, links at 2, 5, ... 98. The links lead to an existing folder, since
      // a dangling one is not seen as taken and ends in a different error.
      switch (n % 3) {
        case 0: fs::create_directories(taken); break;
        case 1: std::ofstream(taken) << "file"; break;
        default: fs::create_symlink(dir / "elsewhere", taken);
      }
    }
  }
  // Attempts run from 0 to 99. With all of them occupied the call gives up with this code and does
  // not try 100.
  EXPECT_EQ(prepare_session_directory(roots_in(dir), (dir / "work").string(), kNow).error(), kSessionDirsExhausted);
  EXPECT_EQ(prepare_session_directory(roots_in(dir), std::nullopt, kNow).error(), kSessionDirsExhausted);
}

TEST(SessionDirectories, CreationInsideAWorkspaceIsExclusive) {
  TempDir dir;
  fs::create_directories(dir / "work");
  // A dangling link is not found by the query, which follows links; creating the name then fails.
  fs::create_symlink(dir / "nowhere", dir / "work" / attempt_name(0));
  // The failed creation ends the call: it neither goes on to attempt 1 nor accepts the link as its
  // folder. The code agrees with the one EEXIST maps to in WorkspaceCodesByError.
  EXPECT_EQ(prepare_session_directory(roots_in(dir), (dir / "work").string(), kNow).error(), kWorkspaceUnavailable);
  // Had creation followed the link, the folder would have appeared at the link's target.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(SessionDirectories, UnusableWorkspacesGiveTheirCodes) {
  TempDir dir;
  dir.write("file", "x");
  struct Case {
    const char* behaviour;
    fs::path workspace;
    std::string_view code;
  };
  // A path that is absent and one that is not a folder share a code. The third case differs from
  // the second in that a parent component is the regular file, which the system reports as ENOTDIR
  // and not ENOENT.
  const Case cases[] = {
      {"a regular file", dir / "file", kWorkspaceMissing},
      {"a missing folder", dir / "missing", kWorkspaceMissing},
      {"below a regular file", dir / "file/sub", kWorkspaceMissing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prepare_session_directory(roots_in(dir), c.workspace.string(), kNow).error(), c.code) << c.behaviour;
  }
  // roots_in makes no folders, so a managed root found here could only come from one of the failed
  // calls falling back to it.
  EXPECT_FALSE(fs::exists(roots_in(dir).managed)) << "a chosen workspace never touches the managed root";
}

TEST(SessionDirectories, WorkspaceCodesByError) {
  struct Case {
    int errnum;
    std::string_view code;
  };
  // Absent or not a folder means missing, the two refusals mean permission denied, and the other
  // errors listed here share the general unavailable code.
  const Case cases[] = {
      {ENOENT, kWorkspaceMissing},          {ENOTDIR, kWorkspaceMissing},   {EACCES, kWorkspacePermissionDenied},
      {EPERM, kWorkspacePermissionDenied},  {EIO, kWorkspaceUnavailable},  {EEXIST, kWorkspaceUnavailable},
      {ENAMETOOLONG, kWorkspaceUnavailable},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace_access_error("/w", c.errnum), c.code) << c.errnum;
}

TEST(SessionDirectories, AnUnreadableWorkspaceIsPermissionDenied) {
  // Permission bits do not stop root, so the allocation below would succeed and the expected error
  // would not appear.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir dir;
  fs::create_directories(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::none);
  // EXPECT and not ASSERT, so that a mismatch still lets the permissions be restored below.
  EXPECT_EQ(prepare_session_directory(roots_in(dir), (dir / "locked").string(), kNow).error(),
            kWorkspacePermissionDenied);
  // Gives the owner access again, so the folder can be opened by whatever walks or removes the
  // tree later.
  fs::permissions(dir / "locked", fs::perms::owner_all);
}

TEST(SessionDirectories, MarkerIsCompactJsonInPlaceAndNamesTheConversation) {
  TempDir dir;
  fs::create_directories(dir / "s");
  // The id holds a double quote, a backslash, a slash and a non-ASCII letter. The expected bytes
  // show that only the first two are escaped, and that there are no spaces and no final newline.
  write_session_marker(dir / "s", "id \"1\"\\/é");
  EXPECT_EQ(read_file(dir / "s/.dravnel-session.json"), R"({"schemaVersion":1,"sessionId":"id \"1\"\\/é"})");
  // The comparison is with the decoded id, not the escaped text, and it is for equality: "id" is a
  // prefix of the stored value and is still refused.
  EXPECT_TRUE(marker_names_session(dir / "s", "id \"1\"\\/é"));
  EXPECT_FALSE(marker_names_session(dir / "s", "id"));

  // A marker swapped for a link is neither written through nor believed.
  dir.write("target.txt", "keep");
  fs::create_directories(dir / "l");
  fs::create_symlink(dir / "target.txt", dir / "l/.dravnel-session.json");
  // The link's target already exists, so a write that followed the link would replace "keep"; the
  // unchanged text is the evidence that it did not.
  write_session_marker(dir / "l", "x");
  EXPECT_EQ(read_file(dir / "target.txt"), "keep");
  EXPECT_FALSE(marker_names_session(dir / "l", "x"));

  // This is valid JSON naming the right conversation, so size is the only ground for refusal. The
  // padding takes 4096 bytes and the text around it 26, which makes 4122.
  dir.write("big/.dravnel-session.json", R"({"sessionId":"x","pad":")" + std::string(4096, 'a') + "\"}");
  EXPECT_FALSE(marker_names_session(dir / "big", "x")) << "more than 4096 bytes";
  dir.write("array/.dravnel-session.json", R"(["x"])");
  EXPECT_FALSE(marker_names_session(dir / "array", "x"));
}

TEST(SessionDirectories, UnderASessionRootComparesResolvedComponents) {
  TempDir dir;
  const auto roots = roots_in(dir);
  fs::create_directories(roots.managed / "session-1-2");
  fs::create_directories(*roots.legacy / "old");
  fs::create_directories(dir / "home/Dravnel/workspace/session-directories-2");
  // The link itself lies outside both roots, so a path through it counts as inside only after the
  // link is resolved.
  fs::create_symlink(roots.managed, dir / "shortcut");
  struct Case {
    const char* behaviour;
    fs::path path;
    bool under;
  };
  // A plain text prefix test would accept "session-directories-2" as lying under
  // "session-directories"; comparing whole components does not. The "gone" case needs resolution
  // to cope with a last component that does not exist.
  const Case cases[] = {
      {"the managed root itself", roots.managed, true},
      {"a folder below it", roots.managed / "session-1-2", true},
      {"a missing folder below it", roots.managed / "gone", true},
      {"reached through a link", dir / "shortcut/session-1-2", true},
      {"below the legacy root", *roots.legacy / "old", true},
      {"a sibling whose name starts with the root's", dir / "home/Dravnel/workspace/session-directories-2", false},
      {"the folder above the root", dir / "home/Dravnel/workspace", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_under_session_root(roots, c.path), c.under) << c.behaviour;
}

TEST(SessionDirectories, BoundWorkspaceIsTheUsersOwnFolder) {
  TempDir dir;
  const auto roots = roots_in(dir);
  fs::create_directories(dir / "work/session-1-2");
  fs::create_directories(dir / "work/notes");
  // An ordinary folder comes back unchanged. The next two give nothing for different reasons:
  // "session-1-2" is refused for its own name although it sits in the user's folder, and "x" for
  // lying under the managed root although its name is ordinary.
  EXPECT_EQ(bound_workspace_directory(roots, (dir / "work").string()), (dir / "work").string());
  EXPECT_EQ(bound_workspace_directory(roots, (dir / "work/session-1-2").string()), std::nullopt);
  EXPECT_EQ(bound_workspace_directory(roots, (roots.managed / "x").string()), std::nullopt);
  EXPECT_EQ(bound_workspace_directory(roots, (dir / "missing").string()), (dir / "missing").string())
      << "a missing folder is still the user's";
}

TEST(SessionDirectories, RootsBesideTheTitleStore) {
  // The legacy root is the folder "session-directories" next to the metadata file. The second
  // path, which is relative, yields no legacy root at all.
  EXPECT_EQ(session_roots("/h/m", "/h/.local/share/Dravnel/session-metadata.json").legacy,
            fs::path("/h/.local/share/Dravnel/session-directories"));
  EXPECT_EQ(session_roots("/h/m", "Application Support/Dravnel/session-metadata.json").legacy, std::nullopt);
}

// SipHash-1-3 with keys 0 as OpenSSL computes it (its 8-byte output is little-endian).
std::uint64_t openssl_siphash13(std::string_view bytes) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  unsigned char key[16] = {};
  // OpenSSL's own defaults are 2 and 4 rounds with a 16-byte result, so the rounds and the size
  // all have to be set. The parameter array stores pointers to these locals, which must stay alive
  // until EVP_MAC_init has read them.
  unsigned int c_rounds = 1, d_rounds = 3;
  std::size_t size = 8;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
                         OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  EXPECT_EQ(EVP_MAC_init(ctx, key, sizeof key, params), 1);
  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  unsigned char out[8];
  std::size_t written = 0;
  EVP_MAC_final(ctx, out, &written, sizeof out);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  std::uint64_t value = 0;
  // Goes from the last byte to the first, so out[0] ends up lowest: bytes 01 02 followed by six
  // zeros give 0x0201. The result does not depend on the machine's byte order.
  for (int i = 7; i >= 0; --i) value = (value << 8) | out[i];
  return value;
}

TEST(SessionDirectories, LegacyNamesUseSipHash13AsOpenSslComputesIt) {
  // SipHash consumes 8-byte words and puts the length into the last one, so lengths 0, 7, 8 and 9
  // cover the edges of a word. The last key is UTF-8 with every byte above 0x7f, which would
  // expose sign extension of char.
  const std::string keys[] = {"", "a", "1234567", "12345678", "123456789",
                              "/home/u/.dravnel/.vestomar/sessions/2025/01/02/rollout-x.jsonl",
                              "legacy-session", "会话"};
  for (const auto& key : keys) {
    EXPECT_EQ(siphash13(key), openssl_siphash13(key)) << key;
    // Sixteen hex digits and the terminator are the most that can be written. "%llx" pads nothing,
    // so a hash with leading zeros gives a shorter name.
    char expected[32];
    std::snprintf(expected, sizeof expected, "%llx",
                  static_cast<unsigned long long>(openssl_siphash13(key + std::string("\xff"))));
    // The name's hash covers the key followed by one 0xff byte, so it differs from siphash13(key)
    // checked above. Changing either the extra byte or the hex form would lose the folders already
    // named this way.
    EXPECT_EQ(legacy_key_hash(key), expected) << key;
  }
}

TEST(SessionDirectories, LegacyDirectoryIsCreatedOnceAndKeptPerKey) {
  TempDir dir;
  const auto roots = roots_in(dir);
  auto first = legacy_session_directory(roots, "/r.jsonl");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (roots.managed / ("legacy-session-" + legacy_key_hash("/r.jsonl"))).string());
  EXPECT_TRUE(fs::is_directory(*first));
  // An existing folder is the expected answer here, unlike in prepare_session_directory, where it
  // means the name is taken. The name depends on the key alone, so the same key leads back to the
  // same folder.
  EXPECT_EQ(legacy_session_directory(roots, "/r.jsonl"), first);
  EXPECT_NE(legacy_session_directory(roots, "/other.jsonl"), first);

  // A regular file stands where a parent of the root would have to be, so the root itself cannot
  // be created and its own message is expected.
  dir.write("blocked", "");
  EXPECT_TRUE(legacy_session_directory({dir / "blocked/root", std::nullopt}, "k")
                  .error()
                  .starts_with("Failed to create session directory root: "));
  // Here the root exists and only the last name is occupied, by a file. Being present is not
  // enough for reuse: it has to be a folder, and the message is the one for the second step.
  dir.write("root/legacy-session-" + legacy_key_hash("k"), "a file in the way");
  EXPECT_TRUE(legacy_session_directory({dir / "root", std::nullopt}, "k")
                  .error()
                  .starts_with("Failed to create legacy session directory: "));
}

}  // namespace
}  // namespace dravnel::conversations
