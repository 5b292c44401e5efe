#pragma once
// Definitions of the channel templates declared in channels.h.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/channels.h"

namespace dravnel::runtime {
namespace detail {

// How long a receiver keeps watching a channel before it goes to sleep on it. A value that
// follows within this time is taken without the receiver sleeping and the sender waking it, which
// costs each of them a system call; a channel left idle costs this much processor time once.
inline constexpr std::chrono::microseconds kWatchBeforeSleep{50};

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Every change that can end a receiver's wait counts up `changes` (under the lock).
template <class State>
void note_change(State& state) {
  state.changes.fetch_add(1, std::memory_order_release);
}

// Called with the lock held before a wait: unless `ready()` holds already, watches `changes`
// without the lock until it moves, the watch time is over or the deadline passes. Returns with
// the lock held; the wait that follows decides.
template <class State, class Ready>
void watch_before_sleep(State& state, std::unique_lock<std::mutex>& lock,
                        const std::optional<Deadline>& deadline, Ready ready) {
  if (ready()) return;
  const std::uint64_t seen = state.changes.load(std::memory_order_relaxed);
  lock.unlock();
  auto until = std::chrono::steady_clock::now() + kWatchBeforeSleep;
  if (deadline && *deadline < until) until = *deadline;
  for (unsigned i = 1; state.changes.load(std::memory_order_acquire) == seen; ++i) {
    cpu_relax();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  lock.lock();
}

// Waits until `ready()` holds or the deadline passes; returns ready().
template <class Ready>
bool wait_ready(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                const std::optional<Deadline>& deadline, Ready ready) {
  if (!deadline) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_until(lock, *deadline, ready);
}

// wait_ready for channels whose senders wake only a receiver that waits: `waiting` counts the
// receivers inside the wait, read by senders under the same lock.
template <class Ready>
bool wait_counted(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  std::size_t& waiting, const std::optional<Deadline>& deadline, Ready ready) {
  if (ready()) return true;
  ++waiting;
  const bool became_ready = wait_ready(cv, lock, deadline, ready);
  --waiting;
  return became_ready;
}

// Sender counting of the channels that close when their last sender goes.
template <class State>
void add_sender(const std::shared_ptr<State>& state) {
  if (!state) return;
  std::lock_guard lock(state->mutex);
  ++state->senders;
}

template <class State>
void drop_sender(const std::shared_ptr<State>& state) {
  if (!state) return;
  bool last;
  {
    std::lock_guard lock(state->mutex);
    last = --state->senders == 0;
    if (last) note_change(*state);
  }
  if (last) state->cv.notify_all();
}

}  // namespace detail

// ---- OneShot ------------------------------------------------------------------------------------

template <class T>
struct OneShotSender<T>::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
  bool sent = false;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::atomic<std::uint64_t> changes{0};
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
  auto state = std::make_shared<typename OneShotSender<T>::State>();
  OneShotSender<T> sender;
  OneShotReceiver<T> receiver;
  sender.state_ = state;
  receiver.state_ = std::move(state);
  return {std::move(sender), std::move(receiver)};
}

template <class T>
OneShotSender<T>::OneShotSender(OneShotSender&& other) noexcept
    : state_(std::move(other.state_)) {}

template <class T>
OneShotSender<T>& OneShotSender<T>::operator=(OneShotSender&& other) noexcept {
  OneShotSender released(std::move(other));  // takes our old state away with it
  std::swap(state_, released.state_);
  return *this;
}

template <class T>
OneShotSender<T>::~OneShotSender() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    detail::note_change(*state_);
  }
  state_->cv.notify_all();
}

template <class T>
bool OneShotSender<T>::send(T value) {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive || state_->sent) return false;
    state_->value.emplace(std::move(value));
    state_->sent = true;
    detail::note_change(*state_);
  }
  state_->cv.notify_all();
  return true;
}

template <class T>
bool OneShotSender<T>::receiver_gone() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return !state_->receiver_alive;
}

template <class T>
OneShotReceiver<T>::OneShotReceiver(OneShotReceiver&& other) noexcept
    : state_(std::move(other.state_)) {}

template <class T>
OneShotReceiver<T>& OneShotReceiver<T>::operator=(OneShotReceiver&& other) noexcept {
  OneShotReceiver released(std::move(other));  // takes our old state away with it
  std::swap(state_, released.state_);
  return *this;
}

template <class T>
OneShotReceiver<T>::~OneShotReceiver() {
  if (!state_) return;
  std::optional<T> unread;  // destroyed after the lock is released
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  unread = std::move(state_->value);
  state_->value.reset();
}

