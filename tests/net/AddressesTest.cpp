/*
 * Tests the address helpers: IPv4 text to number and back, MAC text in both directions, byte-wise
 * address comparison, ARP address normalisation and finding an adapter's IPv4 address by its
 * description. IPv4 values keep the first octet in the lowest byte, which is how ipOf builds the
 * expected numbers. Parsing failures surface as std::out_of_range or std::invalid_argument, the
 * exceptions the standard string-to-number conversions throw.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "net/AdapterTable.h"
#include "net/Addresses.h"
#include "net/ArpCache.h"
#include "tests/ParamName.h"

namespace {

// Packs four octets with the first one lowest, so ipOf(192, 168, 0, 10) is 0x0A00A8C0.
std::uint32_t ipOf(int a, int b, int c, int d) {
    return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 8 |
           static_cast<std::uint32_t>(c) << 16 | static_cast<std::uint32_t>(d) << 24;
}

struct IpCase {
    const char* text;
    std::uint32_t value;
};

// Gives gtest the quoted text of a case for its failure messages.
void PrintTo(const IpCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class StringToIpTest : public testing::TestWithParam<IpCase> {};

TEST_P(StringToIpTest, GivesTheOctetsFirstOctetLowest) {
    EXPECT_EQ(stringToIp(GetParam().text), GetParam().value);
}

// Each octet keeps only its low 8 bits, so 300 becomes 44 and -1 becomes 255. Leading spaces and
// trailing text after the fourth number are accepted, and "" and "-" both give 0.
INSTANTIATE_TEST_SUITE_P(Texts, StringToIpTest,
                         testing::Values(IpCase{"", 0}, IpCase{"-", 0},
                                         IpCase{"192.168.0.10", ipOf(192, 168, 0, 10)},
                                         IpCase{"10.0.0.300", ipOf(10, 0, 0, 44)},  // low 8 bits kept
                                         IpCase{" 1.2.3.4", ipOf(1, 2, 3, 4)},      // like std::stoi
                                         IpCase{"1.2.3.4.5", ipOf(1, 2, 3, 4)},     // stops at the non-digit
                                         IpCase{"1.-1.3.4x", ipOf(1, 255, 3, 4)}),
                         PrintedParamName());

// Too few octets throw out_of_range, and a part that is not a number throws invalid_argument. With
// "1.2.x" the bad third part is met before the missing fourth, so the result is invalid_argument.
TEST(StringToIp, FailsAsTheStandardConversionsDo) {
    EXPECT_THROW(stringToIp("1.2.3"), std::out_of_range);
    EXPECT_THROW(stringToIp("1"), std::out_of_range);
    EXPECT_THROW(stringToIp("a.b.c.d"), std::invalid_argument);
    EXPECT_THROW(stringToIp("1.2.3."), std::invalid_argument);
    EXPECT_THROW(stringToIp("1.2.x"), std::invalid_argument);  // the bad part comes before the missing one
    EXPECT_THROW(stringToIp("1.2.3.99999999999"), std::out_of_range);
}

TEST(IpToString, WritesTheOctetsFromTheLowestByte) {
    EXPECT_EQ(ipToString(ipOf(192, 168, 0, 10)), "192.168.0.10");
    EXPECT_EQ(ipToString(0), "0.0.0.0");
    EXPECT_EQ(ipToString(stringToIp("255.1.2.254")), "255.1.2.254");
}

// The two directions do not round-trip: macToString writes unpadded decimal (0x1B becomes 27),
// while stringToMac reads hex digits in either case.
TEST(MacText, MacToStringIsDecimalAndStringToMacReadsHex) {
    const std::uint8_t mac[6] = {0x00, 0x1B, 0xFF, 0x01, 0x02, 0x0A};
    EXPECT_EQ(macToString(mac), "0:27:255:1:2:10");
    const auto parsed = stringToMac("00:1B:FF:01:02:0A");
    EXPECT_TRUE(macBytesEqual(parsed.data(), mac));
    EXPECT_EQ(stringToMac("0A:1b:ff:00:02:3C"),
              (std::array<std::uint8_t, 6>{0x0A, 0x1B, 0xFF, 0x00, 0x02, 0x3C}));
    EXPECT_THROW(stringToMac("00:1B:FF"), std::out_of_range);
    EXPECT_THROW(stringToMac("zz:1B:FF:01:02:0A"), std::invalid_argument);
}

TEST(AddressComparisons, StopAtTheFirstDifferentByte) {
    const std::uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    const std::uint8_t b[6] = {1, 2, 3, 4, 5, 7};
    // The arrays differ only in the sixth byte, which ipBytesEqual never reaches.
    EXPECT_TRUE(ipBytesEqual(a, b));  // only four bytes compared
    EXPECT_FALSE(macBytesEqual(a, b));
    EXPECT_TRUE(macBytesEqual(a, a));
    EXPECT_TRUE(ipValuesEqual(ipOf(1, 2, 3, 4), ipOf(1, 2, 3, 4)));
    EXPECT_FALSE(ipValuesEqual(ipOf(1, 2, 3, 4), ipOf(1, 2, 3, 5)));
}

struct NormaliseCase {
    const char* text;
    const char* normalised;
};

void PrintTo(const NormaliseCase& c, std::ostream* out) { *out << c.text; }

class NormaliseArpAddressTest : public testing::TestWithParam<NormaliseCase> {};

TEST_P(NormaliseArpAddressTest, DropsLeadingZerosAfterTheFirstOctet) {
    EXPECT_EQ(normaliseArpAddress(GetParam().text), GetParam().normalised);
}

// Leading zeros go only from octets two to four, so "010" stays first while "00" becomes "0".
INSTANTIATE_TEST_SUITE_P(Texts, NormaliseArpAddressTest,
                         testing::Values(NormaliseCase{"192.168.001.010", "192.168.1.10"},
                                         NormaliseCase{"192.168.010.005", "192.168.10.5"},
                                         NormaliseCase{"192.168.0.10", "192.168.0.10"},
                                         NormaliseCase{"10.0.0.0", "10.0.0.0"},
                                         NormaliseCase{"010.0.00.1", "010.0.0.1"}),
                         PrintedParamName());

// Every entry is scanned and a later match replaces an earlier one; no match gives 0.
TEST(AdapterByDescription, TheLaterOfTwoAdaptersWithOneDescriptionWins) {
    std::vector<NetworkAdapter> table(3);
    table[0].description = "eth0";
    table[0].ipv4 = ipOf(10, 0, 0, 1);
    table[1].description = "eth1";
    table[1].ipv4 = ipOf(10, 0, 1, 1);
    table[2].description = "eth0";
    table[2].ipv4 = ipOf(10, 0, 2, 1);
    EXPECT_EQ(lastIpWithDescription(table, "eth0"), ipOf(10, 0, 2, 1));
    EXPECT_EQ(lastIpWithDescription(table, "eth1"), ipOf(10, 0, 1, 1));
    EXPECT_EQ(lastIpWithDescription(table, "wlan0"), 0u);
}

}  // namespace
