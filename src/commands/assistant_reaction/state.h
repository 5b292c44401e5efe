#pragma once
// The reaction store: the path of "assistant-reactions.json" and its own lock.
#include <filesystem>
#include <memory>
#include <mutex>

namespace dravnel::commands::assistant_reaction {

struct AssistantReactionState {
  std::filesystem::path file;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

}  // namespace dravnel::commands::assistant_reaction
