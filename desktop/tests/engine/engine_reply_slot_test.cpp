/*
 * Checks a one-shot reply slot that one thread fills with an outcome while another waits for it
 * under a time limit. The first test races the delivery against the waiter in many orders and
 * requires that the value arrives. The second test pins two rules: a wait on an empty slot returns
 * nothing, and only once its limit has passed; and a second delivery leaves the first outcome in
 * place.
 */
#include "engine/protocol/reply_slot.h"

#include <gtest/gtest.h>

#include <thread>

namespace zvk {
namespace {

using namespace std::chrono_literals;

TEST(ReplySlotTest, AnOutcomeHandedOverFromAnotherThreadIsNeverMissed) {
  // The hand-over races the waiter's sleep in every order; a lost wake-up would wait out the limit.
  for (int i = 0; i < 3000; ++i) {
    ReplySlot slot;
    std::thread reader([&, i] {
      // The iteration number picks the order: delivering at once, yielding first, or sleeping 0 to
      // 49 microseconds, so that the delivery lands before, while and after the waiter goes to
      // sleep.
      if (i % 3 == 1) std::this_thread::yield();
      if (i % 3 == 2) std::this_thread::sleep_for(std::chrono::microseconds(i % 50));
      slot.deliver(nlohmann::json(i));
    });
    const auto before = std::chrono::steady_clock::now();
    auto got = slot.wait_for(300s);
    reader.join();
    ASSERT_TRUE(got && got->ok()) << i;
    ASSERT_EQ(**got, i);
    // Sixty seconds is far below the 300-second limit, so only a missed wake-up could fail this
    // check.
    ASSERT_LT(std::chrono::steady_clock::now() - before, 60s) << i;
  }
}

TEST(ReplySlotTest, TheFirstOutcomeCountsAndAWaitEndsAtItsLimit) {
  ReplySlot empty;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(empty.wait_for(100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);

  ReplySlot slot;
  slot.deliver(Error("first"));
  slot.deliver(nlohmann::json("second"));
  auto got = slot.wait_for(0ms);
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->ok());
  EXPECT_EQ(got->error().sentence(), "first");
}

}  // namespace
}  // namespace zvk
