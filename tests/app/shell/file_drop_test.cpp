// Reading the paths of files dragged onto the window from the "text/uri-list" the desktop sends.
#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <vector>

#include "app/shell/file_drop.h"

namespace dravnel::app::shell {
namespace {

TEST(FileDrop, ReadsLocalPathsFromAUriList) {
  // The host name is known only at run time. It lets the table show that a file URI naming this
  // machine is read like one naming localhost, while a different host is refused.
  const std::string host = std::string("file://") + g_get_host_name() + "/srv/report.pdf";
  // Percent escapes are decoded to UTF-8 bytes, with %20 becoming a space. A refused entry is
  // dropped without ending the list: after the one with an escaped NUL, /c is still returned.
  struct Case {
    const char* behaviour;
    std::string list;
    std::vector<std::string> paths;
  } cases[] = {
      {"one file", "file:///home/u/a.txt\r\n", {"/home/u/a.txt"}},
      {"several files, CRLF and LF, no final line break", "file:///a\r\nfile:///b\nfile:///c", {"/a", "/b", "/c"}},
      {"percent escapes and non-ASCII names", "file:///home/u/%E6%8A%A5%E5%91%8A%20v2.docx\r\n", {"/home/u/报告 v2.docx"}},
      {"comments and blank lines are skipped", "# from the file manager\r\n\r\nfile:///a\r\n", {"/a"}},
      {"URIs of other schemes are left out", "https://example.com/x\r\nfile:///a\r\nsmb://srv/share/f\r\n", {"/a"}},
      {"localhost and this machine's own name count", "file://localhost/a\r\n" + host + "\r\n", {"/a", "/srv/report.pdf"}},
      {"a file of another machine is refused", "file://elsewhere.example/etc/passwd\r\n", {}},
      {"an escaped NUL is refused", "file:///a%00b\r\nfile:///c\r\n", {"/c"}},
      {"relative and malformed URIs are refused", "file:a\r\nfile://\r\n/abs/path\r\n", {}},
      {"nothing at all", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.behaviour;
}

TEST(FileDrop, PayloadsCarryPathsAndTheLogicalPosition) {
  EXPECT_EQ(dump_compact(drag_payload({"/a b", "/c"}, 320, 240.5)),
            R"({"paths":["/a b","/c"],"position":{"x":320.0,"y":240.5}})");
  // With false as the last argument the paths key is left out altogether rather than sent as an
  // empty array. Whole coordinates are still written as floating point numbers, so 10 becomes
  // 10.0.
  EXPECT_EQ(dump_compact(drag_payload({}, 10, 20, false)), R"({"position":{"x":10.0,"y":20.0}})");
}

}  // namespace
}  // namespace dravnel::app::shell
