#include "net/GUIProgress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "net/MacAddress.h"
#include "net/SensorInfo.h"

// Holds a progress object's lock from a thread of its own, as a stuck writer would, until it goes out
// of scope; `longest` at most, so that a member that waited for the lock instead of giving up still
// returns (with a value that was not dropped).
class GUIProgressLockHolder {
  public:
    GUIProgressLockHolder(GUIProgress& progress, std::chrono::milliseconds longest) {
        std::promise<void> locked;
        auto taken = locked.get_future();
        holder = std::thread([&progress, longest, &locked, released = release.get_future()] {
            std::lock_guard lock(progress.mutex);
            locked.set_value();
            released.wait_for(longest);
        });
        taken.wait();
    }
    ~GUIProgressLockHolder() {
        release.set_value();
        holder.join();
    }

  private:
    std::promise<void> release;
    std::thread holder;
};

namespace {

using namespace std::chrono_literals;

TEST(GUIProgress, StartsEmptyAndStopped) {
    GUIProgress progress;
    EXPECT_EQ(progress.messageCount(), 0);
    EXPECT_EQ(progress.position(), 0);
    EXPECT_EQ(progress.max(), 0);
    EXPECT_FALSE(progress.running);
}

TEST(GUIProgress, KeepsMessagesInOrderAndValues) {
    GUIProgress progress;
    progress.addMessage("one");
    progress.addMessage("two");
    progress.addMessage("three");
    progress.setMax(120);
    progress.setPosition(7);
    ASSERT_EQ(progress.messageCount(), 3);
    EXPECT_EQ(progress.message(0), "one");
    EXPECT_EQ(progress.message(1), "two");
    EXPECT_EQ(progress.message(2), "three");
    EXPECT_EQ(progress.message(3), "");
    EXPECT_EQ(progress.message(-1), "");
    EXPECT_EQ(progress.max(), 120);
    EXPECT_EQ(progress.position(), 7);
}

// A worker fed from the wire must not grow the log without bound: past the cap only the notice is kept,
// once, as the last entry, and everything before it stays in order.
TEST(GUIProgress, LogKeepsAtMostItsCapWithTheNoticeLast) {
    GUIProgress progress;
    const auto cap = static_cast<std::int32_t>(GUIProgress::maxMessages);
    for (std::int32_t i = 0; i < cap + 1000; ++i) progress.addMessage(std::to_string(i));
    ASSERT_EQ(progress.messageCount(), cap);
    EXPECT_EQ(progress.message(0), "0");
    EXPECT_EQ(progress.message(cap - 2), std::to_string(cap - 2));
    EXPECT_EQ(progress.message(cap - 1), GUIProgress::droppedNotice);
    EXPECT_GT(GUIProgress::maxMessages, 70000u);  // a 32 MiB image's log (a line per block) fits whole
}

TEST(GUIProgress, MembersGiveUpWhileAnotherThreadHoldsTheLock) {
    GUIProgress progress;
    progress.addMessage("kept");
    progress.setMax(5);
    progress.setPosition(3);
    {
        GUIProgressLockHolder holder(progress, 30s);
        const auto start = std::chrono::steady_clock::now();
        progress.addMessage("dropped");
        progress.setMax(99);
        progress.setPosition(98);
        EXPECT_EQ(progress.messageCount(), 0);
        EXPECT_EQ(progress.message(0), "");
        EXPECT_EQ(progress.max(), 0);
        EXPECT_EQ(progress.position(), 0);
        const auto waited = std::chrono::steady_clock::now() - start;
        // Seven members, each waiting its 100 ms once, all while the lock is held.
        EXPECT_GE(waited, 7 * 95ms);
    }
    ASSERT_EQ(progress.messageCount(), 1);
    EXPECT_EQ(progress.message(0), "kept");
    EXPECT_EQ(progress.max(), 5);
    EXPECT_EQ(progress.position(), 3);
}

TEST(MacAddress, SpellsBytesAsUpperCaseHex) {
    EXPECT_EQ(MacAddress({0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}).text, "0A:0B:0C:0D:0E:0F");
    EXPECT_EQ(MacAddress({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}).text, "00:1A:2B:3C:4D:5E");
    const MacAddress empty;
    EXPECT_EQ(empty.text, "");
    EXPECT_EQ(empty.bytes, (std::array<std::uint8_t, 6>{}));
}

}  // namespace
