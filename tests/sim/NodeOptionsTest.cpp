/*
 * Tests the node-side options of parseSimOptions: interface, MAC, node count, answer repetition,
 * probe reply mode and assign prefix. The tests check that these values are taken as given and
 * that defaults apply when none are passed. They also check that malformed or out-of-range values
 * throw std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "sim/NodeResponder.h"
#include "sim/SimOptions.h"

namespace {

// argv here gets no trailing null entry, and argc is simply its size.
SimOptions parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "sensorsim");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    return parseSimOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(NodeOptions, ParsesTheNodeSide) {
    const SimOptions options =
        parse({"--interface", "veth1", "--mac", "0a:0B:0c:0d:0e:0f", "--nodes", "500", "--answer-repeat", "2",
               "--probe-reply", "broadcast", "--assign-prefix", "16"});
    EXPECT_EQ(options.interface, "veth1");
    EXPECT_EQ(parseNodeMac(options.nodeMac),
              (std::array<std::uint8_t, 6>{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}));
    EXPECT_EQ(options.nodes, 500);
    EXPECT_EQ(options.answerRepeat, 2);
    EXPECT_EQ(options.probeReply, ProbeReply::broadcast);
    EXPECT_EQ(options.assignPrefix, 16);
}

TEST(NodeOptions, WithoutAnInterfaceTheNodeSideStaysOff) {
    const SimOptions options = parse({});
    EXPECT_TRUE(options.interface.empty());
    // The defaults are an empty interface, one node and unicast probe replies.
    EXPECT_EQ(options.nodes, 1);
    EXPECT_EQ(options.probeReply, ProbeReply::unicast);
}

TEST(NodeOptions, RejectsBadValues) {
    // The refusals cover a MAC with only five groups, dashes in place of colons, node counts of 0
    // and 5001 where 500 passes, an unknown probe reply, an empty interface name, a 25-character
    // interface name, and prefix 33 where 16 passes.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--mac", "02:00:00:00:00"},
                                                {"--mac", "02-00-00-00-00-01"},
                                                {"--nodes", "0"},
                                                {"--nodes", "5001"},
                                                {"--probe-reply", "sometimes"},
                                                {"--interface", ""},
                                                {"--interface", "a-name-too-long-for-linux"},
                                                {"--assign-prefix", "33"}})
        EXPECT_THROW(parse(bad), std::invalid_argument) << bad[0] << " " << bad[1];
}

}  // namespace
