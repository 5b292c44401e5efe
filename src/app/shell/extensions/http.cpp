#include "app/shell/http_extension.h"

#include <curl/curl.h>
#include <gio/gio.h>
#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "app/shell/main_thread.h"
#include "runtime/thread_pool.h"

namespace dravnel::app::shell {
namespace {

std::atomic<bool> g_http_stopped{false};

struct HttpCall {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> error;
  long status = 0;
  std::string effective_url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::atomic<bool> canceled{false};
};

struct HttpTable {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<HttpCall>> calls;
  std::uint64_t next = 1;

  std::shared_ptr<HttpCall> find(const BridgeRequest& r) {
    if (!r.args.is_object() || !r.args.contains("rid") || !r.args["rid"].is_number_unsigned())
      return nullptr;
    std::lock_guard lock(mutex);
    auto it = calls.find(r.args["rid"].get<std::uint64_t>());
    return it == calls.end() ? nullptr : it->second;
  }
  void erase(const BridgeRequest& r) {
    std::lock_guard lock(mutex);
    calls.erase(r.args["rid"].get<std::uint64_t>());
  }
};

std::size_t write_body(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<HttpCall*>(user)->body.append(data, size * n);
  return size * n;
}

std::size_t write_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* call = static_cast<HttpCall*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    call->headers.clear();  // a new response (after 100-continue)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    call->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<HttpCall*>(user)->canceled.load() || g_http_stopped.load() ? 1 : 0;
}

void perform(const std::shared_ptr<HttpCall>& call, std::string method, std::string url,
             std::vector<std::pair<std::string, std::string>> headers, std::string body) {
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, call.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, write_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, call.get());
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, call.get());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  const CURLcode rc = curl_easy_perform(curl);
  std::lock_guard lock(call->mutex);
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    call->error = std::string(kRequestCanceledText);
  } else if (rc != CURLE_OK) {
    call->error = fmt::format("error sending request for url ({}): {}", url, curl_easy_strerror(rc));
  } else {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &call->status);
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    call->effective_url = effective ? effective : url;
  }
  call->done = true;
  call->cv.notify_all();
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
}

std::shared_ptr<HttpCall> wait_for(const std::shared_ptr<HttpCall>& call) {
  std::unique_lock lock(call->mutex);
  call->cv.wait(lock, [&] { return call->done; });
  return call;
}

}  // namespace

void stop_http_requests() { g_http_stopped = true; }

void register_http_extension(BridgeRouter& router, UrlCheck check) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto table = std::make_shared<HttpTable>();

  router.add("plugin:http|fetch", [table, check](const BridgeRequest& r, BridgeAnswer answer) {
    if (!r.args.is_object() || !r.args.contains("url") || !r.args["url"].is_string()) {
      answer(fail(fmt::format("command {} missing required key url", r.cmd)));
      return;
    }
    const std::string url = r.args["url"].get<std::string>();
    if (auto allowed = check ? check(url) : fail("url not allowed on the configured scope: " + url);
        !allowed) {
      answer(fail(allowed.error()));
      return;
    }
    std::string method = r.args.contains("method") && r.args["method"].is_string()
                             ? r.args["method"].get<std::string>()
                             : "GET";
    for (char& c : method) c = char(std::toupper(static_cast<unsigned char>(c)));
    std::vector<std::pair<std::string, std::string>> headers;
    if (r.args.contains("headers") && r.args["headers"].is_array()) {
      for (const auto& h : r.args["headers"]) {
        if (h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string()) {
          const auto name = h[0].get<std::string>();
          const auto value = h[1].get<std::string>();
          // A header line may not smuggle another one in.
          if (name.find_first_of("\r\n:") != std::string::npos ||
              value.find_first_of("\r\n") != std::string::npos) {
            answer(fail("invalid header " + name));
            return;
          }
          headers.emplace_back(name, value);
        }
      }
    }
    std::string body;
    if (r.args.contains("bodyBase64") && r.args["bodyBase64"].is_string()) {
      gsize len = 0;
      guchar* decoded = g_base64_decode(r.args["bodyBase64"].get<std::string>().c_str(), &len);
      body.assign(reinterpret_cast<char*>(decoded), len);
      g_free(decoded);
    }
    auto call = std::make_shared<HttpCall>();
    std::uint64_t rid;
    {
      std::lock_guard lock(table->mutex);
      rid = table->next++;
      table->calls[rid] = call;
    }
    runtime::task_pool().spawn([call, method, url, headers, body]() mutable {
      perform(call, std::move(method), std::move(url), std::move(headers), std::move(body));
    });
    answer(BridgeValue::of(OrderedJson(rid)));
  });

  // Waits (on a worker) for the request named by "rid" and hands it to `then`.
  auto when_finished = [table](const BridgeRequest& r, BridgeAnswer answer,
                               std::function<void(HttpCall&, BridgeAnswer)> then) {
    auto call = table->find(r);
    if (!call) {
      answer(fail(std::string(kUnknownRequestText) +
                  (r.args.is_object() && r.args.contains("rid") ? r.args["rid"].dump() : "")));
      return;
    }
    runtime::task_pool().spawn([call, answer = std::move(answer), then = std::move(then)]() mutable {
      wait_for(call);
      if (call->error) {
        answer(fail(*call->error));
        return;
      }
      then(*call, std::move(answer));
    });
  };

  router.add("plugin:http|fetch_send", [when_finished](const BridgeRequest& r, BridgeAnswer answer) {
    const auto rid = r.args.is_object() && r.args.contains("rid") ? r.args["rid"] : Json();
    when_finished(r, std::move(answer), [rid](HttpCall& call, BridgeAnswer done) {
      OrderedJson j;
      j["status"] = call.status;
      j["statusText"] = "";
      j["url"] = call.effective_url;
      OrderedJson headers = OrderedJson::array();
      for (const auto& [n, v] : call.headers) headers.push_back(OrderedJson::array({n, v}));
      j["headers"] = headers;
      j["rid"] = OrderedJson::parse(rid.dump());
      done(BridgeValue::of(j));
    });
  });

  router.add("plugin:http|fetch_read_body", [when_finished, table](const BridgeRequest& r,
                                                                    BridgeAnswer answer) {
    when_finished(r, std::move(answer), [table, r](HttpCall& call, BridgeAnswer done) {
      table->erase(r);
      done(BridgeValue::binary(std::move(call.body)));
    });
  });

  auto cancel = [table](const BridgeRequest& r, BridgeAnswer answer) {
    if (auto call = table->find(r)) call->canceled = true;
    answer(BridgeValue::null());
  };
  router.add("plugin:http|fetch_cancel", cancel);
  router.add("plugin:http|fetch_cancel_body", cancel);
}

