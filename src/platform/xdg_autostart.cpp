/*
 * Switches start at login on and off by writing, removing and reading back one small desktop entry
 * file. Each of these operations first derives the file's path from the environment and fails
 * without one. enable() escapes the executable's path for the Exec key and swaps the new text into
 * place. is_enabled() builds the Exec value again and compares it with the stored one, so both
 * must keep using the same escaping.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "platform/login_item.h"
#include "utils/os_error.h"

namespace dravnel::platform {
namespace {

std::optional<std::filesystem::path> config_home(const paths::Environment& env) {
  // A relative value is ignored like an empty one, and .config in the home directory is used
  // instead.
  if (auto value = env.get("XDG_CONFIG_HOME"); value && !value->empty() && value->front() == '/')
    return std::filesystem::path(*value);
  auto home = paths::home_dir(env);
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The keys of the [Desktop Entry] group; later groups are not read.
std::optional<std::string> entry_key(std::string_view text, std::string_view key) {
  bool in_entry = false;
  std::optional<std::string> found;
  std::istringstream in{std::string(text)};
  for (std::string raw; std::getline(in, raw);) {
    auto line = trim(raw);
    if (line.starts_with('[')) {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != key) continue;
    // A repeated key overwrites the earlier find, so the last one counts. Only the first `=`
    // splits the line: `Exec=a=b` gives `a=b`. The copy is needed because `line` points into
    // `raw`, which the next getline overwrites.
    found = std::string(trim(line.substr(eq + 1)));
  }
  return found;
}

Status write_atomically(const std::filesystem::path& target, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return fail(ec.message());
  auto temp = target;
  // The temporary file sits beside the target, so the rename stays within one directory and
  // replaces the old entry in one step.
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_os_error_text());
  std::size_t done = 0;
  while (done < text.size()) {
    auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // Taken first, because close and unlink may change errno.
      auto error = last_os_error_text();
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(error);
    }
    done += std::size_t(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    auto error = last_os_error_text();
    ::unlink(temp.c_str());
    return fail(error);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto error = last_os_error_text();
    ::unlink(temp.c_str());
    return fail(error);
  }
  return ok();
}

}  // namespace

Result<std::filesystem::path> current_executable(const paths::Environment& env) {
  // Inside an AppImage /proc/self/exe points into a mount that goes away when the program ends, so
  // the image file itself must be started.
  if (auto image = env.get("APPIMAGE"); image && !image->empty() && image->front() == '/')
    return std::filesystem::path(*image);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("Could not determine the application's path: {}", ec.message()));
  return exe;
}

Result<std::string> desktop_exec_value(const std::filesystem::path& program) {
  std::string quoted = "\"";
  for (char c : program.native()) {
    // Where char is signed, bytes from 0x80 up, as in UTF-8 names, would be negative and pass for
    // control characters without the cast.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return fail("The application's path cannot be written to an autostart entry");
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  // Runs over the quoted text, so the backslashes just added are doubled too: `/a$b%` becomes
  // `"/a\$b%"`, then `"/a\\$b%%"`.
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else value += c;
  }
  return value;
}

XdgAutostart::XdgAutostart(paths::Environment env,
                           std::function<Result<std::filesystem::path>()> executable)
    : env_(std::move(env)), executable_(std::move(executable)) {
  // Copies env_ because the parameter was moved from above. Holding a copy instead of `this` keeps
  // the callback valid when the object is copied or moved.
  if (!executable_) executable_ = [env = env_] { return current_executable(env); };
}

std::optional<std::filesystem::path> XdgAutostart::entry_path() const {
  auto base = config_home(env_);
  if (!base) return std::nullopt;
  return *base / "autostart" / kAutostartFileName;
}

Result<std::string> XdgAutostart::entry_text() const {
  auto program = TRY(executable_());
  auto exec = TRY(desktop_exec_value(program));
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=Dravnel\nExec={}\nX-GNOME-Autostart-enabled=true\n",
      exec);
}

Status XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return fail("Could not determine the autostart folder");
  auto text = TRY(entry_text());
  if (auto st = write_atomically(*path, text); !st)
    return fail(fmt::format("Failed to write the autostart entry: {}", st.error()));
  return ok();
}

Status XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return fail("Could not determine the autostart folder");
  std::error_code ec;
  // remove reports a missing file by its return value, not through `ec`, so that case ends in
  // ok().
  std::filesystem::remove(*path, ec);
  if (ec) return fail(fmt::format("Failed to remove the autostart entry: {}", ec.message()));
  return ok();
}

Result<bool> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return fail("Could not determine the autostart folder");
  std::ifstream in(*path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  // An absent key gives nullopt, which equals neither text, so these two keys matter only when
  // present.
  if (entry_key(text, "Hidden") == "true") return false;
  if (entry_key(text, "X-GNOME-Autostart-enabled") == "false") return false;
  auto program = executable_();
  if (!program) return false;
  auto exec = desktop_exec_value(*program);
  return exec && entry_key(text, "Exec") == *exec;
}

}  // namespace dravnel::platform
