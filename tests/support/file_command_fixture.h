#pragma once
// The file commands in a registry over a temporary home, the in-memory desktop and a recording
// opener; background work is kept for the test to run.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "commands/files/file_commands.h"
#include "platform/memory/memory_desktop_applications.h"
#include "platform/memory/recording_opener.h"
#include "runtime/clock.h"
#include "support/temp_dir.h"

namespace dravnel::testing {

// The length is given by hand: eight signature bytes and the four of "icon". It has to change with
// the text.
inline const std::string kFakePng("\x89PNG\r\n\x1a\nicon", 12);

struct CommandFixture {
  TempDir dir;
  std::shared_ptr<platform::MemoryDesktopApplications> desktop =
      std::make_shared<platform::MemoryDesktopApplications>();
  std::shared_ptr<platform::RecordingOpener> opener = std::make_shared<platform::RecordingOpener>();
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123)));
  std::shared_ptr<vestomar::VestomarState> state = *vestomar::VestomarState::create(dir.path());
  std::vector<std::function<void()>> background;
  commands::CommandRegistry registry;
  // canonical needs an existing file, so each one is written first.
  std::filesystem::path report = std::filesystem::canonical(dir.write("work/report.txt", "hello"));
  std::filesystem::path viewer = std::filesystem::canonical(dir.write("apps/viewer.desktop", "[Desktop Entry]"));
  std::filesystem::path editor = std::filesystem::canonical(dir.write("apps/editor.DESKTOP", "[Desktop Entry]"));

  CommandFixture() {
    auto cache = std::make_shared<commands::files::ArtifactApplicationCache>();
    cache->icon_dir = std::make_shared<const std::filesystem::path>(dir / "icons");
    desktop->set_entry(viewer, {"viewer.desktop", "Viewer", kFakePng});
    desktop->set_entry(editor, {"editor.DESKTOP", "Editor", kFakePng});
    desktop->set_handlers({{editor}, viewer});
    const std::string home = dir.path().string();
    EXPECT_TRUE(commands::files::register_file_commands(
        registry, {.application_cache = cache,
                   .vestomar = state,
                   .opener = opener,
                   .applications = desktop,
                   .env = {.get = [home](std::string_view name) -> std::optional<std::string> {
                             // Only HOME is answered, so no other variable of the machine running
                             // the test reaches the commands.
                             if (name == "HOME") return home;
                             return std::nullopt;
                           },
                           .passwd_home = [] { return std::optional<std::string>(); }},
                   .clock = clock,
                   .start_background = [this](std::function<void()> work) { background.push_back(std::move(work)); }}));
  }
  commands::CommandResult run(std::string_view name, Json args) {
    const auto* entry = registry.find(name);
    EXPECT_NE(entry, nullptr) << name;
    // EXPECT_NE does not stop the test, so an unknown name returns here before the null entry is
    // used.
    if (!entry) return fail("no command " + std::string(name));
    return entry->handler({std::string(name), std::move(args), "main"});
  }
};

}  // namespace dravnel::testing
