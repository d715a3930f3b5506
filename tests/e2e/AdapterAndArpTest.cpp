// The adapter table and the neighbour-cache removal, in the test bed's host namespace.
#include <sched.h>

#include <chrono>
#include <thread>

#include "net/AdapterTable.h"
#include "net/Addresses.h"
#include "net/ArpCache.h"
#include "tests/e2e/NetnsTestBed.h"

namespace {

using namespace std::chrono_literals;

class AdapterTableTest : public NetnsTestBed {};

TEST_F(AdapterTableTest, ListsEveryInterfaceButLoopbackInKernelOrder) {
    // A second adapter without an address, made after the bed's own.
    bed()
        .startInHost({"ip", "link", "add", "stvextra", "type", "veth", "peer", "name", "stvextra", "netns",
                      bed().sensorNs})
        .wait(5s);
    EXPECT_EQ(adapterDescriptions(), (std::vector<std::string>{"stvhost", "stvextra"}));
    EXPECT_EQ(adapterIpByDescription("stvhost"), stringToIp(bed().hostIp));
    EXPECT_EQ(adapterIpByDescription("stvextra"), 0u);
    EXPECT_EQ(adapterIpByDescription("no such adapter"), 0u);
    ASSERT_EQ(adapterTable().size(), 2u);
    ASSERT_NE(adapterTable()[0].info, nullptr);
    EXPECT_EQ(adapterTable()[0].info->interfaceName, "stvhost");
    EXPECT_EQ(adapterIp(1), bed().hostIp);
    EXPECT_EQ(adapterIp(2), "0.0.0.0");
    EXPECT_EQ(adapterIp(0), "");
    EXPECT_EQ(adapterIp(3), "");
    EXPECT_EQ(adapterIp(-1), "");
}

TEST_F(AdapterTableTest, RepeatedListingKeepsEachEntrysRecordValid) {
    std::vector<NetworkAdapter> table;
    EXPECT_EQ(listAdapters(table), 0);
    EXPECT_EQ(listAdapters(table), 0);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].info->description, table[0].description);
    EXPECT_EQ(table[0].ipv4, stringToIp(bed().hostIp));
}

// Neighbour entries of the host side, as `ip neigh` shows them.
std::string neighbours(netns::NetnsBed& bed) {
    netns::ChildProcess show = bed.startInHost({"ip", "-4", "neigh", "show", "dev", bed.hostIf});
    show.readToEnd(5s);
    std::string text;
    for (const auto& line : show.outputLines()) text += line + "\n";
    return text;
}

void addNeighbour(netns::NetnsBed& bed, const std::string& address) {
    bed.startInHost({"ip", "neigh", "replace", address, "lladdr", "02:00:00:00:00:77", "dev", bed.hostIf,
                     "nud", "reachable"})
        .wait(5s);
}

class ArpCacheTest : public NetnsTestBed {};

TEST_F(ArpCacheTest, RemovesTheEntryOfTheNormalisedAddress) {
    addNeighbour(bed(), "192.168.0.10");
    addNeighbour(bed(), "192.168.1.10");
    ASSERT_NE(neighbours(bed()).find("192.168.1.10 "), std::string::npos);

    EXPECT_FALSE(deleteArpEntry("192.168.001.010"));  // false: an entry was removed
    std::string left = neighbours(bed());
    EXPECT_EQ(left.find("192.168.1.10 "), std::string::npos) << left;
    EXPECT_NE(left.find("192.168.0.10 "), std::string::npos) << left;

    EXPECT_FALSE(deleteArpEntry("192.168.0.10"));  // the zero octet stays
    left = neighbours(bed());
    EXPECT_EQ(left.find("192.168.0.10 "), std::string::npos) << left;

    EXPECT_TRUE(deleteArpEntry("192.168.0.10"));  // nothing left to remove
}

TEST_F(ArpCacheTest, HostsOwnAddressHasNoEntryToRemove) { EXPECT_TRUE(deleteArpEntry(bed().hostIp)); }

TEST(ArpCacheWithoutAddresses, RemovesNothingAndGivesTrue) {
    bool result = false;
    std::thread fresh([&] {
        // A namespace of this thread's own, whose loopback is down and has no address.
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        result = deleteArpEntry("192.168.0.10");
    });
    fresh.join();
    EXPECT_TRUE(result);
}

}  // namespace
