#include <gtest/gtest.h>

#include <thread>

#include "net/GUIProgress.h"
#include "net/NodeList.h"

namespace {

MacAddress node(std::uint8_t last) { return MacAddress({0x02, 0, 0, 0, 0, last}); }

// The window reads entry k after the k-th "found node" message while the sniffer keeps appending: each
// read must give that entry whole, however the list grows meanwhile.
TEST(NodeList, EntryKIsReadableAfterTheKthMessageWhileAppendsGoOn) {
    NodeList nodes;
    GUIProgress progress;
    constexpr int count = 2000;
    std::thread sniffer([&] {
        for (int i = 0; i < count; ++i) {
            nodes.append(node(static_cast<std::uint8_t>(i)));
            progress.addMessage("found node");
        }
    });
    int k = 0;
    while (k < count) {
        if (progress.messageCount() > k) {
            const MacAddress entry = nodes.at(static_cast<std::size_t>(k));
            ASSERT_EQ(entry.text, node(static_cast<std::uint8_t>(k)).text) << k;
            ++k;
        }
    }
    sniffer.join();
    EXPECT_EQ(nodes.size(), static_cast<std::size_t>(count));
}

TEST(NodeList, KeepsDuplicatesInArrivalOrderAndClears) {
    NodeList nodes;
    nodes.append(node(1));
    nodes.append(node(2));
    nodes.append(node(1));
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes.at(2).text, "02:00:00:00:00:01");
    EXPECT_EQ(nodes.at(3).text, "");  // no such entry: an empty address
    nodes.clear();
    EXPECT_TRUE(nodes.empty());
}

TEST(NodeList, HoldsAtMostItsCapAndRefusesFurtherEntries) {
    NodeList nodes;
    for (std::size_t i = 0; i < NodeList::maxEntries; ++i)
        ASSERT_TRUE(nodes.append(node(static_cast<std::uint8_t>(i)))) << i;
    EXPECT_FALSE(nodes.append(node(0xEE)));
    EXPECT_EQ(nodes.size(), NodeList::maxEntries);
    EXPECT_EQ(nodes.at(NodeList::maxEntries - 1).text,
              node(static_cast<std::uint8_t>(NodeList::maxEntries - 1)).text);
    nodes.clear();
    EXPECT_TRUE(nodes.append(node(1)));  // a new search starts with room again
}

}  // namespace
