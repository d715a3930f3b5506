// The BOOTREPLY as the responder builds it from a request: the fields it sets, the file field, and a
// vendor area that stays well-formed whatever the request carried.
#include "firmware/BootpPacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const std::uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
constexpr std::uint32_t yourAddress = 0x4d0c070a;    // 10.7.12.77
constexpr std::uint32_t serverAddress = 0x010c070a;  // 10.7.12.1

// A request of `length` bytes whose every byte is its offset's low byte times 7 plus 3, so that the
// reply shows which bytes came back as received.
std::vector<std::uint8_t> request(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    bytes[0] = bootp::bootRequest;
    std::memcpy(bytes.data() + bootp::chaddrOffset, mac, sizeof mac);
    return bytes;
}

// The request with a DHCP-form vendor area: the magic cookie, then the options (each code, length,
// data), the end option and zeros up to the request's end. Whatever does not fit into `length` bytes
// is cut off, as a sender that claims more than it sends does.
std::vector<std::uint8_t> dhcpRequest(const std::vector<std::vector<std::uint8_t>>& options,
                                      std::size_t length) {
    std::vector<std::uint8_t> vendor(bootp::magicCookie, bootp::magicCookie + 4);
    for (const auto& option : options) vendor.insert(vendor.end(), option.begin(), option.end());
    vendor.push_back(bootp::endOption);
    auto bytes = request(length);
    std::fill(bytes.begin() + bootp::vendOffset, bytes.end(), 0);
    vendor.resize(std::min(vendor.size(), length - bootp::vendOffset));
    std::copy(vendor.begin(), vendor.end(), bytes.begin() + bootp::vendOffset);
    return bytes;
}

std::vector<std::uint8_t> option(std::uint8_t code, std::size_t length) {
    std::vector<std::uint8_t> bytes{code, static_cast<std::uint8_t>(length)};
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<std::uint8_t>(code + i));
    return bytes;
}

std::vector<std::uint8_t> vendorArea(const std::array<std::uint8_t, bootp::messageSize>& reply) {
    return {reply.begin() + bootp::vendOffset, reply.end()};
}

TEST(BootReply, FileFieldHoldsTheBootFileNameFollowedByZeros) {
    const auto in = request(300);
    const auto reply = buildBootReply(in.data(), in.size(), yourAddress, serverAddress);
    std::vector<std::uint8_t> file(bootp::fileSize, 0);
    std::memcpy(file.data(), "TestFile1.a51", 13);
    EXPECT_EQ(std::vector<std::uint8_t>(reply.begin() + bootp::fileOffset,
                                        reply.begin() + bootp::fileOffset + bootp::fileSize),
              file);
    // Every other field as the responder sets or copies it.
    std::vector<std::uint8_t> expected = in;
    expected[0] = bootp::bootReply;
    std::fill(expected.begin() + bootp::ciaddrOffset, expected.begin() + bootp::ciaddrOffset + 4, 0);
    std::memcpy(expected.data() + bootp::yiaddrOffset, &yourAddress, 4);
    std::memcpy(expected.data() + bootp::siaddrOffset, &serverAddress, 4);
    std::copy(file.begin(), file.end(), expected.begin() + bootp::fileOffset);
    EXPECT_EQ(std::vector<std::uint8_t>(reply.begin(), reply.end()), expected);
}

struct VendorCase {
    const char* label;
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> expectedVendorArea;  // 64 bytes
};

void PrintTo(const VendorCase& c, std::ostream* os) { *os << c.label; }

std::vector<std::uint8_t> padded(std::vector<std::uint8_t> bytes) {
    bytes.resize(bootp::messageSize - bootp::vendOffset, 0);
    return bytes;
}

std::vector<std::uint8_t> cookieAnd(const std::vector<std::vector<std::uint8_t>>& options, bool end) {
    std::vector<std::uint8_t> bytes(bootp::magicCookie, bootp::magicCookie + 4);
    for (const auto& o : options) bytes.insert(bytes.end(), o.begin(), o.end());
    if (end) bytes.push_back(bootp::endOption);
    return padded(bytes);
}

std::vector<std::uint8_t> bytesOf(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    return {bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to)};
}

class VendorArea : public ::testing::TestWithParam<VendorCase> {};

TEST_P(VendorArea, IsAsReceivedOrEndsAfterTheLastWholeOption) {
    const auto& c = GetParam();
    const auto reply = buildBootReply(c.request.data(), c.request.size(), yourAddress, serverAddress);
    EXPECT_EQ(vendorArea(reply), c.expectedVendorArea);
}

// 57 bytes: after the cookie and a 3-byte option it reaches the area's last byte exactly.
const std::vector<std::uint8_t> toTheLastByte = option(60, 55);
INSTANTIATE_TEST_SUITE_P(
    Requests, VendorArea,
    ::testing::Values(
        // A short request comes back padded with zeros; a plain BOOTP one keeps its first 64 bytes.
        VendorCase{"ShortRequest", request(250), padded(bytesOf(request(250), 236, 250))},
        VendorCase{"LongPlainRequest", request(548), bytesOf(request(548), 236, 300)},
        // Options that end inside the reply come back as received.
        VendorCase{"OptionsThatFit", dhcpRequest({option(53, 1), option(55, 4)}, 300),
                   cookieAnd({option(53, 1), option(55, 4)}, true)},
        // An option that runs past the reply's end is left out and the end option closes the area.
        VendorCase{"OptionCutAtTheEnd", dhcpRequest({option(53, 1), option(55, 40), option(60, 30)}, 548),
                   cookieAnd({option(53, 1), option(55, 40)}, true)},
        // Room for the option itself but not for the end option after it: it goes too.
        VendorCase{"NoRoomForTheEndOption", dhcpRequest({option(53, 1), toTheLastByte, option(61, 7)}, 548),
                   cookieAnd({option(53, 1)}, true)},
        // Pad options are whole options of one byte.
        VendorCase{"PadsBeforeALongOption", dhcpRequest({{0}, {0}, option(53, 1), option(12, 80)}, 548),
                   cookieAnd({{0}, {0}, option(53, 1)}, true)},
        // Requests of the reply's length or shorter are held to the same rule: an option that claims
        // more bytes than arrived is left out, though the reply would have room for its claim.
        VendorCase{"OptionPastTheEndOfA300ByteRequest",
                   dhcpRequest({option(53, 1), option(55, 4), option(12, 70)}, 300),
                   cookieAnd({option(53, 1), option(55, 4)}, true)},
        VendorCase{"OptionPastTheEndOfAShortRequest", dhcpRequest({option(53, 1), option(12, 30)}, 260),
                   cookieAnd({option(53, 1)}, true)},
        VendorCase{"LengthByteMissingAtTheEndOfARequest", dhcpRequest({option(53, 1), {12}}, 244),
                   cookieAnd({option(53, 1)}, true)},
        // The overload option would make readers take the file field for options: it never comes back.
        VendorCase{"OverloadOptionInA300ByteRequest",
                   dhcpRequest({option(53, 1), {52, 1, 3}, option(55, 4)}, 300),
                   cookieAnd({option(53, 1), option(55, 4)}, true)},
        VendorCase{"OverloadOptionInALongRequest", dhcpRequest({{52, 1, 1}, option(53, 1)}, 548),
                   cookieAnd({option(53, 1)}, true)},
        // The area ends with the end option even when the request's options did not.
        VendorCase{"OptionsWithoutTheirEndOption", dhcpRequest({option(53, 1), option(55, 2)}, 247),
                   cookieAnd({option(53, 1), option(55, 2)}, true)}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
