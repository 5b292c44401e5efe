/*
 * Creates, checks, reads and appends to the rollout files under the home directory, which hold one
 * JSON record per line. A rollout starts empty from create_rollout, and the append functions then
 * reopen it by path for each write, so no descriptor is kept between calls. Its first line must be
 * a session_meta record before read_meta or list will accept it. Paths that come from elsewhere
 * can be put through inside_sessions, which resolves them and refuses those outside the tree.
 */
#include "session_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "line_writer.h"
#include "sim_options.h"
#include "sim_text.h"
#include "utils/os_error.h"
#include "utils/paths.h"
#include "utils/text.h"

namespace dravnel::agent_sim {
namespace {

namespace fs = std::filesystem;

bool is_within(const fs::path& inner, const fs::path& root) {
  // Compares whole path components, so /a/sessions2 is not within /a/sessions, as a plain text
  // prefix test would claim. The root itself counts as within. Nothing is resolved here: both
  // paths must already be free of links and dots.
  auto [root_end, inner_it] = std::mismatch(root.begin(), root.end(), inner.begin(), inner.end());
  return root_end == root.end();
}

std::optional<std::string> first_line(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  // An empty file has no first line and gives nullopt, the same as one that cannot be opened.
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// The pointer refers into `object`, so it is valid only while that value lives unchanged. Anything
// but an object, or a member that is not a string, gives nullptr.
const std::string* text_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::string first_user_message(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    auto record = parse_json(line);
    // Lines that do not parse, such as a record cut short, are skipped, so one bad line does not
    // hide a later user message.
    if (!record || !record->is_object()) continue;
    const std::string* type = text_member(*record, "type");
    auto payload = record->find("payload");
    if (!type || *type != "event_msg" || payload == record->end()) continue;
    const std::string* event = text_member(*payload, "type");
    const std::string* message = text_member(*payload, "message");
    if (event && *event == "user_message" && message) return *message;
  }
  return {};
}

}  // namespace

SessionFiles::SessionFiles(fs::path home)
    : home_(std::move(home)), sessions_root_(home_ / ".vestomar" / "sessions") {}

std::string SessionFiles::configured_model() const {
  std::ifstream in(home_ / ".vestomar" / "config.toml");
  std::string line;
  // A missing file yields no lines and so leads to the default model.
  while (std::getline(in, line)) {
    const std::string_view text = trim_unicode(line);
    if (text.starts_with("[")) break;  // only the top-level table names the model
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || trim_unicode(text.substr(0, eq)) != "model") continue;
    std::string_view value = trim_unicode(text.substr(eq + 1));
    // Strips one pair of double quotes, so both model = "abc" and model = abc give abc. An empty
    // value, quoted or not, does not count, and the search goes on to the next line.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) return std::string(value);
  }
  return std::string(kDefaultModel);
}

Result<fs::path> SessionFiles::create_rollout(std::chrono::system_clock::time_point when,
                                              std::string_view id) const {
  const fs::path dir = sessions_root_ / date_path(when);
  if (std::error_code ec = paths::create_private_dirs(dir, 0700)) {
    return fail(fmt::format("Failed to create sessions directory {}: {}", dir.string(),
                            error_code_text(ec)));
  }
  const fs::path file = dir / fmt::format("rollout-{}-{}.jsonl", file_stamp(when), id);
  // O_EXCL makes the open fail if the name is already taken. The descriptor is closed at once,
  // since only the creation matters here and later writes open the file by its path.
  if (!UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)).valid()) {
    return fail(fmt::format("Failed to create rollout {}: {}", file.string(), last_os_error_text()));
  }
  return file;
}

