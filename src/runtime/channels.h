#pragma once
// Channels between threads: OneShot (one value, once), Mpsc (unbounded, many senders, one
// receiver), Broadcast (fixed slots, every receiver sees every value or learns how many it
// missed). All block the calling thread; waits take an optional deadline. A receiver watches the
// channel for a short while before it sleeps; senders wake a receiver only when one sleeps.
//
// Closing rules: a channel closes for the receiving side when its last sender is destroyed (or
// close() is called); a OneShot whose sender is destroyed unsent is "closed".
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace dravnel::runtime {

using Deadline = std::chrono::steady_clock::time_point;

enum class RecvError { Closed, TimedOut };

// ---- OneShot ------------------------------------------------------------------------------------
template <class T> class OneShotSender;
template <class T> class OneShotReceiver;

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot();

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  OneShotSender(OneShotSender&&) noexcept;
  OneShotSender& operator=(OneShotSender&&) noexcept;
  ~OneShotSender();  // unsent: the receiver sees Closed
  // False when the receiver is gone (the value is dropped) or a value was already sent.
  bool send(T value);
  // True when the receiver was destroyed (a waiter gave up).
  bool receiver_gone() const;
 private:
  template <class U> friend std::pair<OneShotSender<U>, OneShotReceiver<U>> one_shot();
  friend class OneShotReceiver<T>;
  struct State;
  std::shared_ptr<State> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  OneShotReceiver(OneShotReceiver&&) noexcept;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept;
  ~OneShotReceiver();
  // Waits for the value. Closed when the sender was destroyed unsent; TimedOut past `deadline`.
  std::variant<T, RecvError> recv(std::optional<Deadline> deadline = std::nullopt);
  std::optional<T> try_recv();
 private:
  template <class U> friend std::pair<OneShotSender<U>, OneShotReceiver<U>> one_shot();
  std::shared_ptr<typename OneShotSender<T>::State> state_;
};

// ---- Mpsc -----------------------------------------------------------------------------------------
template <class T> class MpscSender;
template <class T> class MpscReceiver;

template <class T>
std::pair<MpscSender<T>, MpscReceiver<T>> mpsc();

template <class T>
class MpscSender {
 public:
  MpscSender() = default;
  MpscSender(const MpscSender&);             // senders are clones of one another
  MpscSender& operator=(const MpscSender&);
  MpscSender(MpscSender&&) noexcept;
  MpscSender& operator=(MpscSender&&) noexcept;
  ~MpscSender();
  // False when the receiver is gone; the value is dropped.
  bool send(T value);
  // Queues every value of `values` in order under one lock with one wake-up, and empties it.
  // False when the receiver is gone; the values are dropped.
  bool send_all(std::deque<T>& values);
  bool is_closed() const;
 private:
  template <class U> friend std::pair<MpscSender<U>, MpscReceiver<U>> mpsc();
  friend class MpscReceiver<T>;
  struct State;
  std::shared_ptr<State> state_;
};

template <class T>
class MpscReceiver {
 public:
  MpscReceiver() = default;
  MpscReceiver(MpscReceiver&&) noexcept;
  MpscReceiver& operator=(MpscReceiver&&) noexcept;
  ~MpscReceiver();  // senders then see send() == false
  // Next value in send order. Closed once every sender is gone and the queue is empty.
  std::variant<T, RecvError> recv(std::optional<Deadline> deadline = std::nullopt);
  std::optional<T> try_recv();
  // Waits like recv, then moves every queued value to the end of `out` in send order at once.
  // nullopt when values were taken; otherwise why none were.
  std::optional<RecvError> recv_all(std::deque<T>& out, std::optional<Deadline> deadline = std::nullopt);
  // Wakes a blocked recv with Closed and refuses further sends; queued values stay readable.
  void close();
 private:
  template <class U> friend std::pair<MpscSender<U>, MpscReceiver<U>> mpsc();
  std::shared_ptr<typename MpscSender<T>::State> state_;
};

// ---- Broadcast ------------------------------------------------------------------------------------
inline constexpr std::size_t kBroadcastCapacity = 256;

struct Lagged {
  std::uint64_t missed;  // values this receiver will never see
};

template <class T> class BroadcastReceiver;

// Every value goes to every receiver subscribed at the time of sending. The channel holds the last
// `capacity` values; a receiver that falls further behind gets Lagged{n} once and then continues
// with the oldest value still held. Senders are clones; the channel closes when the last sender is
// destroyed, after which receivers drain what is held and then get Closed.
template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity = kBroadcastCapacity);
  BroadcastSender(const BroadcastSender&);
  BroadcastSender& operator=(const BroadcastSender&);
  BroadcastSender(BroadcastSender&&) noexcept;
  BroadcastSender& operator=(BroadcastSender&&) noexcept;
  ~BroadcastSender();
  // Number of receivers the value was offered to (0: the value is dropped).
  std::size_t send(T value);
  // Sends every value of `values` in order under one lock with one wake-up, and empties it; the
  // same as sending them one by one. Number of receivers they were offered to.
  std::size_t send_all(std::vector<T>& values);
  BroadcastReceiver<T> subscribe() const;
  std::size_t receiver_count() const;
 private:
  struct State;
  std::shared_ptr<State> state_;
  friend class BroadcastReceiver<T>;
};

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver() = default;
  BroadcastReceiver(BroadcastReceiver&&) noexcept;
  BroadcastReceiver& operator=(BroadcastReceiver&&) noexcept;
  ~BroadcastReceiver();
  std::variant<T, Lagged, RecvError> recv(std::optional<Deadline> deadline = std::nullopt);
  std::variant<T, Lagged, RecvError> try_recv();  // TimedOut when nothing is waiting
 private:
  friend class BroadcastSender<T>;
  std::shared_ptr<typename BroadcastSender<T>::State> state_;
  std::uint64_t next_ = 0;
};

}  // namespace dravnel::runtime

#include "runtime/channels_inl.h"
