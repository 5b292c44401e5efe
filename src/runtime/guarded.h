#pragma once
// A value behind a mutex, reachable only through a held lock:
//   Guarded<std::map<K, V>> table;  table.lock()->emplace(k, v);
// Locks may be held across waits (they stand for the "asynchronous" locks of the agent state);
// the lock order of the agent state is a rule of the code, see vestomar/state.h.
#include <mutex>
#include <utility>

namespace dravnel::runtime {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }
   private:
    friend class Guarded;
    Lock(std::mutex& m, T* v) : lock_(m), value_(v) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  Lock lock() { return Lock(mutex_, &value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace dravnel::runtime
