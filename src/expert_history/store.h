#pragma once
// The per-conversation expert histories under one root, with one lock that serialises history
// reads and writes.
#include <filesystem>
#include <mutex>
#include <utility>

namespace dravnel::expert_history {

class ExpertHistoryStore {
 public:
  explicit ExpertHistoryStore(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }
  std::mutex& lock() { return mutex_; }

 private:
  std::filesystem::path root_;
  std::mutex mutex_;
};

}  // namespace dravnel::expert_history
