/*
 * Pairs replies with waiting requests by id, through a mutex-guarded map of one-shot senders.
 * Whichever call takes a sender out under the lock alone settles it, and sends happen after
 * unlocking.
 */
#include "vestomar/pending_requests.h"

#include <utility>
#include <vector>

namespace dravnel::vestomar {

runtime::OneShotReceiver<Reply> PendingRequests::insert(std::uint64_t id) {
  auto [sender, receiver] = runtime::one_shot<Reply>();
  runtime::OneShotSender<Reply> replaced;
  {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = slots_.try_emplace(id);
    if (!inserted) replaced = std::move(it->second);
    it->second = std::move(sender);
  }
  return std::move(receiver);  // `replaced` goes unsent: its waiter sees the cancellation
}

bool PendingRequests::deliver(std::uint64_t id, Reply reply) {
  runtime::OneShotSender<Reply> slot;
  {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(id);
    if (it == slots_.end()) return false;
    slot = std::move(it->second);
    // Erased before the send, so a second reply to the same id finds no slot and returns false.
    slots_.erase(it);
  }
  slot.send(std::move(reply));
  return true;
}

void PendingRequests::remove(std::uint64_t id) {
  // Declared before the lock, so the removed sender is destroyed only after the mutex is released.
  runtime::OneShotSender<Reply> slot;
  std::lock_guard lock(mutex_);
  auto it = slots_.find(id);
  if (it == slots_.end()) return;
  slot = std::move(it->second);
  slots_.erase(it);
}

void PendingRequests::fail_all(std::string_view message) {
  std::map<std::uint64_t, runtime::OneShotSender<Reply>> taken;
  {
    std::lock_guard lock(mutex_);
    // Requests inserted after this swap land in the emptied map and are not failed here.
    taken.swap(slots_);
  }
  for (auto& [id, slot] : taken) {
    slot.send(std::unexpected(RequestFailure{FailureKind::LinkFailure, std::string(message)}));
  }
}

std::size_t PendingRequests::size() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

}  // namespace dravnel::vestomar
