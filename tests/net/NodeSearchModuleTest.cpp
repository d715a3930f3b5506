/*
 * Checks three node-search entry points with no sensor present. sniffOneNode must return -1 within
 * a second when given no socket or a default Socket, and it must leave the output zeroed.
 * stopSnifferThread must succeed with one message when no sniffer runs. A wake datagram sent to
 * the loopback must return 0 and print its success line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "net/GUIProgress.h"
#include "net/NodeSearch.h"

namespace {

using namespace std::chrono_literals;

TEST(NodeSearchModule, SniffOneNodeWithoutASocketFailsAtOnce) {
    std::vector<std::uint8_t> output(11, 0x77);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sniffOneNode(nullptr, output.data(), 0, 1), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(output, std::vector<std::uint8_t>(11, 0));  // what the zeroed buffer held

    const Socket closed;
    EXPECT_EQ(sniffOneNode(&closed, output.data(), 0, 1), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(NodeSearchModule, StopSnifferThreadFindsNoneAndSucceeds) {
    GUIProgress progress;
    EXPECT_TRUE(stopSnifferThread(&progress));
    ASSERT_EQ(progress.messageCount(), 1);
    EXPECT_EQ(progress.message(0), "snifferThread already null");
}

TEST(NodeSearchModule, WakeDatagramToLoopbackIsSentAndReported) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(sendUdpTestMessage("127.0.0.1"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Message sent successfully.\n");
}

}  // namespace
