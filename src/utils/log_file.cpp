#include "utils/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "utils/os_error.h"
#include "utils/paths.h"
#include "utils/unique_fd.h"

namespace dravnel::log {

namespace {

constexpr unsigned kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr int kMaxRotationCounter = 10'000;

struct OpenedFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens the log for appending without following a link and without blocking on a FIFO someone
// left under the name; an existing file is narrowed to 0600.
Result<OpenedFile> open_log_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                       kFileMode));
  const int fd = file.get();
  if (fd < 0) return fail(fmt::format("Failed to open log file {}: {}", path.string(), last_os_error_text()));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail(fmt::format("Failed to open log file {}: not a regular file", path.string()));
  }
  if ((info.st_mode & 07777) != kFileMode && ::fchmod(fd, kFileMode) != 0) {
    const std::string error = last_os_error_text();
    return fail(fmt::format("Failed to restrict log file {}: {}", path.string(), error));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return OpenedFile{std::move(file), static_cast<std::uint64_t>(info.st_size)};
}

// "dravnel_2024-05-01_12-00-00.log", then "dravnel_2024-05-01_12-00-00_1.log" ... for further
// rotations within the same second.
std::string rotated_name(const std::string& file_name, std::chrono::system_clock::time_point when,
                         int counter) {
  const std::filesystem::path name(file_name);
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  std::string out = fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", name.stem().string(),
                                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                utc.tm_min, utc.tm_sec);
  if (counter > 0) out += fmt::format("_{}", counter);
  return out + name.extension().string();
}

// Renames `from` to `to` unless `to` exists. EEXIST when it does.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: check first (the log directory is ours alone).
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void report(const std::string& text) {
  // The log file is what failed: standard error is the last place left, and a failure to write
  // there has nowhere to be told.
  (void)write_all(STDERR_FILENO, "dravnel: " + text + "\n");
}

}  // namespace

struct FileSink::State {
  FileLogSettings settings;
  std::filesystem::path path;
  std::mutex mutex;
  UniqueFd fd;
  std::uint64_t size = 0;
  bool failing = false;  // a failure was reported; the next success clears it

  void note_failure(const std::string& text) {
    if (!failing) report(text);
    failing = true;
  }

  // Moves the full file aside under a new name and starts an empty one. When the move fails the
  // current file goes on growing; when only the new file fails, the next line tries again.
  void rotate(std::chrono::system_clock::time_point when) {
    int error = 0;
    for (int counter = 0; counter <= kMaxRotationCounter; ++counter) {
      error = rename_no_replace(path, settings.directory / rotated_name(settings.file_name, when, counter));
      if (error != EEXIST) break;
    }
    if (error != 0 && error != ENOENT) {
      note_failure(fmt::format("Failed to rotate log file {}: {}", path.string(), os_error_text(error)));
      return;
    }
    auto opened = open_log_file(path);
    if (!opened) {
      note_failure(opened.error());
      return;
    }
    fd = std::move(opened->fd);
    size = opened->size;
  }
};

FileSink::FileSink(FileLogSettings settings) : state_(std::make_unique<State>()) {
  state_->settings = std::move(settings);
  state_->path = state_->settings.directory / state_->settings.file_name;
}

FileSink::~FileSink() = default;

Result<std::shared_ptr<FileSink>> FileSink::open(FileLogSettings settings) {
  const std::filesystem::path name(settings.file_name);
  if (settings.file_name.empty() || name.has_parent_path() || settings.file_name == "." ||
      settings.file_name == "..") {
    return fail(fmt::format("Invalid log file name \"{}\"", settings.file_name));
  }
  if (settings.directory.empty()) return fail("The log directory is not set");
  if (auto ec = paths::create_private_dirs(settings.directory, kDirectoryMode)) {
    return fail(fmt::format("Failed to create log directory {}: {}", settings.directory.string(),
                            error_code_text(ec)));
  }
  std::shared_ptr<FileSink> sink(new FileSink(std::move(settings)));
  auto opened = TRY(open_log_file(sink->state_->path));
  sink->state_->fd = std::move(opened.fd);
  sink->state_->size = opened.size;
  return sink;
}

void FileSink::write(std::chrono::system_clock::time_point when, Level level,
                     std::string_view target, std::string_view message) {
  std::string line = format_log_line(when, level, target, message);
  line.push_back('\n');
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  // A line never straddles two files; a single line larger than the limit gets a file of its own.
  if (!s.fd.valid() || (s.size > 0 && s.size + line.size() > s.settings.max_file_bytes)) s.rotate(when);
  if (!s.fd.valid()) return;
  if (auto written = write_all(s.fd.get(), line); !written) {
    s.note_failure(fmt::format("Failed to write log file {}: {}", s.path.string(), written.error()));
    return;
  }
  s.size += line.size();
  s.failing = false;
}

const std::filesystem::path& FileSink::path() const { return state_->path; }

}  // namespace dravnel::log
