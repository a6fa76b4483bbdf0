#pragma once
// Channel<T>: a first-in first-out queue of messages between threads, bounded or
// unbounded. make_channel gives one Sender and one Receiver; both are copyable
// handles, and the channel closes by counting them:
//   - every Sender released: receivers still get the queued messages, then "closed";
//   - every Receiver released: the queue is dropped, every send fails and hands
//     the message back.
// Any thread may use any handle; one mutex inside guards the queue and the counts.
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillmar {

enum class SendError { full, closed };
enum class ReceiveStatus { message, empty, closed, timed_out };

template <class T>
struct SendFailure {
  SendError error;
  T message;  // handed back to the sender
};

template <class T>
struct Received {
  ReceiveStatus status;
  std::optional<T> message;  // set only when status is `message`
  explicit operator bool() const { return status == ReceiveStatus::message; }
};

namespace channel_detail {

template <class T>
struct State {
  explicit State(std::optional<std::size_t> bound) : capacity(bound) {}
  std::mutex mutex;
  std::condition_variable readable;  // a message arrived, or every sender left
  std::condition_variable writable;  // room was made, or every receiver left
  std::deque<T> queue;               // guarded by mutex
  const std::optional<std::size_t> capacity;
  std::size_t senders = 0;    // guarded by mutex
  std::size_t receivers = 0;  // guarded by mutex

  bool full() const { return capacity && queue.size() >= *capacity; }
};

}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Puts the message in at once, or hands it back because the channel is full or closed.
  std::optional<SendFailure<T>> try_send(T message) {
    std::unique_lock lock(state_->mutex);
    if (state_->receivers == 0) return SendFailure<T>{SendError::closed, std::move(message)};
    if (state_->full()) return SendFailure<T>{SendError::full, std::move(message)};
    state_->queue.push_back(std::move(message));
    lock.unlock();
    state_->readable.notify_one();
    return std::nullopt;
  }

  // Waits while a bounded channel is full; fails only when the channel is closed.
  std::optional<SendFailure<T>> send(T message) {
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [&] { return state_->receivers == 0 || !state_->full(); });
    if (state_->receivers == 0) return SendFailure<T>{SendError::closed, std::move(message)};
    state_->queue.push_back(std::move(message));
    lock.unlock();
    state_->readable.notify_one();
    return std::nullopt;
  }

  // Releases this end now (as destruction would); the handle is empty afterwards.
  void release() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    const bool last = --state_->senders == 0;
    lock.unlock();
    if (last) state_->readable.notify_all();
    state_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<std::size_t>);
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) { attach(); }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(const Receiver& other) : state_(other.state_) { attach(); }
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Receiver() { release(); }

  // A message, or empty, or closed; never waits.
  Received<T> try_receive() {
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

  // Whether a message waits; never waits itself. Another receiver of the channel may take it first.
  bool has_message() const {
    std::lock_guard lock(state_->mutex);
    return !state_->queue.empty();
  }

  // Waits for a message; closed once every sender is gone and the queue is empty.
  Received<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  // Waits until the deadline on the monotonic clock; timed_out when it passed.
  Received<T> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    const bool ready = state_->readable.wait_until(
        lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!ready) return Received<T>{ReceiveStatus::timed_out, std::nullopt};
    return take(lock);
  }

  // True once every sender has been released; queued messages may still wait.
  bool senders_gone() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

  // Releases this end now; when it was the last receiver the queue is dropped.
  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    std::unique_lock lock(state_->mutex);
    const bool last = --state_->receivers == 0;
    if (last) dropped.swap(state_->queue);
    lock.unlock();
    if (last) state_->writable.notify_all();
    state_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<std::size_t>);
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) { attach(); }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }

  Received<T> take(std::unique_lock<std::mutex>& lock) {
    if (state_->queue.empty()) {
      const auto status = state_->senders == 0 ? ReceiveStatus::closed : ReceiveStatus::empty;
      return Received<T>{status, std::nullopt};
    }
    Received<T> received{ReceiveStatus::message, std::move(state_->queue.front())};
    state_->queue.pop_front();
    lock.unlock();
    state_->writable.notify_one();
    return received;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

// A channel holding at most `capacity` messages, or unbounded when none is given.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<std::size_t> capacity) {
  assert((!capacity || *capacity > 0) && "a bounded channel needs room for one message");
  auto state = std::make_shared<channel_detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(std::size_t capacity) {
  return make_channel<T>(capacity);
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
  return make_channel<T>(std::nullopt);
}

}  // namespace quillmar
