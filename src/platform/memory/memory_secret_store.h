/*
 * Keeps items in a map keyed by the exact service and account pair, so ("a", "bc") and ("ab", "c")
 * are different items. The overridden calls share one order of steps: take the lock, count the
 * call, return the switched-on failure if there is one, and only then touch the map. put and get
 * skip the counters and the failures, so a test can seed and inspect items without disturbing what
 * it measures.
 */
#pragma once
// An in-memory SecretStore for tests, with switchable failures.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.h"

namespace dravnel::platform {

class MemorySecretStore : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (fail_reads_) return fail(*fail_reads_);
    auto it = items_.find({std::string(service), std::string(account)});
    // A missing item is a successful read holding nullopt, which callers can tell from a failed
    // one.
    if (it == items_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  Status write(std::string_view service, std::string_view account,
               std::string_view data) override {
    std::lock_guard lock(mutex_);
    ++writes_;
    // A failing write leaves an earlier value of the item in place.
    if (fail_writes_) return fail(*fail_writes_);
    items_[{std::string(service), std::string(account)}] = std::string(data);
    return {};
  }
  Status remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    ++removes_;
    if (fail_removes_) return fail(*fail_removes_);
    // erase does nothing for an absent key, so removing a missing item succeeds.
    items_.erase({std::string(service), std::string(account)});
    return {};
  }

  void put(std::string service, std::string account, std::string data) {
    std::lock_guard lock(mutex_);
    items_[{std::move(service), std::move(account)}] = std::move(data);
  }
  std::optional<std::string> get(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  // A failure lasts for later calls of its kind until nullopt switches it off.
  void fail_reads(std::optional<std::string> text) { std::lock_guard l(mutex_); fail_reads_ = std::move(text); }
  void fail_writes(std::optional<std::string> text) { std::lock_guard l(mutex_); fail_writes_ = std::move(text); }
  void fail_removes(std::optional<std::string> text) { std::lock_guard l(mutex_); fail_removes_ = std::move(text); }
  int reads() const { std::lock_guard l(mutex_); return reads_; }
  int writes() const { std::lock_guard l(mutex_); return writes_; }
  int removes() const { std::lock_guard l(mutex_); return removes_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<std::string> fail_reads_, fail_writes_, fail_removes_;
  int reads_ = 0, writes_ = 0, removes_ = 0;
};

}  // namespace dravnel::platform