template <class T>
std::variant<T, RecvError> OneShotReceiver<T>::recv(std::optional<Deadline> deadline) {
  if (!state_) return RecvError::Closed;
  std::unique_lock lock(state_->mutex);
  const auto arrived = [&] { return state_->sent || !state_->sender_alive; };
  detail::watch_before_sleep(*state_, lock, deadline, arrived);
  bool ready = detail::wait_ready(state_->cv, lock, deadline, arrived);
  if (state_->value) {
    std::variant<T, RecvError> out(std::in_place_index<0>, std::move(*state_->value));
    state_->value.reset();
    return out;
  }
  return ready ? RecvError::Closed : RecvError::TimedOut;
}

template <class T>
std::optional<T> OneShotReceiver<T>::try_recv() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  std::optional<T> out = std::move(state_->value);
  state_->value.reset();
  return out;
}

// ---- Mpsc -----------------------------------------------------------------------------------------

template <class T>
struct MpscSender<T>::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> queue;
  std::size_t senders = 1;
  std::size_t waiting = 0;  // 1 while the receiver waits
  bool receiver_alive = true;
  bool closed = false;  // closed by the receiver
  std::atomic<std::uint64_t> changes{0};
};

template <class T>
std::pair<MpscSender<T>, MpscReceiver<T>> mpsc() {
  auto state = std::make_shared<typename MpscSender<T>::State>();
  MpscSender<T> sender;
  MpscReceiver<T> receiver;
  sender.state_ = state;
  receiver.state_ = std::move(state);
  return {std::move(sender), std::move(receiver)};
}

template <class T>
MpscSender<T>::MpscSender(const MpscSender& other) : state_(other.state_) {
  detail::add_sender(state_);
}

template <class T>
MpscSender<T>& MpscSender<T>::operator=(const MpscSender& other) {
  MpscSender copy(other);
  std::swap(state_, copy.state_);
  return *this;
}

template <class T>
MpscSender<T>::MpscSender(MpscSender&& other) noexcept : state_(std::move(other.state_)) {}

template <class T>
MpscSender<T>& MpscSender<T>::operator=(MpscSender&& other) noexcept {
  MpscSender released(std::move(other));  // takes our old state away with it
  std::swap(state_, released.state_);
  return *this;
}

template <class T>
MpscSender<T>::~MpscSender() {
  detail::drop_sender(state_);
}

template <class T>
bool MpscSender<T>::send(T value) {
  if (!state_) return false;
  bool wake;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive || state_->closed) return false;
    state_->queue.push_back(std::move(value));
    detail::note_change(*state_);
    wake = state_->waiting > 0;
  }
  if (wake) state_->cv.notify_one();
  return true;
}

template <class T>
bool MpscSender<T>::send_all(std::deque<T>& values) {
  if (!state_) return false;
  if (values.empty()) return !is_closed();
  bool wake;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive || state_->closed) return false;
    if (state_->queue.empty()) {
      state_->queue.swap(values);  // no value moves one by one
    } else {
      for (T& value : values) state_->queue.push_back(std::move(value));
    }
    detail::note_change(*state_);
    wake = state_->waiting > 0;
  }
  values.clear();
  if (wake) state_->cv.notify_one();
  return true;
}

template <class T>
bool MpscSender<T>::is_closed() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return !state_->receiver_alive || state_->closed;
}

template <class T>
MpscReceiver<T>::MpscReceiver(MpscReceiver&& other) noexcept : state_(std::move(other.state_)) {}

template <class T>
MpscReceiver<T>& MpscReceiver<T>::operator=(MpscReceiver&& other) noexcept {
  MpscReceiver released(std::move(other));  // takes our old state away with it
  std::swap(state_, released.state_);
  return *this;
}

template <class T>
MpscReceiver<T>::~MpscReceiver() {
  if (!state_) return;
  std::deque<T> unread;  // destroyed after the lock is released
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  unread.swap(state_->queue);
}

template <class T>
std::variant<T, RecvError> MpscReceiver<T>::recv(std::optional<Deadline> deadline) {
  if (!state_) return RecvError::Closed;
  std::unique_lock lock(state_->mutex);
  const auto arrived = [&] { return !state_->queue.empty() || state_->senders == 0 || state_->closed; };
  detail::watch_before_sleep(*state_, lock, deadline, arrived);
  bool ready = detail::wait_counted(state_->cv, lock, state_->waiting, deadline, arrived);
  if (!state_->queue.empty()) {
    std::variant<T, RecvError> out(std::in_place_index<0>, std::move(state_->queue.front()));
    state_->queue.pop_front();
    return out;
  }
  return ready ? RecvError::Closed : RecvError::TimedOut;
}

