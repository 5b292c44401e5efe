#pragma once
// The conversation-title store: the path of "session-metadata.json" and the lock that guards
// every read-modify-write of it.
#include <filesystem>
#include <memory>
#include <mutex>

namespace dravnel::commands::session_title {

struct SessionTitleState {
  std::filesystem::path file;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

}  // namespace dravnel::commands::session_title
