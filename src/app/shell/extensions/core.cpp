#include "app/shell/extensions.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "app/shell/http_extension.h"
#include "config/capabilities.h"
#include "runtime/thread_pool.h"
#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/text.h"

namespace dravnel::app::shell {
namespace fs = std::filesystem;
namespace {

Result<std::string> string_arg(const BridgeRequest& r, std::string_view key) {
  if (!r.args.is_object() || !r.args.contains(key))
    return fail(fmt::format("command {} missing required key {}", r.cmd, key));
  const auto& v = r.args[std::string(key)];
  if (!v.is_string())
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, r.cmd,
                            "expected a string"));
  return v.get<std::string>();
}

std::optional<std::string> optional_string(const BridgeRequest& r, std::string_view key) {
  if (!r.args.is_object() || !r.args.contains(key) || !r.args[std::string(key)].is_string())
    return std::nullopt;
  return r.args[std::string(key)].get<std::string>();
}

// Runs `fn` on a worker pool and answers with its result.
void on_pool(runtime::ThreadPool& pool, const BridgeRequest& request, BridgeAnswer answer,
             std::function<BridgeResult(const BridgeRequest&)> fn) {
  pool.spawn([request, answer = std::move(answer), fn = std::move(fn)] { answer(fn(request)); });
}

ExtensionHandler blocking(std::function<BridgeResult(const BridgeRequest&)> fn) {
  return [fn = std::move(fn)](const BridgeRequest& request, BridgeAnswer answer) {
    on_pool(runtime::blocking_pool(), request, std::move(answer), fn);
  };
}

ExtensionHandler immediate(std::function<BridgeResult(const BridgeRequest&)> fn) {
  return [fn = std::move(fn)](const BridgeRequest& request, BridgeAnswer answer) {
    answer(fn(request));
  };
}

std::int64_t millis_of(const struct timespec& ts) {
  return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

BridgeResult stat_path(const fs::path& path) {
  struct stat st {};
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) != 0)
    return fail(fmt::format("failed to get metadata of path {}: {}", path.string(), last_os_error_text()));
  const bool is_link = S_ISLNK(lst.st_mode);
  if (::stat(path.c_str(), &st) != 0) st = lst;
  OrderedJson j;
  j["isFile"] = S_ISREG(st.st_mode);
  j["isDirectory"] = S_ISDIR(st.st_mode);
  j["isSymlink"] = is_link;
  j["size"] = std::uint64_t(st.st_size);
  j["mtime"] = millis_of(st.st_mtim);
  j["atime"] = millis_of(st.st_atim);
  j["birthtime"] = nullptr;
  j["readonly"] = (st.st_mode & 0222) == 0;
  j["mode"] = std::uint32_t(st.st_mode);
  j["uid"] = std::uint32_t(st.st_uid);
  j["gid"] = std::uint32_t(st.st_gid);
  return BridgeValue::of(j);
}

Result<std::string> read_whole(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec))
    return fail(fmt::format("failed to read file at path: {} with error: {}", path.string(),
                            os_error_text(EISDIR)));
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return fail(fmt::format("failed to open file at path: {} with error: {}", path.string(),
                            last_os_error_text()));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return fail(fmt::format("failed to read file at path: {} with error: {}", path.string(),
                            last_os_error_text()));
  return data;
}

}  // namespace

int log_level_from_page(std::int64_t level) {
  switch (level) {
    case 1: return int(log::Level::Trace);
    case 2: return int(log::Level::Debug);
    case 3: return int(log::Level::Info);
    case 4: return int(log::Level::Warn);
    case 5: return int(log::Level::Error);
    default: return int(log::Level::Info);
  }
}

ScopeChecks make_scope_checks(const config::AppContext& context) {
  auto tables = context.capabilities;
  ScopeChecks checks;
  checks.fs_path = [tables](std::string_view key, std::string_view path) -> Result<fs::path> {
    if (!tables) return fail(std::string(config::kForbiddenPathPrefix) + std::string(path));
    return tables->check_fs_path(key, path);
  };
  checks.open_path = [tables](std::string_view path) -> Result<fs::path> {
    if (!tables) return fail(std::string(config::kOpenPathRefusalPrefix) + std::string(path));
    return tables->check_open_path(path);
  };
  checks.open_url = [tables](std::string_view url) -> Status {
    if (!tables) return fail(std::string(config::kOpenUrlRefusalPrefix) + std::string(url));
    return tables->check_open_url(url);
  };
  checks.http_url = [tables](std::string_view url) -> Status {
    if (!tables) return fail(std::string(config::kHttpUrlRefusalPrefix) + std::string(url));
    return tables->check_http_url(url);
  };
  return checks;
}

AccessCheck make_access_check(const config::AppContext& context) {
  auto tables = context.capabilities;
  return [tables](std::string_view key, std::string_view window, bool local) -> Status {
    if (!tables) return fail(not_allowed_text(key));
    return tables->is_allowed(key, window, local);
  };
}

