#pragma once
// The agent starts under way: from a start's first step until its client is in the client slot or
// the start has failed. A start holds no slot lock while it spawns and initialises the agent, so
// an empty slot alone does not mean that no agent is coming up; commands that must not run under
// a starting agent (the Skills preparation) check this too, under the slot's lock.
//
// A start enters while it holds the slot's lock, and leaves only after its client is stored
// there, so a command that holds the slot sees either the start or its client, never neither.
#include <atomic>
#include <utility>

namespace dravnel::commands::agent {

class StartsInFlight {
 public:
  // One start, counted until the scope ends.
  class Scope {
   public:
    explicit Scope(StartsInFlight& starts) : starts_(&starts) { starts_->count_.fetch_add(1); }
    ~Scope() {
      if (starts_) starts_->count_.fetch_sub(1);
    }
    Scope(Scope&& other) noexcept : starts_(std::exchange(other.starts_, nullptr)) {}
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Scope& operator=(Scope&&) = delete;

   private:
    StartsInFlight* starts_;
  };

  Scope enter() { return Scope(*this); }
  bool any() const { return count_.load() > 0; }

 private:
  std::atomic<int> count_{0};
};

}  // namespace dravnel::commands::agent
