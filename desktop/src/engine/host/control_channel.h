#pragma once

// The supervisor's control channel: unbounded, first in first out, one receiving end and one sending
// end. The receiver waits without a limit or until a deadline and tells a time-out from a closed
// channel (the sending end dropped and nothing left to take). Sending never blocks.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zvk {

// The message of the control channel.
struct EngineControl {
  enum class Kind { Exited, Restart, Shutdown };
  Kind kind = Kind::Shutdown;
  std::uint64_t generation = 0;  // exited only: the generation whose output ended

  static EngineControl exited(std::uint64_t g) { return {Kind::Exited, g}; }
  static EngineControl restart() { return {Kind::Restart, 0}; }
  static EngineControl shutdown() { return {Kind::Shutdown, 0}; }
  friend bool operator==(const EngineControl&, const EngineControl&) = default;
};

namespace control_detail {
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<EngineControl> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace control_detail

class ControlSender {
 public:
  explicit ControlSender(std::shared_ptr<control_detail::Shared> shared) : shared_(std::move(shared)) {}
  ControlSender(ControlSender&&) noexcept = default;
  ControlSender& operator=(ControlSender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ControlSender(const ControlSender&) = delete;
  ControlSender& operator=(const ControlSender&) = delete;
  ~ControlSender() { close(); }

  // False when the receiving end is gone.
  bool send(EngineControl message) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver_alive) return false;
    shared_->queue.push_back(message);
    shared_->changed.notify_all();
    return true;
  }

 private:
  void close() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->sender_alive = false;
    shared_->changed.notify_all();
  }
  std::shared_ptr<control_detail::Shared> shared_;
};

class ControlReceiver {
 public:
  enum class Outcome { Message, TimedOut, Closed };
  struct Received {
    Outcome outcome;
    EngineControl message;
  };

  explicit ControlReceiver(std::shared_ptr<control_detail::Shared> shared) : shared_(std::move(shared)) {}
  ControlReceiver(ControlReceiver&&) noexcept = default;
  ControlReceiver(const ControlReceiver&) = delete;
  ControlReceiver& operator=(const ControlReceiver&) = delete;
  ~ControlReceiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->queue.clear();
  }

  Received receive() { return receive_until(std::nullopt); }
  Received receive_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(shared_->mutex);
    for (;;) {
      if (!shared_->queue.empty()) {
        EngineControl message = shared_->queue.front();
        shared_->queue.pop_front();
        return {Outcome::Message, message};
      }
      if (!shared_->sender_alive) return {Outcome::Closed, {}};
      if (!deadline) {
        shared_->changed.wait(lock);
      } else if (shared_->changed.wait_until(lock, *deadline) == std::cv_status::timeout) {
        if (shared_->queue.empty()) return {Outcome::TimedOut, {}};
      }
    }
  }

 private:
  std::shared_ptr<control_detail::Shared> shared_;
};

inline std::pair<ControlSender, ControlReceiver> make_control_channel() {
  auto shared = std::make_shared<control_detail::Shared>();
  return {ControlSender(shared), ControlReceiver(shared)};
}

}  // namespace zvk
