/*
 * Runs the file commands by name with JSON arguments and compares each answer, as compact JSON
 * text, with the one expected. One table drives everything: a case gives a command, a function
 * that builds its arguments and often puts files in place first, and a function that gives the
 * wanted text. Successes and errors go through the same comparison, an error being written with
 * "error: " in front. Each case has its own fixture, so nothing carries over from one to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file_command_fixture.h"
#include "support/file_tree.h"
#include "utils/base64.h"
#include "workspace_files/open_workspace.h"

namespace dravnel::workspace_files {
namespace {

namespace fs = std::filesystem;
using testing::CommandFixture;

// Each command reads its arguments by the page's keys and answers in the page's JSON shape.
TEST(FileCommands, ReadTheirKeysAndAnswerThePagesShapes) {
  struct Case {
    const char* name;
    std::string command;
    std::function<Json(CommandFixture&)> args;
    // The expected text depends on the fixture's directory, which differs from case to case, so it
    // can only be worked out once the fixture exists.
    std::function<std::string(CommandFixture&)> want;  // the compact JSON, or "error: <text>"
  };
  // Puts the path between quotes without escaping it, which equals the JSON form as long as the
  // path holds no quotation mark, backslash or control character.
  const auto quoted = [](const fs::path& p) { return "\"" + p.string() + "\""; };
  const std::vector<Case> cases = {
      {"staging root", "get_tmp_upload_dir", [](CommandFixture&) { return Json::object(); },
       [&](CommandFixture& f) { return quoted(f.dir / ".dravnel/tmp-uploads"); }},
      {"paste", "upload_save_paste_file",
       [](CommandFixture& f) {
         // The data arrives in base64. The stored file goes into the owner's folder c1, with a
         // number in front of its name and the space in "a b.txt" turned into an underscore.
         return Json{{"directoryPath", (f.dir / "work").string()}, {"fileName", "a b.txt"},
                     {"fileData", base64_encode("pasted")}, {"uploadOwnerId", "c1"}};
       },
       [&](CommandFixture& f) { return quoted(f.dir / "work/.dravnel/attachments/c1/1700000000123_a_b.txt"); }},
      {"paste needs an owner", "upload_save_paste_file",
       [](CommandFixture& f) {
         return Json{{"directoryPath", f.dir.path().string()}, {"fileName", "a"}, {"fileData", ""}};
       },
       [](CommandFixture&) { return std::string("error: command upload_save_paste_file missing required key uploadOwnerId"); }},
      {"promote", "upload_copy_file_to_directory",
       [](CommandFixture& f) {
         // The file is written while the arguments are built, so it is there when the command
         // runs. It keeps its name p.png but moves from the staging folder s to the owner's folder
         // c1 in the workspace.
         return Json{{"directoryPath", (f.dir / "work").string()},
                     {"filePath", f.dir.write(".dravnel/tmp-uploads/.dravnel/attachments/s/p.png", "p").string()},
                     {"uploadOwnerId", "c1"}};
       },
       [&](CommandFixture& f) { return quoted(f.dir / "work/.dravnel/attachments/c1/p.png"); }},
      {"delete without an owner key", "upload_delete_file",
       [](CommandFixture& f) {
         return Json{{"directoryPath", (f.dir / "work").string()},
                     {"filePath", f.dir.write("work/.dravnel/attachments/t.png", "t").string()}};
       },
       [](CommandFixture&) { return std::string("true"); }},
      {"delete with a null owner", "upload_delete_file",
       [](CommandFixture& f) {
         // A null owner is accepted just like a missing key. The file does not exist, and deleting
         // it answers false, not an error.
         return Json{{"directoryPath", (f.dir / "work").string()},
                     {"filePath", (f.dir / "work/.dravnel/attachments/none.png").string()},
                     {"uploadOwnerId", nullptr}};
       },
       [](CommandFixture&) { return std::string("false"); }},
      {"attachment statuses", "check_attachment_paths",
       [](CommandFixture& f) { return Json{{"paths", {f.report.string(), "/nowhere"}}}; },
       [&](CommandFixture& f) {
         // One missing path does not fail the call: each path gets its own status, in the order
         // asked.
         return "[{\"path\":" + quoted(f.report) + ",\"status\":\"available\"},"
                "{\"path\":\"/nowhere\",\"status\":\"missing\"}]";
       }},
      {"statuses need a list", "check_attachment_paths", [](CommandFixture&) { return Json{{"paths", "/x"}}; },
       [](CommandFixture&) {
         return std::string("error: invalid args `paths` for command `check_attachment_paths`: invalid type: string \"/x\", expected a sequence");
       }},
      {"listing without a path", "directory_file_list",
       [](CommandFixture& f) { return Json{{"directory", (f.dir / "work").string()}}; },
       [](CommandFixture&) {
         // Without a path the directory itself is listed, and the paths in the answer are relative
         // to it.
         return std::string(R"([{"name":"report.txt","path":"report.txt","type":"file","ignored":false,"isSymlink":false}])");
       }},
      {"read", "directory_file_read",
       [](CommandFixture& f) { return Json{{"directory", (f.dir / "work").string()}, {"path", "report.txt"}}; },
       [](CommandFixture&) { return std::string(R"({"type":"text","content":"hello"})"); }},
      {"workspace status", "check_workspace_directory",
       [](CommandFixture& f) { return Json{{"path", (f.dir / "work").string()}}; },
       [](CommandFixture&) { return std::string(R"("available")"); }},
      {"picture", "attachment_image_data_url",
       [](CommandFixture& f) { return Json{{"filePath", f.dir.write("a.gif", "GIF89a").string()}}; },
       [](CommandFixture&) { return "\"data:image/gif;base64," + base64_encode("GIF89a") + "\""; }},
      {"open a bound workspace", "open_workspace_directory",
       [](CommandFixture& f) {
         // The command finds the directory through this table in the state, so the session must be
         // bound before the call.
         f.state->workspace_directories->lock()->emplace("s1", (f.dir / "work").string());
         return Json{{"sessionId", "s1"}};
       },
       [](CommandFixture&) { return std::string("null"); }},
      {"no sessions root yet", "open_workspace_directory", [](CommandFixture&) { return Json{{"sessionId", nullptr}}; },
       [](CommandFixture&) { return "error: " + std::string(kWorkspaceDirectoryMissing); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture f;
    // The arguments are built before the command runs, and the expected text is worked out after
    // it, from the same fixture.
    auto answer = f.run(c.command, c.args(f));
    EXPECT_EQ(answer ? dump_compact(*answer) : "error: " + answer.error(), c.want(f));
  }
}

}  // namespace
}  // namespace dravnel::workspace_files
