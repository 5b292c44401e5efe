/*
 * Gives the page file metadata, whole-file reads and change notices, each for a path that the
 * scope check has admitted. The stat and read commands do their work directly on the blocking
 * pool. The watch commands check their arguments first and then move to the main thread, where the
 * GIO monitors are created, report and are destroyed. Active watches live in a WatchTable shared
 * by watch and unwatch, and their changes go out through the event sink under a name that contains
 * the watch's id.
 */
#include "app/shell/extensions/fs.h"

#include <gio/gio.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app/shell/extensions/handler.h"
#include "app/shell/main_thread.h"
#include "config/capabilities.h"
#include "utils/os_error.h"
#include "utils/text.h"
#include "utils/unique_fd.h"

namespace dravnel::app::shell {
namespace fs = std::filesystem;
namespace {

// ---- Reading -----------------------------------------------------------------------------------

std::int64_t millis_of(const struct timespec& ts) {
  // Whole milliseconds, with the rest cut off: 12 s and 345678901 ns give 12345.
  return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

BridgeResult stat_path(const fs::path& path) {
  struct stat st {};
  struct stat lst {};
  // lstat looks at the path itself, which is the only way to see that it is a link; stat below
  // follows the link, so the other fields describe its target.
  if (::lstat(path.c_str(), &lst) != 0)
    return fail(fmt::format("failed to get metadata of path {}: {}", path.string(), last_os_error_text()));
  const bool is_link = S_ISLNK(lst.st_mode);
  // A link whose target is gone still gets an answer, from the link's own data: isSymlink is true
  // while isFile and isDirectory are false.
  if (::stat(path.c_str(), &st) != 0) st = lst;
  OrderedJson j;
  j["isFile"] = S_ISREG(st.st_mode);
  j["isDirectory"] = S_ISDIR(st.st_mode);
  j["isSymlink"] = is_link;
  j["size"] = std::uint64_t(st.st_size);
  j["mtime"] = millis_of(st.st_mtim);
  j["atime"] = millis_of(st.st_atim);
  // struct stat carries no birth time on Linux, so the key is present but null.
  j["birthtime"] = nullptr;
  // Looks at the write bits alone, not at whether this process may write: 0444 gives true, while
  // 0644 gives false because the owner's bit is set.
  j["readonly"] = (st.st_mode & 0222) == 0;
  j["mode"] = std::uint32_t(st.st_mode);
  j["uid"] = std::uint32_t(st.st_uid);
  j["gid"] = std::uint32_t(st.st_gid);
  // The file's identity: with size and modification time the page tells a replaced or rewritten
  // file from an untouched one without reading it.
  j["ino"] = std::uint64_t(st.st_ino);
  // Inode numbers are unique only within one device, so the pair is needed to identify a file.
  j["dev"] = std::uint64_t(st.st_dev);
  return BridgeValue::of(j);
}

// Why a file of this type is not read, or "" for a regular file.
std::string_view not_regular_kind(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

// Directories get the system's own EISDIR text; other types that are not regular files get a
// message naming the kind.
Status refuse_unless_regular(const fs::path& path, mode_t mode) {
  if (S_ISDIR(mode))
    return fail(fmt::format("failed to read file at path: {} with error: {}", path.string(),
                            os_error_text(EISDIR)));
  const std::string_view kind = not_regular_kind(mode);
  if (!kind.empty())
    return fail(fmt::format("failed to read file at path: {} with error: the path is not a regular "
                            "file ({})",
                            path.string(), kind));
  return {};
}

// Reads a regular file whole, at most kMaxFileReadBytes. Devices, FIFOs and sockets are refused
// before opening (a socket cannot be opened; a device never ends); the open is non-blocking so a
// FIFO swapped in after the check cannot hold the worker, and the type is checked again on the
// descriptor that is read.
Result<std::string> read_whole(const fs::path& path) {
  struct stat st {};
  // A failing stat is not reported here: the open below meets the path again and supplies the
  // error text.
  if (::stat(path.c_str(), &st) == 0) TRY(refuse_unless_regular(path, st.st_mode));
  // O_CLOEXEC keeps the descriptor out of child processes, and O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid())
    return fail(fmt::format("failed to open file at path: {} with error: {}", path.string(),
                            last_os_error_text()));
  if (::fstat(fd.get(), &st) != 0)
    return fail(fmt::format("failed to read file at path: {} with error: {}", path.string(),
                            last_os_error_text()));
  TRY(refuse_unless_regular(path, st.st_mode));
  // The reported size is only a hint, held between 0 and the limit. The file can grow while it is
  // read, so the limit is tested below on the bytes that were really read.
  const std::size_t hint = std::min<std::size_t>(std::size_t(std::max<off_t>(st.st_size, 0)),
                                                 kMaxFileReadBytes);
  auto data = read_all(fd.get(), kMaxFileReadBytes, hint);
  if (!data)
    return fail(fmt::format("failed to read file at path: {} with error: {}", path.string(),
                            data.error()));
  if (data->size() > kMaxFileReadBytes)
    return fail(fmt::format("failed to read file at path: {} with error: the file is larger than "
                            "the {} MiB a file read allows",
                            path.string(), kMaxFileReadBytes / (1024 * 1024)));
  return std::move(*data);
}

// The path argument once the scope admits it.
Result<fs::path> scoped_path(const FsPathCheck& check, const BridgeRequest& r) {
  // The command name goes to the check along with the path, so the scope can differ from one
  // command to another.
  const std::string raw = TRY(string_arg(r, "path"));
  return check(r.cmd, raw);
}

BridgeResult stat_file(const FsPathCheck& check, const BridgeRequest& r) {
  return stat_path(TRY(scoped_path(check, r)));
}

BridgeResult read_file(const FsPathCheck& check, const BridgeRequest& r) {
  return BridgeValue::binary(TRY(read_whole(TRY(scoped_path(check, r)))));
}

BridgeResult read_text_file(const FsPathCheck& check, const BridgeRequest& r) {
  const fs::path path = TRY(scoped_path(check, r));
  std::string text = TRY(read_whole(path));
  // The answer travels as a JSON string, which must be valid UTF-8; other content has to be
  // fetched with read_file, which returns raw bytes.
  if (!is_valid_utf8(text))
    return fail(fmt::format("failed to read file as text at path: {} with error: "
                            "stream did not contain valid UTF-8",
                            path.string()));
  return BridgeValue::of(OrderedJson(std::move(text)));
}

// ---- Watching ----------------------------------------------------------------------------------

struct Watch {
  // One reference to the monitor, given up in stop_watch.
  GFileMonitor* monitor = nullptr;
  std::string event;
  std::shared_ptr<platform::EventSink> events;
};

// The watches by id. The table owns the Watch objects through plain pointers: start_watch adds
// them and stop_watch deletes them. The mutex guards both the map and the counter, and ids are not
// reused after a watch stops.
struct WatchTable {
  std::mutex mutex;
  std::map<std::uint64_t, Watch*> watches;
  std::uint64_t next = 1;
};

// Copies of this struct share the same table and sink, which lets handlers and posted closures
// hold it by value.
struct WatchDeps {
  std::shared_ptr<WatchTable> table;
  std::shared_ptr<platform::EventSink> events;
  FsPathCheck check;
};

// Reduces GIO's events to four words for the page. Moves in, moves out and renames are all
// "rename"; whatever is not listed, such as an attribute change, counts as "modify".
const char* kind_of(GFileMonitorEvent e) {
  switch (e) {
    case G_FILE_MONITOR_EVENT_CREATED: return "create";
    case G_FILE_MONITOR_EVENT_DELETED: return "remove";
    case G_FILE_MONITOR_EVENT_MOVED_IN:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
    case G_FILE_MONITOR_EVENT_RENAMED: return "rename";
    default: return "modify";
  }
}

void on_watched_change(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent e, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  OrderedJson paths = OrderedJson::array();
  // The second file is set only for some events, such as a rename, where paths holds the old name
  // and then the new one. A file without a local path is left out.
  for (GFile* g : {file, other}) {
    if (!g) continue;
    if (char* s = g_file_get_path(g)) {
      paths.push_back(s);
      g_free(s);
    }
  }
  OrderedJson payload;
  payload["kind"] = kind_of(e);
  payload["paths"] = paths;
  if (watch->events) watch->events->emit(watch->event, payload);
}

// On the main thread, whose context delivers the monitor's changes.
void start_watch(const WatchDeps& d, const fs::path& path, const BridgeAnswer& answer) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  // WATCH_MOVES makes GIO report renames and moves as such, and not as a deletion plus a creation;
  // kind_of relies on it for "rename".
  GFileMonitor* monitor = g_file_monitor(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
  g_object_unref(file);
  if (!monitor) {
    std::string text = error ? error->message : "failed to watch";
    if (error) g_error_free(error);
    answer(fail(text));
    return;
  }
  std::uint64_t id;
  auto* watch = new Watch{monitor, {}, d.events};
  {
    std::lock_guard lock(d.table->mutex);
    id = d.table->next++;
    d.table->watches[id] = watch;
  }
  watch->event = fmt::format("fs://watch/{}", id);
  g_signal_connect(monitor, "changed", G_CALLBACK(on_watched_change), watch);
  answer(BridgeValue::of(OrderedJson(id)));
}

void watch(const WatchDeps& d, const BridgeRequest& r, BridgeAnswer answer) {
  const Json* raw = find_arg(r, "path");
  if (!raw || !raw->is_string()) {
    answer(fail(missing_key_text(r, "path")));
    return;
  }
  // With no check configured the path is refused, with the same prefix as a forbidden one.
  auto path = d.check ? d.check(r.cmd, raw->get<std::string>())
                      : Result<fs::path>(fail(std::string(config::kForbiddenPathPrefix) +
                                              raw->get<std::string>()));
  if (!path) {
    answer(fail(path.error()));
    return;
  }
  // The closure takes copies of everything it needs, because it can run after this call and its
  // request have ended.
  run_on_main([d, path = *path, answer = std::move(answer)] { start_watch(d, path, answer); });
}

void stop_watch(WatchTable& table, std::uint64_t id) {
  Watch* watch = nullptr;
  {
    std::lock_guard lock(table.mutex);
    // An unknown id, or one already stopped, finds nothing and the call does nothing. Taking the
    // entry out under the lock means only one caller can get the pointer to destroy.
    if (auto it = table.watches.find(id); it != table.watches.end()) {
      watch = it->second;
      table.watches.erase(it);
    }
  }
  if (watch) {
    // The monitor is cancelled and released before the Watch is deleted, as its signal handler
    // holds a plain pointer to that object.
    g_file_monitor_cancel(watch->monitor);
    g_object_unref(watch->monitor);
    delete watch;
  }
}

void unwatch(const WatchDeps& d, const BridgeRequest& r, BridgeAnswer answer) {
  const auto rid = optional_id(r, "rid");
  if (!rid) {
    answer(fail(missing_key_text(r, "rid")));
    return;
  }
  // Stopping runs on the thread that delivers the changes, so a Watch is not deleted while another
  // thread is inside on_watched_change. The answer is null whether or not the id was known.
  run_on_main([table = d.table, id = *rid, answer = std::move(answer)] {
    stop_watch(*table, id);
    answer(BridgeValue::null());
  });
}

}  // namespace

void register_fs_extension(BridgeRouter& router, FsPathCheck check,
                           std::shared_ptr<platform::EventSink> events) {
  router.add("plugin:fs|stat", blocking(std::bind_front(stat_file, check)));
  router.add("plugin:fs|read_file", blocking(std::bind_front(read_file, check)));
  router.add("plugin:fs|read_text_file", blocking(std::bind_front(read_text_file, check)));

  // watch and unwatch each get a copy that points to this one table, so an id handed out by the
  // first is found by the second. The check is moved here only after the three read handlers have
  // copied it.
  const WatchDeps watching{std::make_shared<WatchTable>(), std::move(events), std::move(check)};
  router.add("plugin:fs|watch", std::bind_front(watch, watching));
  router.add("plugin:fs|unwatch", std::bind_front(unwatch, watching));
}

}  // namespace dravnel::app::shell