void register_core_extensions(BridgeRouter& router, ExtensionDeps deps) {
  auto d = std::make_shared<ExtensionDeps>(std::move(deps));

  // event: listeners live in the page; listen only hands out ids so the page can unlisten.
  auto next_listener = std::make_shared<std::atomic<std::uint64_t>>(1);
  router.add("plugin:event|listen", immediate([next_listener](const BridgeRequest&) -> BridgeResult {
               return BridgeValue::of(OrderedJson(next_listener->fetch_add(1)));
             }));
  router.add("plugin:event|unlisten", immediate([](const BridgeRequest&) -> BridgeResult {
               return BridgeValue::null();
             }));
  auto emit = [d](const BridgeRequest& r) -> BridgeResult {
    const std::string event = TRY(string_arg(r, "event"));
    OrderedJson payload = nullptr;
    if (r.args.contains("payload")) payload = OrderedJson::parse(r.args["payload"].dump());
    if (d->events) d->events->emit(event, payload);
    return BridgeValue::null();
  };
  router.add("plugin:event|emit", immediate(emit));
  router.add("plugin:event|emit_to", immediate(emit));

  // app
  router.add("plugin:app|name", immediate([d](const BridgeRequest&) -> BridgeResult {
               return BridgeValue::of(OrderedJson(d->app_name));
             }));
  router.add("plugin:app|version", immediate([d](const BridgeRequest&) -> BridgeResult {
               return BridgeValue::of(OrderedJson(d->app_version));
             }));
  router.add("plugin:app|identifier", immediate([d](const BridgeRequest&) -> BridgeResult {
               return BridgeValue::of(OrderedJson(d->app_identifier));
             }));

  // log: the page's console lines join the application's log file under their own target.
  router.add("plugin:log|log", immediate([](const BridgeRequest& r) -> BridgeResult {
               std::int64_t level = 3;
               if (r.args.is_object() && r.args.contains("level") && r.args["level"].is_number_integer())
                 level = r.args["level"].get<std::int64_t>();
               const std::string message = TRY(string_arg(r, "message"));
               const auto lvl = log::Level(log_level_from_page(level));
               if (log::enabled(lvl)) log::write(lvl, kWebViewLogTarget, message);
               return BridgeValue::null();
             }));

  // opener
  router.add("plugin:opener|open_url", blocking([d](const BridgeRequest& r) -> BridgeResult {
               const std::string url = TRY(string_arg(r, "url"));
               TRY(d->scopes.open_url(url));
               TRY(d->opener->open_url(url));
               return BridgeValue::null();
             }));
  router.add("plugin:opener|open_path", blocking([d](const BridgeRequest& r) -> BridgeResult {
               const std::string raw = TRY(string_arg(r, "path"));
               const fs::path path = TRY(d->scopes.open_path(raw));
               TRY(d->opener->open_path(path, optional_string(r, "with").value_or("")));
               return BridgeValue::null();
             }));
  router.add("plugin:opener|reveal_item_in_dir", blocking([d](const BridgeRequest& r) -> BridgeResult {
               const std::string raw = TRY(string_arg(r, "path"));
               auto clean = path_text(raw);
               if (!clean || raw.find('\0') != std::string::npos || !fs::path(*clean).is_absolute())
                 return fail("Not allowed to open path " + raw);
               std::error_code ec;
               if (!fs::exists(fs::symlink_status(*clean, ec)))
                 return fail(fmt::format("failed to reveal {}: {}", *clean, os_error_text(ENOENT)));
               TRY(d->opener->reveal(*clean));
               return BridgeValue::null();
             }));

  // fs
  router.add("plugin:fs|stat", blocking([d](const BridgeRequest& r) -> BridgeResult {
               const std::string raw = TRY(string_arg(r, "path"));
               return stat_path(TRY(d->scopes.fs_path(r.cmd, raw)));
             }));
  router.add("plugin:fs|read_file", blocking([d](const BridgeRequest& r) -> BridgeResult {
               const std::string raw = TRY(string_arg(r, "path"));
               return BridgeValue::binary(TRY(read_whole(TRY(d->scopes.fs_path(r.cmd, raw)))));
             }));
  router.add("plugin:fs|read_text_file", blocking([d](const BridgeRequest& r) -> BridgeResult {
               const std::string raw = TRY(string_arg(r, "path"));
               const fs::path path = TRY(d->scopes.fs_path(r.cmd, raw));
               std::string text = TRY(read_whole(path));
               if (!is_valid_utf8(text))
                 return fail(fmt::format("failed to read file as text at path: {} with error: "
                                         "stream did not contain valid UTF-8",
                                         path.string()));
               return BridgeValue::of(OrderedJson(std::move(text)));
             }));
  register_fs_watch(router, d->events, d->scopes.fs_path);

  // http
  register_http_extension(router, d->scopes.http_url);

  // process
  router.add("plugin:process|exit", immediate([d](const BridgeRequest& r) -> BridgeResult {
               int code = 0;
               if (r.args.is_object() && r.args.contains("code") && r.args["code"].is_number_integer())
                 code = r.args["code"].get<int>();
               if (d->exit_app) d->exit_app(code);
               return BridgeValue::null();
             }));
  router.add("plugin:process|restart", immediate([d](const BridgeRequest&) -> BridgeResult {
               if (d->restart_app) d->restart_app();
               return BridgeValue::null();
             }));
}

}  // namespace dravnel::app::shell
