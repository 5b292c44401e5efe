#pragma once
// The conversation-title store: the path of "session-metadata.json" and the lock that guards
// every read-modify-write of it (held from the read until the rename has finished, and never
// together with another lock).
#include <filesystem>
#include <memory>
#include <mutex>

namespace dravnel::session_titles {

struct SessionTitleState {
  std::filesystem::path file;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

}  // namespace dravnel::session_titles
