/*
 * Answers application lookups from values a test puts in beforehand, without touching a real
 * desktop. Names, icons and installed ids come from a map keyed by path, while one handler list
 * serves every file asked about. Lookups of names, icons and handlers also leave a trace, two
 * counters and a list of files, that the test reads back afterwards. One mutex guards all of it,
 * so lookups may run on other threads than the test.
 */
#pragma once
// DesktopApplications from a table, counting the calls that cost time on a real desktop.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop_applications.h"

namespace dravnel::platform {

class MemoryDesktopApplications final : public DesktopApplications {
 public:
  struct Entry {
    std::optional<std::string> id;    // installed under this id; nullopt: not installed
    std::optional<std::string> name;
    std::optional<std::string> icon;  // PNG bytes
  };

  // Setting a path again replaces its whole entry, including fields the new one leaves empty.
  void set_entry(const std::filesystem::path& path, Entry entry) {
    std::lock_guard lock(mutex_);
    entries_[path] = std::move(entry);
  }
  void set_handlers(Handlers handlers) {
    std::lock_guard lock(mutex_);
    handlers_ = std::move(handlers);
  }

  Handlers applications_for(const std::filesystem::path& file) override {
    std::lock_guard lock(mutex_);
    asked_files_.push_back(file);
    return handlers_;
  }
  std::optional<std::string> display_name(const std::filesystem::path& entry) override {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so a path without an entry counts too.
    ++name_calls_;
    auto it = entries_.find(entry);
    return it == entries_.end() ? std::nullopt : it->second.name;
  }
  std::optional<std::string> icon_png(const std::filesystem::path& entry, int) override {
    std::lock_guard lock(mutex_);
    ++icon_calls_;
    auto it = entries_.find(entry);
    return it == entries_.end() ? std::nullopt : it->second.icon;
  }
  // Unlike names and icons, these lookups are not counted.
  std::optional<std::string> installed_id(const std::filesystem::path& entry) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(entry);
    return it == entries_.end() ? std::nullopt : it->second.id;
  }

  int name_calls() const {
    std::lock_guard lock(mutex_);
    return name_calls_;
  }
  int icon_calls() const {
    std::lock_guard lock(mutex_);
    return icon_calls_;
  }
  std::vector<std::filesystem::path> asked_files() const {
    std::lock_guard lock(mutex_);
    return asked_files_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, Entry> entries_;
  Handlers handlers_;
  std::vector<std::filesystem::path> asked_files_;
  int name_calls_ = 0;
  int icon_calls_ = 0;
};

}  // namespace dravnel::platform
