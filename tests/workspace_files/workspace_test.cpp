/*
 * Runs the workspace listing, reading, status, image and folder-opening functions on real files in
 * temporary folders and compares what they return, failures included. Rows that carry a name pass
 * it to SCOPED_TRACE, so a failed check tells which row it came from. Where a result can fail,
 * success is checked before the value or the error is compared, since a result holds one or the
 * other. The fixtures own their temporary folders and are built anew inside each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/memory/recording_opener.h"
#include "support/file_tree.h"
#include "utils/base64.h"
#include "utils/os_error.h"
#include "workspace_files/directory_listing.h"
#include "workspace_files/file_reading.h"
#include "workspace_files/image_data_url.h"
#include "workspace_files/open_workspace.h"
#include "workspace_files/workspace_access.h"
#include "workspace_files/workspace_status.h"

namespace dravnel::workspace_files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::make_dir;
using testing::make_link;

struct Shown {
  std::string name;
  std::string path;
  bool directory;
  bool ignored;
  bool operator==(const Shown&) const = default;
};

std::vector<Shown> shown(const std::vector<DirectoryEntry>& entries) {
  std::vector<Shown> out;
  for (const auto& e : entries) out.push_back({e.name, e.path, e.is_directory, e.ignored});
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Shown.
// Without it a failed comparison would print raw bytes instead of the entries.
void PrintTo(const Shown& s, std::ostream* os) {
  *os << "{" << s.name << ", " << s.path << ", " << (s.directory ? "dir" : "file") << ", "
      << (s.ignored ? "ignored" : "shown") << "}";
}

struct Workspace {
  TempDir root;
  // Declared after root because members are initialised in declaration order and this one needs
  // the temporary folder to exist; the constructor body then fills it.
  fs::path dir = make_dir(root / "ws");
  Workspace() {
    root.write("ws/b.txt", "b");
    root.write("ws/A.txt", "a");
    root.write("ws/src/main.rs", "fn main() {}");
    make_dir(dir / ".git");
    make_dir(dir / "node_modules");
    root.write("ws/.env.local", "K=V");
    make_dir(dir / "Build");
  }
};

// Folders come before files, and inside either group names compare by byte value: '.' (0x2E)
// before 'B' (0x42) before 'n' (0x6E), and 'A' (0x41) before 'b' (0x62). Ignored entries are still
// listed, with their flag set.
TEST(DirectoryList, SortsFoldersFirstThenNamesAsBytes) {
  Workspace ws;
  auto listed = directory_file_list(ws.dir.string(), std::nullopt);
  ASSERT_TRUE(listed) << listed.error();
  const std::vector<Shown> want = {
      {".git", ".git", true, true},
      {"Build", "Build", true, false},
      {"node_modules", "node_modules", true, true},
      {"src", "src", true, false},
      {".env.local", ".env.local", false, true},
      {"A.txt", "A.txt", false, false},
      {"b.txt", "b.txt", false, false},
  };
  EXPECT_EQ(shown(*listed), want);
}

TEST(DirectoryList, ListsTheLevelThePathNames) {
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::vector<std::string> want_paths;
  };
  // U+3000 is the ideographic space, so the blank row needs trimming that knows Unicode whitespace
  // and not just ASCII. The src rows expect src/main.rs, not main.rs, because entry paths start at
  // the workspace root even when a lower level is listed.
  const std::vector<Case> cases = {
      {"absent path lists the workspace", std::nullopt, {".git", "Build", "node_modules", "src", ".env.local", "A.txt", "b.txt"}},
      {"blank path lists the workspace", " \t\u3000", {".git", "Build", "node_modules", "src", ".env.local", "A.txt", "b.txt"}},
      {"a subfolder keeps paths from the workspace", "src", {"src/main.rs"}},
      {"blanks around the path and . parts", "  ./src/  ", {"src/main.rs"}},
      {"a missing target lists nothing", "nothing-here", {}},
  };
  Workspace ws;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> path;
    if (c.path) path = *c.path;
    auto listed = directory_file_list("  " + ws.dir.string() + " ", path);
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> paths;
    for (const auto& e : *listed) paths.push_back(e.path);
    EXPECT_EQ(paths, c.want_paths);
  }
  auto file = directory_file_list(ws.dir.string(), "A.txt");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), kNotADirectory);
}

TEST(DirectoryList, ReportsLinksAndNamesThatAreNotUtf8) {
  Workspace ws;
  make_link(ws.dir / "src", ws.dir / "src-link");
  make_link(ws.dir / "gone", ws.dir / "broken");
  // The literal is split because a hex escape takes in as many hex digits as follow it: unsplit,
  // the b, a and d of bad would join \xff. The byte 0xFF can't occur in valid UTF-8.
  ws.root.write("ws/\xff" "bad.txt", "x");
  auto listed = directory_file_list(ws.dir.string(), std::nullopt);
  ASSERT_TRUE(listed) << listed.error();
  const auto find = [&](std::string_view path) {
    return *std::find_if(listed->begin(), listed->end(), [&](const auto& e) { return e.path == path; });
  };
  EXPECT_TRUE(find("src-link").is_directory);
  EXPECT_TRUE(find("src-link").is_symlink);
  EXPECT_FALSE(find("src").is_symlink);
  EXPECT_FALSE(find("broken").is_directory);
  // The invalid byte becomes U+FFFD in the path, while the name is left empty.
  const auto bad = find("\uFFFDbad.txt");
  EXPECT_EQ(bad.name, "");
  EXPECT_FALSE(bad.ignored);
  EXPECT_EQ(dump_compact(to_json(find("src-link"))),
            R"({"name":"src-link","path":"src-link","type":"directory","ignored":false,"isSymlink":true})");
}

// Listing and reading stay inside the workspace whatever the path or the links say.
TEST(WorkspaceConfinement, RefusesTargetsOutsideTheWorkspace) {
  struct Case {
    const char* name;
    std::string path;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"absolute", "/etc", false},
      {"climbing", "../outside", false},
      {"climbing after a folder", "src/../../outside", false},
      {"a link to an outside folder", "out-dir", false},
      {"a link to an outside file", "out-file", false},
      {"a link to an inside folder", "in-dir", true},
      {"a link to an inside file", "in-file", true},
      {"an absolute link to an inside file", "abs-in-file", true},
      {"a folder link on the way out", "out-dir/secret.txt", false},
  };
  Workspace ws;
  // Lies beside ws in the same temporary root, so ../outside names a folder that exists and a
  // refusal can't be put down to a missing target.
  const fs::path outside = make_dir(ws.root / "outside");
  ws.root.write("outside/secret.txt", "secret");
  make_link("../outside", ws.dir / "out-dir");
  make_link(outside / "secret.txt", ws.dir / "out-file");
  make_link("src", ws.dir / "in-dir");
  make_link("src/main.rs", ws.dir / "in-file");
  make_link(ws.dir / "A.txt", ws.dir / "abs-in-file");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto listed = directory_file_list(ws.dir.string(), c.path);
    auto read = directory_file_read(ws.dir.string(), c.path);
    if (c.allowed) {
      // An allowed target is a folder or a file, so one of the two calls may fail on its kind, but
      // not with kOutsideWorkspace. For in-file, listing gives kNotADirectory and reading
      // succeeds.
      EXPECT_TRUE(listed || listed.error() == kNotADirectory) << listed.error();
      EXPECT_TRUE(read || read.error() == kNotAFile) << read.error();
    } else {
      ASSERT_FALSE(listed);
      EXPECT_EQ(listed.error(), kOutsideWorkspace);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), kOutsideWorkspace);
    }
  }
  // The explicit length of 14 (5 for A.txt, 1 for the NUL, 8 for the rest) keeps the string from
  // ending at the NUL. A C-style call would see just A.txt, so the path has to be refused as a
  // whole.
  auto nul = directory_file_read(ws.dir.string(), std::string("A.txt\0/../../x", 14));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "path contains a NUL byte");
}

TEST(DirectoryRead, AnswersTextOrBinary) {
  struct Case {
    const char* name;
    std::string path;
    Result<FileContent> want;
  };
  Workspace ws;
  ws.root.write("ws/doc.md", "# Überschrift\n");
  // The length of 16 is given because the data holds NUL bytes: 8 bytes of PNG signature, 4 of
  // chunk length and 4 of chunk type.
  ws.root.write("ws/pic.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  ws.root.write("ws/empty.txt", "");
  // Binary content is answered with a fixed text and the flag set, not with the bytes; an empty
  // file counts as text.
  const std::vector<Case> cases = {
      {"UTF-8 text", "doc.md", FileContent{false, "# Überschrift\n"}},
      {"PNG bytes", "pic.png", FileContent{true, std::string(kBinaryFileContent)}},
      {"empty file", "empty.txt", FileContent{false, ""}},
      {"a folder", "src", fail(std::string(kNotAFile))},
      {"missing", "none.txt", fail(std::string(kFileNotFound))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = directory_file_read(ws.dir.string(), c.path);
    ASSERT_EQ(read.has_value(), c.want.has_value()) << (read ? read->content : read.error());
    if (c.want) {
      EXPECT_EQ(read->binary, c.want->binary);
      EXPECT_EQ(read->content, c.want->content);
    } else {
      EXPECT_EQ(read.error(), c.want.error());
    }
  }
  EXPECT_EQ(dump_compact(to_json(FileContent{false, "hi"})), R"({"type":"text","content":"hi"})");
}

TEST(DirectoryRead, RefusesFilesOverTheLimit) {
  Workspace ws;
  ws.root.write("ws/at-limit.txt", std::string(16, 'a'));
  ws.root.write("ws/over-limit.txt", std::string(17, 'a'));
  // The limit is inclusive: 16 bytes pass with a limit of 16, and 17 are refused.
  EXPECT_TRUE(directory_file_read(ws.dir.string(), "at-limit.txt", 16));
  auto over = directory_file_read(ws.dir.string(), "over-limit.txt", 16);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kFileTooLarge);
}

TEST(WorkspaceStatus, TellsMissingFromAvailable) {
  TempDir dir;
  const fs::path file = dir.write("a.txt", "x");
  // The link points at itself, so following it can't reach a folder; the status has to be missing,
  // as for an absent path.
  make_link(dir / "loop", dir / "loop");
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"", kWorkspaceMissing},
      {"  ", kWorkspaceMissing},
      {file.string(), kWorkspaceMissing},
      {(dir / "missing").string(), kWorkspaceMissing},
      {(dir / "loop").string(), kWorkspaceMissing},
      {dir.path().string(), kWorkspaceAvailable},
      {" " + dir.path().string() + "\n", kWorkspaceAvailable},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(check_workspace_directory(path), want) << path;
}

TEST(ImageDataUrl, MapsExtensionsAndKeepsTheSizeLimit) {
  TempDir dir;
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  struct Case {
    const char* name;
    std::string file;       // written with `png` unless empty
    std::string argument;   // the filePath given
    Result<std::string> want;  // the MIME type, or the failure
  };
  const auto at = [&](std::string_view name) { return (dir / name).string(); };
  // Types follow the extension, as the written files all hold the same PNG signature: logo.svg is
  // answered as SVG. The dot that starts a hidden name such as .png does not begin an extension.
  // rel.png exists in the temporary folder but is passed as a bare name, and that relative path
  // must be reported as missing.
  const std::vector<Case> cases = {
      {"surrounding blanks are trimmed", "a.png", "  " + at("a.png") + "\t", std::string("image/png")},
      {"upper-case extension", "PHOTO.JPG", at("PHOTO.JPG"), std::string("image/jpeg")},
      {"x-icon", "fav.x-icon", at("fav.x-icon"), std::string("image/x-icon")},
      {"svg", "logo.svg", at("logo.svg"), std::string("image/svg+xml")},
      {"HEIC is not in the table", "live.heic", at("live.heic"), fail(std::string(kImageUnsupported))},
      {"no extension", "picture", at("picture"), fail(std::string(kImageUnsupported))},
      {"a hidden name has no extension", ".png", at(".png"), fail(std::string(kImageUnsupported))},
      {"an empty extension", "pic.", at("pic."), fail(std::string(kImageUnsupported))},
      {"relative path", "rel.png", "rel.png", fail(std::string(kImageMissing))},
      {"missing file", "", at("none.png"), fail(std::string(kImageMissing))},
      {"a folder", "", dir.path().string(), fail(std::string(kImageMissing))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty name writes nothing. The temporary folder is shared by the rows, so none.png must
    // not be a name that an earlier row has written.
    if (!c.file.empty()) dir.write(c.file, png);
    auto url = attachment_image_data_url(c.argument);
    ASSERT_EQ(url.has_value(), c.want.has_value()) << (url ? *url : url.error());
    if (c.want) {
      EXPECT_EQ(*url, "data:" + *c.want + ";base64," + base64_encode(png));
    } else {
      EXPECT_EQ(url.error(), c.want.error());
    }
  }
}

TEST(ImageDataUrl, AcceptsTwentyMebibytesAndNoMore) {
  TempDir dir;
  // Makes a file of the given length without writing data: ftruncate extends it and the gap reads
  // as zero bytes, which keeps the large files cheap.
  const auto sparse = [&](std::string_view name, off_t size) {
    const fs::path file = dir / name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return file.string();
  };
  auto at_limit = attachment_image_data_url(sparse("at.png", off_t(kMaxImageBytes)));
  ASSERT_TRUE(at_limit) << at_limit.error();
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(at_limit->starts_with(prefix));
  auto payload = base64_decode_strict(std::string_view(*at_limit).substr(prefix.size()));
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, std::string(kMaxImageBytes, '\0'));

  auto over = attachment_image_data_url(sparse("over.png", off_t(kMaxImageBytes + 1)));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kImageTooLarge);
}

// home comes first because state is created from its path, and members are destroyed in reverse
// order. Creating the state must succeed, as the result is dereferenced directly.
struct OpenFixture {
  TempDir home;
  std::shared_ptr<vestomar::VestomarState> state = *vestomar::VestomarState::create(home.path());
  platform::RecordingOpener opener;
};

TEST(OpenWorkspaceDirectory, FindsTheConversationsFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> session;
    std::function<void(OpenFixture&)> arrange;
    // A function and not a value, because the expected path depends on the temporary home of the
    // fixture made for that row.
    std::function<Result<fs::path>(const OpenFixture&)> want;
  };
  const auto opened = [](std::string relative) {
    return [relative](const OpenFixture& f) -> Result<fs::path> { return f.home / relative; };
  };
  const auto refused = [](std::string_view text) {
    return [t = std::string(text)](const OpenFixture&) -> Result<fs::path> { return fail(t); };
  };
  // An absent id means the root of the session folders, which must exist already. For an id, the
  // workspace binding comes before the runtime directory: with s1 in both maps, bound is opened
  // and not cwd. An id in neither map is reported as not found, unlike a binding whose folder is
  // gone.
  const std::vector<Case> cases = {
      {"no id, no sessions root yet", std::nullopt, {}, refused(kWorkspaceDirectoryMissing)},
      {"no id opens the sessions root", std::nullopt,
       [](OpenFixture& f) { make_dir(f.state->sessions_root); }, opened("Dravnel/workspace/session-directories")},
      {"the workspace binding wins", "s1",
       [](OpenFixture& f) {
         f.state->workspace_directories->lock()->emplace("s1", make_dir(f.home / "bound").string());
         f.state->runtime_directories->lock()->emplace("s1", make_dir(f.home / "cwd").string());
       },
       opened("bound")},
      {"the working directory otherwise", "s1",
       [](OpenFixture& f) { f.state->runtime_directories->lock()->emplace("s1", make_dir(f.home / "cwd").string()); },
       opened("cwd")},
      {"unknown conversation", "nobody", {}, refused(kWorkspaceSessionNotFound)},
      {"bound to a file", "s1",
       [](OpenFixture& f) { f.state->workspace_directories->lock()->emplace("s1", f.home.write("f.txt", "x").string()); },
       refused(kWorkspaceNotDirectory)},
      {"bound to a folder that is gone", "s1",
       [](OpenFixture& f) { f.state->workspace_directories->lock()->emplace("s1", (f.home / "gone").string()); },
       refused(kWorkspaceDirectoryMissing)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFixture f;
    if (c.arrange) c.arrange(f);
    auto result = open_workspace_directory(*f.state, c.session, f.opener);
    const auto want = c.want(f);
    ASSERT_EQ(result.has_value(), want.has_value()) << (result ? "opened" : result.error());
    if (want) {
      EXPECT_EQ(f.opener.calls(), std::vector<std::string>{"folder:" + want->string()});
    } else {
      EXPECT_EQ(result.error(), want.error());
      EXPECT_TRUE(f.opener.calls().empty());
    }
  }
}

}  // namespace
}  // namespace dravnel::workspace_files
