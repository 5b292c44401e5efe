#pragma once
// The shared record of hot swap, created by the extension's set-up hook and used by every command
// and by the asset provider. Each run-time field has its own lock and is held for one read or one
// write at a time, so there is no lock order between them. A lock whose holder failed abnormally
// (an exception left the critical section) is marked: commands then fail with LockPoisoned, and
// the asset provider and activation leave a marked `live_dir` alone.
//
// `store_mutex` serialises every operation that changes the base directory (activation, rollback,
// confirmation, moving a download into place, cleanup); it is never taken while a field lock is held.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "hotswap/config.h"
#include "hotswap/error.h"
#include "hotswap/extract.h"
#include "hotswap/meta.h"
#include "hotswap/resolver.h"
#include "hotswap/store.h"
#include "platform/event_sink.h"

namespace dravnel::hotswap {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  // Runs `fn(value&)` under the lock; a marked lock gives LockPoisoned without running it.
  template <class Fn>
  auto with(Fn&& fn) -> HsResult<std::invoke_result_t<Fn, T&>> {
    std::lock_guard lock(mutex_);
    if (marked_) return hs_fail(ErrorKind::LockPoisoned);
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Fn, T&>>) {
        fn(value_);
        return {};
      } else {
        return fn(value_);
      }
    } catch (...) {
      marked_ = true;
      throw;
    }
  }
  HsResult<T> get() {
    return with([](T& v) { return v; });
  }
  HsStatus set(T value) {
    return with([&value](T& v) { v = std::move(value); });
  }
  void mark_failed() {
    std::lock_guard lock(mutex_);
    marked_ = true;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool marked_ = false;
};

// The version directory the interface is served from; absent means the built-in files.
struct LiveDir {
  std::shared_mutex mutex;
  std::optional<std::filesystem::path> dir;
  bool marked = false;
};

// Time limits and the back-off wait, injectable so tests never wait for real.
struct HotswapTimings {
  std::chrono::milliseconds check_timeout{15'000};
  std::chrono::milliseconds download_timeout{300'000};
  std::function<void(std::chrono::seconds)> sleep = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
};

struct HotswapState {
  std::string pubkey;
  std::string binary_version;
  std::filesystem::path base_dir;
  std::shared_ptr<const UpdateResolver> resolver;
  std::shared_ptr<LiveDir> live_dir;
  std::unique_ptr<RollbackSelector> rollback_selector;
  std::unique_ptr<RetentionSelector> retention_selector;
  std::uint64_t max_bundle_size = kDefaultMaxBundleSize;
  std::uint32_t max_retries = kDefaultMaxRetries;
  bool require_https = true;
  HotswapTimings timings;
  ExtractLimits extract_limits;
  std::shared_ptr<platform::EventSink> events;

  Locked<HeaderMap> runtime_headers;
  Locked<std::optional<std::string>> runtime_channel;
  Locked<std::optional<std::string>> runtime_endpoint;
  Locked<std::uint64_t> current_sequence;
  Locked<std::optional<std::string>> current_version;
  Locked<std::optional<HotswapManifest>> pending_manifest;

  std::mutex store_mutex;
  // Test seam: called after each durable step of activation and rollback ("pointer-written",
  // "cleanup-done", "applied"), so a test can end the process right there.
  std::function<void(std::string_view step)> after_step;
  void step(std::string_view name) const {
    if (after_step) after_step(name);
  }
};

}  // namespace dravnel::hotswap