Result<fs::path> SessionFiles::inside_sessions(std::string_view path) const {
  const std::string_view trimmed = trim_unicode(path);
  const auto refuse = [&] {
    return fail(fmt::format("rollout path is outside the agent's sessions directory: {}", trimmed));
  };
  // A NUL would end the path early in the system calls, so the name checked here and the name
  // opened later could differ.
  if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos) return refuse();
  const fs::path candidate(trimmed);
  if (!candidate.is_absolute()) return refuse();
  std::error_code ec;
  // canonical needs an existing directory, so every path is refused until the sessions tree has
  // been created.
  const fs::path root = fs::canonical(sessions_root_, ec);
  if (ec) return refuse();
  // The parent is resolved, the file itself must not be a link.
  const fs::path parent = fs::weakly_canonical(candidate.parent_path(), ec);
  if (ec || !is_within(parent, root)) return refuse();
  const fs::path resolved = parent / candidate.filename();
  const auto status = fs::symlink_status(resolved, ec);
  // symlink_status does not follow links, so a link shows its own type and is refused. A file that
  // does not exist is let through, so callers must expect a missing file.
  if (!ec && status.type() != fs::file_type::regular && status.type() != fs::file_type::not_found) {
    return refuse();
  }
  return resolved;
}

Result<SessionMeta> SessionFiles::read_meta(const fs::path& rollout) const {
  // Each failure below gives this same message, whether the file is missing, its first line is not
  // JSON, or the record has another type or no id. Only the id is required.
  const auto not_found = [&] { return fail(fmt::format("rollout not found: {}", rollout.string())); };
  auto line = first_line(rollout);
  if (!line) return not_found();
  auto record = parse_json(*line);
  if (!record || !record->is_object()) return not_found();
  const std::string* type = text_member(*record, "type");
  auto payload = record->find("payload");
  if (!type || *type != "session_meta" || payload == record->end()) return not_found();
  const std::string* id = text_member(*payload, "id");
  if (!id) return not_found();
  SessionMeta meta;
  meta.id = *id;
  if (const std::string* cwd = text_member(*payload, "cwd")) meta.cwd = *cwd;
  if (const std::string* ts = text_member(*payload, "timestamp")) meta.timestamp = *ts;
  if (const std::string* model = text_member(*payload, "model")) meta.model = *model;
  if (const std::string* text = text_member(*payload, "instructions")) meta.instructions = *text;
  return meta;
}

std::vector<ListedSession> SessionFiles::list() const {
  std::vector<ListedSession> sessions;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(sessions_root_, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto& entry = *it;
    const std::string name = entry.path().filename().string();
    // is_regular_file follows links, so links to regular files have to be excluded by a test of
    // their own.
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec) || !name.starts_with("rollout-") ||
        !name.ends_with(".jsonl")) {
      continue;
    }
    auto meta = read_meta(entry.path());
    // A rollout without a readable first record is left out, which includes one just created and
    // still empty.
    if (!meta) continue;
    ListedSession listed;
    listed.path = entry.path();
    listed.meta = std::move(*meta);
    listed.preview = first_user_message(entry.path());
    listed.modified = fs::last_write_time(entry.path(), ec);
    sessions.push_back(std::move(listed));
  }
  std::sort(sessions.begin(), sessions.end(), [](const ListedSession& a, const ListedSession& b) {
    // Equal modification times fall back to the path in descending order, so the result does not
    // depend on the order in which the directories were read.
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.path > b.path;
  });
  return sessions;
}

Status append_bytes(const fs::path& rollout, std::string_view bytes) {
  // Without O_CREAT a rollout deleted in the meantime gives an error and is not brought back as a
  // file lacking its first record. O_APPEND places each write at the current end of the file.
  UniqueFd fd(::open(rollout.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd.valid()) {
    return fail(fmt::format("Failed to open rollout {}: {}", rollout.string(), last_os_error_text()));
  }
  if (auto written = write_all(fd.get(), bytes); !written) {
    return fail(fmt::format("Failed to write rollout {}: {}", rollout.string(), written.error()));
  }
  return ok();
}

Status append_record(const fs::path& rollout, const OrderedJson& record) {
  std::string line = dump_compact(record);
  // The line feed joins the record before writing, so both go out together.
  line.push_back('\n');
  return append_bytes(rollout, line);
}

}  // namespace dravnel::agent_sim
