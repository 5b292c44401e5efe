/*
 * Reads and edits the agent's configuration file as text, one setting at a time. Readers load the
 * whole file under a process-wide mutex and pick the value out after releasing it; a file that
 * cannot be read gives nullopt, with no error text. Writers hold the same mutex across creating a
 * missing file, reading, editing and rewriting in place, so that edits within this process do not
 * overwrite one another.
 */
#include "dravnel_config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "dravnel_config/config_lines.h"
#include "utils/os_error.h"
#include "utils/unique_fd.h"
#include "utils/paths.h"
#include "utils/text.h"

namespace dravnel::dravnel_config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAutoStartLine = "auto_start = ";
constexpr std::string_view kQuickWakeShortcutLine = "quick_wake_shortcut = ";

// Every read-modify-write of the file in this process runs under this lock.
std::mutex& config_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<std::string> read_text(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(last_os_error_text());
  auto text = TRY(read_all(fd.get()));
  // Refusing other encodings here makes a writer stop before its edit, which leaves the file as it
  // was.
  if (!is_valid_utf8(text)) return fail(std::string(kInvalidUtf8));
  return text;
}

// Writes `text` over the file in place. The mode is set to 0600 before any byte is written, so a
// file that an older version or the user left readable by others stops being so.
Status rewrite_private(const fs::path& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kConfigFileMode));
  if (!fd.valid()) return fail(last_os_error_text());
  // The mode passed to open counts only when open creates the file; for one that already exists,
  // this call is what sets it.
  if (::fchmod(fd.get(), kConfigFileMode) != 0) return fail(last_os_error_text());
  return write_all(fd.get(), text);
}

// The caller must already hold config_mutex(); read_config is the variant that takes it.
std::optional<std::string> read_config_locked(const Home& home) {
  auto path = config_path(home);
  if (!path) return std::nullopt;
  auto text = read_text(*path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> read_config(const Home& home) {
  std::lock_guard lock(config_mutex());
  return read_config_locked(home);
}

// Gives true when it created the file and false when one was already there. The caller must hold
// config_mutex().
Result<bool> write_default_config_locked(const Home& home) {
  auto dir = vestomar_home_dir(home);
  if (!dir) return fail(std::string(kNoHomeDirectory));
  fs::path path = *dir / kConfigFileName;
  std::error_code ec;
  // status follows links, so a link to an existing file counts as present. A dangling link does
  // not, and the exclusive open below then fails on it.
  if (fs::exists(fs::status(path, ec))) return false;
  // Only a missing directory is created with mode 0700; an existing one keeps the mode it has.
  if (!fs::exists(fs::status(*dir, ec))) {
    // The agent home keeps the model key and the conversations: private to the user.
    ec = paths::create_private_dirs(*dir, 0700);
    if (ec) return fail(fmt::format(kCreateConfigDirFailed, error_code_text(ec)));
  }
  // O_EXCL: never follow a link left at the path into a file elsewhere.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kConfigFileMode));
  if (!fd.valid()) return fail(fmt::format(kWriteDefaultConfigFailed, last_os_error_text()));
  (void)::fchmod(fd.get(), kConfigFileMode);
  if (auto written = write_all(fd.get(), kDefaultConfigText); !written) {
    return fail(fmt::format(kWriteDefaultConfigFailed, written.error()));
  }
  return true;
}

// The shared steps of the writers: make sure the file exists, read it, rewrite it with `edit`.
template <class EditFn>
Status edit_config(const Home& home, EditFn edit) {
  // Held to the end of the edit. Code under it must use the _locked helpers, because std::mutex is
  // not recursive and read_config or write_default_config would lock it again.
  std::lock_guard lock(config_mutex());
  // Only a failure ends the edit here; the false of an already existing file is a normal result
  // and is dropped.
  TRY(write_default_config_locked(home));
  auto path = config_path(home);
  if (!path) return fail(std::string(kNoConfigPath));
  auto text = read_text(*path);
  if (!text) return fail(fmt::format(kReadConfigFailed, text.error()));
  // The new text is complete in memory before rewrite_private opens the file, since that open
  // truncates it.
  std::string updated = edit(*text);
  if (auto written = rewrite_private(*path, updated); !written) {
    return fail(fmt::format(kWriteConfigFailed, written.error()));
  }
  return ok();
}

}  // namespace

std::optional<std::string> configured_model(const Home& home) {
  auto text = read_config(home);
  return text ? configured_model_in(*text) : std::nullopt;
}

std::optional<bool> read_auto_start(const Home& home) {
  auto text = read_config(home);
  return text ? auto_start_in(*text) : std::nullopt;
}

std::optional<std::string> read_quick_wake_shortcut(const Home& home) {
  auto text = read_config(home);
  return text ? quick_wake_shortcut_in(*text) : std::nullopt;
}

std::optional<std::string> read_experimental_bearer_token(const Home& home) {
  auto text = read_config(home);
  return text ? bearer_token_in(*text) : std::nullopt;
}

Result<bool> write_default_config(const Home& home) {
  std::lock_guard lock(config_mutex());
  return write_default_config_locked(home);
}

Status write_auto_start(bool enabled, const Home& home) {
  // For enabled = true the line is `auto_start = true`. The lambda may capture it by reference
  // because edit_config calls the lambda before returning.
  std::string line = fmt::format("{}{}", kAutoStartLine, enabled ? "true" : "false");
  return edit_config(home, [&](std::string_view text) {
    return set_setting_line(text, "auto_start", line);
  });
}

Status write_quick_wake_shortcut(std::string_view shortcut, const Home& home) {
  // Unlike the fixed words true and false, the shortcut is free text, so it goes through
  // toml_basic_string first.
  std::string line = fmt::format("{}{}", kQuickWakeShortcutLine, toml_basic_string(shortcut));
  return edit_config(home, [&](std::string_view text) {
    return set_setting_line(text, "quick_wake_shortcut", line);
  });
}

Status write_api_key_to_config(std::string_view token, const Home& home) {
  return edit_config(home, [&](std::string_view text) { return set_bearer_token_lines(text, token); });
}

// Repeats the steps of edit_config because this edit can turn out to be unnecessary, and then the
// file must not be rewritten. True means the model line was rewritten; creating the default file
// alone does not count.
Result<bool> force_default_model(const Home& home) {
  std::lock_guard lock(config_mutex());
  TRY(write_default_config_locked(home));
  auto path = config_path(home);
  if (!path) return fail(std::string(kNoConfigPath));
  std::error_code ec;
  // The file was there or just created a moment ago, but another process does not share the mutex
  // and may have removed it; that gives false, not an error.
  if (!fs::exists(fs::status(*path, ec))) return false;
  auto text = read_text(*path);
  if (!text) return fail(fmt::format(kReadConfigFailed, text.error()));
  auto updated = force_model_line(*text, fmt::format("model = \"{}\"", kDefaultModel));
  // No value from force_model_line means there is nothing to write, so the file stays untouched.
  if (!updated) return false;
  if (auto written = rewrite_private(*path, *updated); !written) {
    return fail(fmt::format(kWriteConfigFailed, written.error()));
  }
  return true;
}

}  // namespace dravnel::dravnel_config