template <class T>
std::optional<T> MpscReceiver<T>::try_recv() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  std::optional<T> out(std::move(state_->queue.front()));
  state_->queue.pop_front();
  return out;
}

template <class T>
std::optional<RecvError> MpscReceiver<T>::recv_all(std::deque<T>& out,
                                                   std::optional<Deadline> deadline) {
  if (!state_) return RecvError::Closed;
  std::unique_lock lock(state_->mutex);
  const auto arrived = [&] { return !state_->queue.empty() || state_->senders == 0 || state_->closed; };
  detail::watch_before_sleep(*state_, lock, deadline, arrived);
  bool ready = detail::wait_counted(state_->cv, lock, state_->waiting, deadline, arrived);
  if (!state_->queue.empty()) {
    if (out.empty()) {
      out.swap(state_->queue);
    } else {
      for (T& value : state_->queue) out.push_back(std::move(value));
      state_->queue.clear();
    }
    return std::nullopt;
  }
  return ready ? RecvError::Closed : RecvError::TimedOut;
}

template <class T>
void MpscReceiver<T>::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    detail::note_change(*state_);
  }
  state_->cv.notify_all();
}

// ---- Broadcast ------------------------------------------------------------------------------------

namespace detail {

// A value held by a broadcast. It is shared, never changed: a receiver copies it after the lock is
// released. When a single receiver was subscribed at the time of sending, no other receiver can
// ever read it, so that receiver takes it out of the ring and moves it instead of copying.
template <class T>
struct BroadcastSlot {
  std::shared_ptr<const T> value;
  bool sole_reader = false;
};

// What a receiver found at its cursor, turned into its result after the lock is released.
template <class T>
using BroadcastTaken = std::variant<BroadcastSlot<T>, Lagged, RecvError>;

template <class T>
std::variant<T, Lagged, RecvError> finish_take(BroadcastTaken<T> taken) {
  if (auto* slot = std::get_if<BroadcastSlot<T>>(&taken)) {
    if (slot->sole_reader) {
      // The only reference: nobody else reads the value.
      return std::variant<T, Lagged, RecvError>(std::in_place_index<0>,
                                                std::move(const_cast<T&>(*slot->value)));
    }
    return std::variant<T, Lagged, RecvError>(std::in_place_index<0>, *slot->value);
  }
  if (auto* lagged = std::get_if<Lagged>(&taken)) return *lagged;
  return std::get<RecvError>(taken);
}

}  // namespace detail

// The value with sequence number s lives in ring[s % capacity]; the channel holds the sequence
// numbers [head - capacity, head). A receiver's cursor is the sequence number it reads next.
template <class T>
struct BroadcastSender<T>::State {
  explicit State(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)), ring(capacity) {}

  std::mutex mutex;
  std::condition_variable cv;
  std::size_t capacity;
  std::vector<detail::BroadcastSlot<T>> ring;
  std::uint64_t head = 0;  // sequence number of the next value sent
  std::size_t senders = 1;
  std::size_t receivers = 0;
  std::size_t waiting = 0;  // receivers inside a wait
  std::atomic<std::uint64_t> changes{0};

  std::uint64_t oldest_held() const { return head > capacity ? head - capacity : 0; }

  // With the lock held: puts `value` in the next slot and hands back the value it replaces, to be
  // destroyed after the lock is released.
  std::shared_ptr<const T> put(std::shared_ptr<const T> value) {
    auto& slot = ring[head % capacity];
    ++head;
    detail::note_change(*this);
    slot.sole_reader = receivers == 1;
    return std::exchange(slot.value, std::move(value));
  }

  // Called with the lock held and a value or a lag waiting for the receiver at `next`.
  detail::BroadcastTaken<T> take(std::uint64_t& next) {
    std::uint64_t oldest = oldest_held();
    if (next < oldest) {
      Lagged lagged{oldest - next};
      next = oldest;
      return lagged;
    }
    auto& slot = ring[next % capacity];
    ++next;
    if (slot.sole_reader) return detail::BroadcastSlot<T>{std::move(slot.value), true};
    return slot;
  }
};

template <class T>
BroadcastSender<T>::BroadcastSender(std::size_t capacity)
    : state_(std::make_shared<State>(capacity)) {}

template <class T>
BroadcastSender<T>::BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
  detail::add_sender(state_);
}

template <class T>
BroadcastSender<T>& BroadcastSender<T>::operator=(const BroadcastSender& other) {
  BroadcastSender copy(other);
  std::swap(state_, copy.state_);
  return *this;
}

