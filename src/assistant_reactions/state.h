#pragma once
// The reaction store: the path of "assistant-reactions.json" and its own lock, held by each
// change from the read to the end of the write.
#include <filesystem>
#include <memory>
#include <mutex>

namespace dravnel::assistant_reactions {

struct AssistantReactionState {
  std::filesystem::path file;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

}  // namespace dravnel::assistant_reactions
