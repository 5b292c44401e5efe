#pragma once
// One thread that runs tasks one at a time in submission order (the inline command lane).
#include <functional>
#include <memory>

namespace dravnel::runtime {

class SerialLane {
 public:
  SerialLane();
  // Runs what was already submitted, then joins the thread.
  ~SerialLane();
  SerialLane(const SerialLane&) = delete;
  SerialLane& operator=(const SerialLane&) = delete;

  void post(std::function<void()> task);
  // True on the lane's own thread.
  bool on_lane() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace dravnel::runtime
