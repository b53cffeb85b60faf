// A one-shot channel: one value from a sender to a receiver that waits with a bound.
// Destroying the sender without sending closes the channel, so the receiver stops waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "fw/runtime.h"

namespace fw {

namespace detail {
template <class T>
struct OneshotSlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool closed = false;    // sender gone or value delivered
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotSlot<T>> slot) : slot_(std::move(slot)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { close(); }

  // Delivers the value; false when the receiver has already given up (the value is dropped).
  bool send(T value) {
    if (!slot_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(slot_->mutex);
      if (!slot_->receiver_gone && !slot_->closed) {
        slot_->value = std::move(value);
        delivered = true;
      }
      slot_->closed = true;
    }
    slot_->ready.notify_all();
    slot_.reset();
    return delivered;
  }

 private:
  void close() {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->closed = true;
    }
    slot_->ready.notify_all();
    slot_.reset();
  }
  std::shared_ptr<detail::OneshotSlot<T>> slot_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotSlot<T>> slot) : slot_(std::move(slot)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->receiver_gone = true;
  }

  // Waits at most `bound` of the runtime's clock for the value. None on time-out or when the
  // sender went away without sending; afterwards the receiver is spent and a late value is
  // dropped.
  std::optional<T> receive_for(std::chrono::steady_clock::duration bound) {
    if (!slot_) return std::nullopt;
    std::unique_lock lock(slot_->mutex);
    rt::wait_on_clock(slot_->ready, lock, bound, [&] { return slot_->closed; });
    std::optional<T> value = std::move(slot_->value);
    slot_->value.reset();
    slot_->receiver_gone = true;
    return value;
  }

 private:
  std::shared_ptr<detail::OneshotSlot<T>> slot_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto slot = std::make_shared<detail::OneshotSlot<T>>();
  return {OneshotSender<T>(slot), OneshotReceiver<T>(slot)};
}

}  // namespace fw
