/*
 * Tests the message channel's order, capacity, closing and blocking, first on one thread and then
 * across several. A send returns an empty value on success; a refused one returns the error
 * together with the message. A receive returns a status, with the message present when there is
 * one. Copies of an end count separately, so a channel closes only once every copy of the other
 * end has been released or destroyed.
 */
#include "app/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quillmar::ReceiveStatus;
using quillmar::SendError;

TEST(Channel, DeliversInOrderAndRespectsCapacity) {
  auto [sender, receiver] = quillmar::make_bounded_channel<int>(2);
  EXPECT_FALSE(sender.try_send(1));
  EXPECT_FALSE(sender.try_send(2));
  // Both slots are taken, so the third message comes back. Receiving one frees exactly the slot
  // that the later retry of 3 uses.
  auto refused = sender.try_send(3);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error, SendError::full);
  EXPECT_EQ(refused->message, 3);
  EXPECT_EQ(*receiver.try_receive().message, 1);
  EXPECT_FALSE(sender.try_send(3));
  EXPECT_EQ(*receiver.try_receive().message, 2);
  EXPECT_EQ(*receiver.try_receive().message, 3);
  EXPECT_EQ(receiver.try_receive().status, ReceiveStatus::empty);
}

TEST(Channel, UnboundedNeverFillsOrWaits) {
  auto [sender, receiver] = quillmar::make_unbounded_channel<int>();
  // One thread sends everything before reading anything, so a send that waited for room would hang
  // here.
  for (int i = 0; i < 10'000; ++i) ASSERT_FALSE(sender.send(i));
  for (int i = 0; i < 10'000; ++i) ASSERT_EQ(*receiver.receive().message, i);
}

TEST(Channel, ClosesForReceiversAfterQueuedMessagesWhenEverySenderIsGone) {
  // `unique_ptr` also makes this a test that messages are moved through, since it cannot be
  // copied.
  auto [sender, receiver] = quillmar::make_bounded_channel<std::unique_ptr<int>>(4);
  auto copy = sender;
  ASSERT_FALSE(sender.try_send(std::make_unique<int>(7)));
  sender.release();
  EXPECT_EQ(receiver.try_receive().status, ReceiveStatus::message);
  EXPECT_EQ(receiver.try_receive().status, ReceiveStatus::empty) << "a copy of the sender is still alive";
  ASSERT_FALSE(copy.try_send(std::make_unique<int>(8)));
  copy.release();
  // Both senders are gone by now, yet the queued 8 is still delivered before the channel reports
  // closed.
  auto last = receiver.receive();
  ASSERT_EQ(last.status, ReceiveStatus::message);
  EXPECT_EQ(**last.message, 8);
  EXPECT_EQ(receiver.receive().status, ReceiveStatus::closed);
  EXPECT_EQ(receiver.try_receive().status, ReceiveStatus::closed);
  // Closed must win over waiting; otherwise this call would block for an hour.
  EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now() + 1h).status, ReceiveStatus::closed);
}

TEST(Channel, ClosesForSendersWhenEveryReceiverIsGoneAndDropsTheQueue) {
  auto [sender, receiver] = quillmar::make_bounded_channel<std::shared_ptr<int>>(4);
  auto queued = std::make_shared<int>(1);
  ASSERT_FALSE(sender.try_send(queued));
  // One reference is the local variable, the other the queued copy. Releasing the receiver must
  // destroy the latter at once, bringing the count to 1.
  EXPECT_EQ(queued.use_count(), 2);
  receiver.release();
  EXPECT_EQ(queued.use_count(), 1) << "queued messages are dropped";
  auto message = std::make_shared<int>(2);
  auto refused = sender.send(message);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error, SendError::closed);
  EXPECT_EQ(refused->message, message) << "the message is handed back";
  EXPECT_EQ(sender.try_send(message)->error, SendError::closed);
}

TEST(Channel, ReceiveUntilReportsAPassedDeadline) {
  auto [sender, receiver] = quillmar::make_unbounded_channel<int>();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver.receive_until(start + 20ms).status, ReceiveStatus::timed_out);
  // Only a lower bound is checked, since the scheduler may wake the thread later. The sender has
  // to stay alive, or the status would be closed instead of timed out.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_EQ(receiver.receive_until(start).status, ReceiveStatus::timed_out);
  ASSERT_FALSE(sender.try_send(5));
  EXPECT_EQ(*receiver.receive_until(start).message, 5) << "a waiting message beats a passed deadline";
}

TEST(Channel, WaitingSendAndReceiveWakeEachOther) {
  auto [sender, receiver] = quillmar::make_bounded_channel<int>(1);
  ASSERT_FALSE(sender.try_send(1));
  // The receiver is moved in, not copied, so no receiving end stays behind on the main thread to
  // keep the channel open.
  std::thread consumer([receiver = std::move(receiver)]() mutable {
    // The delay makes it likely that the sender is already waiting, but the results are the same
    // if it is not.
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(*receiver.receive().message, 1);
    EXPECT_EQ(*receiver.receive().message, 2);
    EXPECT_EQ(*receiver.receive().message, 3);
  });
  EXPECT_FALSE(sender.send(2));  // waits for room
  EXPECT_FALSE(sender.send(3));
  // The join must come before the closed check, because the receiver is destroyed only when the
  // thread finishes.
  consumer.join();
  // The consumer's end went with its thread.
  EXPECT_EQ(sender.try_send(4)->error, SendError::closed);
}

TEST(Channel, ReleasingTheLastReceiverWakesABlockedSender) {
  auto [sender, receiver] = quillmar::make_bounded_channel<int>(1);
  ASSERT_FALSE(sender.try_send(1));
  std::thread closer([receiver = std::move(receiver)]() mutable {
    std::this_thread::sleep_for(10ms);
    receiver.release();
  });
  auto refused = sender.send(2);
  // Join before any ASSERT: a failed one returns from the test, and destroying a joinable thread
  // terminates the program.
  closer.join();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error, SendError::closed);
  EXPECT_EQ(refused->message, 2);
}

TEST(Channel, ManyProducersAndConsumersLoseNothing) {
  constexpr int producers = 4, consumers = 3, per_producer = 5'000;
  // Eight slots for 20,000 messages make it likely that producers and consumers have to wait for
  // each other.
  auto [sender, receiver] = quillmar::make_bounded_channel<int>(8);
  std::atomic<long long> sum{0};
  std::atomic<int> count{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < consumers; ++c) {
    threads.emplace_back([&, receiver = receiver]() mutable {
      for (;;) {
        auto received = receiver.receive();
        if (received.status == ReceiveStatus::closed) return;
        sum += *received.message;
        ++count;
      }
    });
  }
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([p, sender = sender]() mutable {
      // Each producer sends its own range, so together they send every value from 0 to 19,999
      // once.
      for (int i = 0; i < per_producer; ++i) ASSERT_FALSE(sender.send(p * per_producer + i));
    });
  }
  // The original ends must go before the joins. A sender left here would keep the consumers
  // waiting for a close that never comes.
  sender.release();
  receiver.release();
  for (auto& thread : threads) thread.join();
  const long long n = producers * per_producer;
  EXPECT_EQ(count.load(), n);
  // The count alone would miss a message lost while another is duplicated; the sum, 20,000 ×
  // 19,999 / 2 = 199,990,000, helps to catch that.
  EXPECT_EQ(sum.load(), n * (n - 1) / 2);
}

}  // namespace