namespace {

struct Watch {
  GFileMonitor* monitor = nullptr;
  std::string event;
  std::shared_ptr<platform::EventSink> events;
};

struct WatchTable {
  std::mutex mutex;
  std::map<std::uint64_t, Watch*> watches;
  std::uint64_t next = 1;
};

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

}  // namespace

void register_fs_watch(BridgeRouter& router, std::shared_ptr<platform::EventSink> events,
                       FsPathCheck check) {
  auto table = std::make_shared<WatchTable>();
  router.add("plugin:fs|watch", [table, events, check](const BridgeRequest& r, BridgeAnswer answer) {
    if (!r.args.is_object() || !r.args.contains("path") || !r.args["path"].is_string()) {
      answer(fail(fmt::format("command {} missing required key path", r.cmd)));
      return;
    }
    auto path = check ? check(r.cmd, r.args["path"].get<std::string>())
                      : Result<std::filesystem::path>(fail("forbidden path: " + r.args["path"].get<std::string>()));
    if (!path) {
      answer(fail(path.error()));
      return;
    }
    run_on_main([table, events, path = *path, answer = std::move(answer)] {
      GFile* file = g_file_new_for_path(path.c_str());
      GError* error = nullptr;
      GFileMonitor* monitor = g_file_monitor(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
      g_object_unref(file);
      if (!monitor) {
        std::string text = error ? error->message : "failed to watch";
        if (error) g_error_free(error);
        answer(fail(text));
        return;
      }
      std::uint64_t id;
      auto* watch = new Watch{monitor, {}, events};
      {
        std::lock_guard lock(table->mutex);
        id = table->next++;
        table->watches[id] = watch;
      }
      watch->event = fmt::format("fs://watch/{}", id);
      g_signal_connect(monitor, "changed",
                       G_CALLBACK(+[](GFileMonitor*, GFile* f, GFile* other, GFileMonitorEvent e, gpointer p) {
                         auto* w = static_cast<Watch*>(p);
                         OrderedJson paths = OrderedJson::array();
                         for (GFile* g : {f, other}) {
                           if (!g) continue;
                           if (char* s = g_file_get_path(g)) {
                             paths.push_back(s);
                             g_free(s);
                           }
                         }
                         OrderedJson payload;
                         payload["kind"] = kind_of(e);
                         payload["paths"] = paths;
                         if (w->events) w->events->emit(w->event, payload);
                       }),
                       watch);
      answer(BridgeValue::of(OrderedJson(id)));
    });
  });
  router.add("plugin:fs|unwatch", [table](const BridgeRequest& r, BridgeAnswer answer) {
    if (!r.args.is_object() || !r.args.contains("rid") || !r.args["rid"].is_number_unsigned()) {
      answer(fail(fmt::format("command {} missing required key rid", r.cmd)));
      return;
    }
    const auto id = r.args["rid"].get<std::uint64_t>();
    run_on_main([table, id, answer = std::move(answer)] {
      Watch* watch = nullptr;
      {
        std::lock_guard lock(table->mutex);
        if (auto it = table->watches.find(id); it != table->watches.end()) {
          watch = it->second;
          table->watches.erase(it);
        }
      }
      if (watch) {
        g_file_monitor_cancel(watch->monitor);
        g_object_unref(watch->monitor);
        delete watch;
      }
      answer(BridgeValue::null());
    });
  });
}

}  // namespace dravnel::app::shell
