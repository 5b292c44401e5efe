#include "app/shell/extensions/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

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

}  // namespace
}  // namespace dravnel::app::shell
