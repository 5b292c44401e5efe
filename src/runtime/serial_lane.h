#pragma once
// One thread that runs tasks one at a time in submission order (the inline command lane).
#include <chrono>
#include <functional>
#include <memory>

namespace dravnel::runtime {

class SerialLane {
 public:
  SerialLane();
  // Runs what was already submitted, then joins the thread (unless close_within gave up on it).
  ~SerialLane();
  SerialLane(const SerialLane&) = delete;
  SerialLane& operator=(const SerialLane&) = delete;

  void post(std::function<void()> task);
  // Lets what was already submitted run and waits at most `wait` for it: true when the thread
  // has ended. Otherwise a task is stuck (an inline command waiting on the keychain, say) and the
  // thread is left to finish on its own, so that exit is never held by it.
  bool close_within(std::chrono::milliseconds wait);

  // True on the lane's own thread.
  bool on_lane() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace dravnel::runtime
