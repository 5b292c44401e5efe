/*
 * Turns each request into one text, a kind, a colon and the target, and appends it to a list under
 * a mutex. Nothing is opened and every request reports success, so a test judges the caller by the
 * order and wording of calls().
 */
#pragma once
// An Opener that records what it was asked to open, for tests.
#include <mutex>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace dravnel::platform {

class RecordingOpener final : public Opener {
 public:
  Status open_url(std::string_view url) override { return record("url", std::string(url)); }
  Status open_path(const std::filesystem::path& path, std::string_view with) override {
    // open_path("/a.txt", "editor") gives "path:/a.txt with editor"; with an empty `with` it is
    // "path:/a.txt".
    return record("path", path.string() + (with.empty() ? "" : " with " + std::string(with)));
  }
  Status reveal(const std::filesystem::path& path) override { return record("reveal", path.string()); }
  Status show_folder(const std::filesystem::path& dir) override { return record("folder", dir.string()); }
  Status open_with_chooser(const std::filesystem::path& path) override {
    return record("choose", path.string());
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  Status record(std::string_view kind, std::string what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(kind) + ":" + what);
    return ok();
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace dravnel::platform
