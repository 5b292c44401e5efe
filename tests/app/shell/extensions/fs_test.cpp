#include "app/shell/extensions/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "utils/unique_fd.h"

#include "extensions_fixture.h"
#include "support/temp_dir.h"

namespace dravnel::app::shell {
namespace {

TEST(FsExtension, ReadsBytesAndTextAndRefusesWhatItCannot) {
  testing::TempDir dir;
  const auto bytes = dir.write("b.bin", std::string("\x00\x01\xfe\xff", 4));
  const auto text = dir.write("t.txt", "héllo");
  Extensions ext;

  auto read = ext.call("plugin:fs|read_file", Json{{"path", bytes.string()}});
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->bytes);
  EXPECT_EQ(*read->bytes, std::string("\x00\x01\xfe\xff", 4));

  auto as_text = ext.call("plugin:fs|read_text_file", Json{{"path", text.string()}});
  ASSERT_TRUE(as_text) << as_text.error();
  EXPECT_EQ(as_text->json, "\"héllo\"");

  auto not_text = ext.call("plugin:fs|read_text_file", Json{{"path", bytes.string()}});
  ASSERT_FALSE(not_text);
  EXPECT_NE(not_text.error().find("stream did not contain valid UTF-8"), std::string::npos);

  auto missing = ext.call("plugin:fs|read_file", Json{{"path", (dir / "nope").string()}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();

  auto stat = ext.call("plugin:fs|stat", Json{{"path", text.string()}});
  ASSERT_TRUE(stat) << stat.error();
  auto parsed = Json::parse(stat->json);
  EXPECT_EQ(parsed["isFile"], true);
  EXPECT_EQ(parsed["size"], 6);
  struct stat st {};
  ASSERT_EQ(::stat(text.c_str(), &st), 0);
  EXPECT_EQ(parsed["ino"], std::uint64_t(st.st_ino));
  EXPECT_EQ(parsed["dev"], std::uint64_t(st.st_dev));

  // A file replaced under the same name (as editors and agents save) is another inode.
  const auto replacement = dir.write("t.new", "héllo");
  ASSERT_EQ(::rename(replacement.c_str(), text.c_str()), 0);
  auto replaced = ext.call("plugin:fs|stat", Json{{"path", text.string()}});
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_NE(Json::parse(replaced->json)["ino"], parsed["ino"]);

  auto no_path = ext.call("plugin:fs|stat");
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error(), "command plugin:fs|stat missing required key path");
}

// Only regular files are read: a device never ends, a FIFO without a writer never answers, and a
// socket is no file at all. Each is refused at once with a text that says why.
TEST(FsExtension, ReadsOnlyRegularFiles) {
  testing::TempDir dir;
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto socket_path = dir / "sock";
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  Extensions ext;

  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"/dev/zero", "is not a regular file (a device)"},
      {"/dev/null", "is not a regular file (a device)"},
      {fifo.string(), "is not a regular file (a FIFO)"},
      {socket_path.string(), "is not a regular file (a socket)"},
      {dir.path().string(), "Is a directory"},
  };
  for (const auto& c : cases) {
    for (const char* cmd : {"plugin:fs|read_file", "plugin:fs|read_text_file"}) {
      auto r = ext.call(cmd, Json{{"path", c.path}});
      ASSERT_FALSE(r) << cmd << " " << c.path;
      EXPECT_NE(r.error().find(c.want), std::string::npos) << cmd << " " << c.path << ": " << r.error();
    }
  }
}

// The size limit holds for what is read, whatever size the file reports: one byte past it is
// refused, and a file at the limit (the largest table the preview shows) is read whole.
TEST(FsExtension, RefusesFilesPastTheReadLimit) {
  static_assert(kMaxFileReadBytes >= 100u * 1024 * 1024);
  testing::TempDir dir;
  const auto at_limit = dir.write("at.bin", "");
  const auto past_limit = dir.write("past.bin", "");
  ASSERT_EQ(::truncate(at_limit.c_str(), off_t(kMaxFileReadBytes)), 0);
  ASSERT_EQ(::truncate(past_limit.c_str(), off_t(kMaxFileReadBytes) + 1), 0);
  Extensions ext;

  auto ok = ext.call("plugin:fs|read_file", Json{{"path", at_limit.string()}});
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_TRUE(ok->bytes);
  EXPECT_EQ(ok->bytes->size(), kMaxFileReadBytes);

  for (const char* cmd : {"plugin:fs|read_file", "plugin:fs|read_text_file"}) {
    auto r = ext.call(cmd, Json{{"path", past_limit.string()}});
    ASSERT_FALSE(r) << cmd;
    EXPECT_NE(r.error().find("is larger than the 100 MiB a file read allows"), std::string::npos) << r.error();
  }
}

// A watch id is read as every id reader reads one: -0 is 0 (and stopping an unknown watch is no
// error); a negative number or a text is no id.
TEST(FsExtension, UnwatchReadsTheIdAsEveryIdReaderDoes) {
  Extensions ext;
  struct Case {
    const char* args;
    bool accepted;
  } cases[] = {{R"({"rid":-0})", true}, {R"({"rid":7})", true}, {R"({"rid":-1})", false},
               {R"({"rid":"1"})", false}, {R"({"rid":1.5})", false}};
  for (const auto& c : cases) {
    auto args = parse_json(c.args);
    ASSERT_TRUE(args) << c.args;
    auto result = ext.call("plugin:fs|unwatch", *args);
    EXPECT_EQ(result.has_value(), c.accepted) << c.args;
    if (!c.accepted && !result) {
      EXPECT_EQ(result.error(), "command plugin:fs|unwatch missing required key rid");
    }
  }
}

}  // namespace
}  // namespace dravnel::app::shell