template <class T>
BroadcastSender<T>::BroadcastSender(BroadcastSender&& other) noexcept
    : state_(std::move(other.state_)) {}

template <class T>
BroadcastSender<T>& BroadcastSender<T>::operator=(BroadcastSender&& other) noexcept {
  BroadcastSender released(std::move(other));  // takes our old state away with it
  std::swap(state_, released.state_);
  return *this;
}

template <class T>
BroadcastSender<T>::~BroadcastSender() {
  detail::drop_sender(state_);
}

template <class T>
std::size_t BroadcastSender<T>::send(T value) {
  if (!state_) return 0;
  // Made before the lock is taken; the value it replaces is destroyed after it is released.
  std::shared_ptr<const T> held = std::make_shared<const T>(std::move(value));
  std::shared_ptr<const T> overwritten;
  std::size_t offered;
  bool wake;
  {
    std::lock_guard lock(state_->mutex);
    offered = state_->receivers;
    if (offered == 0) return 0;
    overwritten = state_->put(std::move(held));
    wake = state_->waiting > 0;
  }
  if (wake) state_->cv.notify_all();
  return offered;
}

template <class T>
std::size_t BroadcastSender<T>::send_all(std::vector<T>& values) {
  if (!state_ || values.empty()) {
    values.clear();
    return 0;
  }
  // The held values are made before the lock is taken, all in one block that each of them keeps
  // alive (one allocation per batch, not one per value); those they replace take their places and
  // are destroyed after it is released. The block takes over the values' own storage, so no value
  // moves; the caller's vector gets new room for as many values.
  const std::size_t count = values.size();
  auto block = std::make_shared<std::vector<T>>(std::move(values));
  values = std::vector<T>();
  values.reserve(count);
  std::vector<std::shared_ptr<const T>> held;
  held.reserve(block->size());
  for (const T& value : *block) held.emplace_back(block, &value);
  std::size_t offered;
  bool wake;
  {
    std::lock_guard lock(state_->mutex);
    offered = state_->receivers;
    if (offered > 0) {
      for (auto& value : held) value = state_->put(std::move(value));
    }
    wake = offered > 0 && state_->waiting > 0;
  }
  values.clear();
  if (wake) state_->cv.notify_all();
  return offered;
}

template <class T>
BroadcastReceiver<T> BroadcastSender<T>::subscribe() const {
  BroadcastReceiver<T> receiver;
  if (!state_) return receiver;
  std::lock_guard lock(state_->mutex);
  ++state_->receivers;
  receiver.next_ = state_->head;
  receiver.state_ = state_;
  return receiver;
}

template <class T>
std::size_t BroadcastSender<T>::receiver_count() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->receivers;
}

template <class T>
BroadcastReceiver<T>::BroadcastReceiver(BroadcastReceiver&& other) noexcept
    : state_(std::move(other.state_)), next_(other.next_) {}

template <class T>
BroadcastReceiver<T>& BroadcastReceiver<T>::operator=(BroadcastReceiver&& other) noexcept {
  BroadcastReceiver released(std::move(other));  // takes our old state away with it
  std::swap(state_, released.state_);
  std::swap(next_, released.next_);
  return *this;
}

template <class T>
BroadcastReceiver<T>::~BroadcastReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  --state_->receivers;
}

template <class T>
std::variant<T, Lagged, RecvError> BroadcastReceiver<T>::recv(std::optional<Deadline> deadline) {
  if (!state_) return RecvError::Closed;
  auto taken = [&]() -> detail::BroadcastTaken<T> {
    std::unique_lock lock(state_->mutex);
    const auto arrived = [&] { return next_ < state_->head || state_->senders == 0; };
    detail::watch_before_sleep(*state_, lock, deadline, arrived);
    bool ready = detail::wait_counted(state_->cv, lock, state_->waiting, deadline, arrived);
    if (next_ < state_->head) return state_->take(next_);
    return ready ? RecvError::Closed : RecvError::TimedOut;
  }();
  return detail::finish_take(std::move(taken));
}

template <class T>
std::variant<T, Lagged, RecvError> BroadcastReceiver<T>::try_recv() {
  if (!state_) return RecvError::Closed;
  auto taken = [&]() -> detail::BroadcastTaken<T> {
    std::lock_guard lock(state_->mutex);
    if (next_ < state_->head) return state_->take(next_);
    return state_->senders == 0 ? RecvError::Closed : RecvError::TimedOut;
  }();
  return detail::finish_take(std::move(taken));
}

}  // namespace dravnel::runtime
