#pragma once
// The stand-in's files under its home: the configured model, and the rollout files kept like the
// agent's, <home>/.vestomar/sessions/YYYY/MM/DD/rollout-<UTC stamp>-<conversation id>.jsonl,
// so they outlive a restart and can be listed, resumed and deleted.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::agent_sim {

// The first record of a rollout.
struct SessionMeta {
  std::string id;
  std::string cwd;
  std::string timestamp;
  std::optional<std::string> model;
  std::optional<std::string> instructions;
};

struct ListedSession {
  std::filesystem::path path;
  SessionMeta meta;
  std::string preview;  // the first user message, or empty
  std::filesystem::file_time_type modified;
};

class SessionFiles {
 public:
  explicit SessionFiles(std::filesystem::path home);

  const std::filesystem::path& sessions_root() const { return sessions_root_; }
  // `model = "..."` at the top level of <home>/.vestomar/config.toml, else the default model.
  std::string configured_model() const;
  // A new, empty rollout file for conversation `id` (directories 0700, file 0600; an existing
  // file is never reused).
  Result<std::filesystem::path> create_rollout(std::chrono::system_clock::time_point when,
                                               std::string_view id) const;
  // `path` as an absolute path when it names a plain file inside the sessions tree; the stand-in
  // writes and deletes nothing outside its home.
  Result<std::filesystem::path> inside_sessions(std::string_view path) const;
  // The session_meta record at the head of `rollout`.
  Result<SessionMeta> read_meta(const std::filesystem::path& rollout) const;
  // Every rollout of the tree, newest modification first.
  std::vector<ListedSession> list() const;

 private:
  std::filesystem::path home_;
  std::filesystem::path sessions_root_;
};

// Appends one record (compact JSON and a line feed) with one write call.
Status append_record(const std::filesystem::path& rollout, const OrderedJson& record);
// Appends bytes as they are (the two halves of a deliberately cut record).
Status append_bytes(const std::filesystem::path& rollout, std::string_view bytes);

}  // namespace dravnel::agent_sim
