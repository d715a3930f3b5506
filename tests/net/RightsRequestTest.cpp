// The messages between the window and the rights helper: what goes out reads back the same, and
// anything that is not exactly one well-formed message reads as nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "net/platform/RightsRequest.h"

namespace {

std::optional<RightsRequest> parse(const std::vector<std::uint8_t>& bytes) {
    return parseRightsRequest(bytes.data(), bytes.size());
}

TEST(RightsRequest, EachKindReadsBackAsWritten) {
    for (const RightsRequest& request :
         {RightsRequest{RightsRequestKind::rawSocket, "eth0"},
          RightsRequest{RightsRequestKind::removeNeighbour, "enp3s0", 0x0a00a8c0u},
          RightsRequest{RightsRequestKind::serverSocket, "stvhost1", 0, 69}}) {
        const auto parsed = parse(encodeRightsRequest(request));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->kind, request.kind);
        EXPECT_EQ(parsed->adapter, request.adapter);
        EXPECT_EQ(parsed->address, request.address);
        EXPECT_EQ(parsed->port, request.port);
    }
}

TEST(RightsRequest, AddressTravelsFirstOctetFirstAndPortBigEndian) {
    // kind 3, name "lo", port 67, address 192.168.0.10
    EXPECT_EQ(encodeRightsRequest({RightsRequestKind::serverSocket, "lo", 0x0a00a8c0u, 67}),
              (std::vector<std::uint8_t>{3, 2, 'l', 'o', 0x00, 0x43, 192, 168, 0, 10}));
}

TEST(RightsRequest, AnythingButOneWellFormedRequestIsNone) {
    const std::vector<std::vector<std::uint8_t>> malformed{
        {},                                // nothing
        {1},                               // no name length
        {1, 0},                            // empty name
        {1, 3, 'l', 'o'},                  // name cut short
        {1, 2, 'l', 'o', 0},               // a byte after the request
        {9, 2, 'l', 'o'},                  // unknown kind
        {0, 2, 'l', 'o'},                  // kind zero
        {2, 2, 'l', 'o', 10, 0, 0},        // address cut short
        {3, 2, 'l', 'o', 0, 69, 0, 0, 0},  // bind address cut short
        {1, 2, 'l', 0},                    // zero byte in the name
        {1, 2, '.', '/'},                  // slash in the name
        {1, 16, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'},  // too long
    };
    for (const auto& bytes : malformed) EXPECT_FALSE(parse(bytes)) << bytes.size() << " bytes";
    std::vector<std::uint8_t> overlong{1, 2, 'l', 'o'};
    overlong.resize(rightsMessageLimit + 1);
    EXPECT_FALSE(parse(overlong));
}

TEST(RightsReply, ReadsBackAsWrittenAndRejectsWhatIsNotAReply) {
    const RightsReply reply{RightsStatus::refused, 13, "port 80 is neither"};
    const auto bytes = encodeRightsReply(reply);
    const auto parsed = parseRightsReply(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->status, RightsStatus::refused);
    EXPECT_EQ(parsed->error, 13);
    EXPECT_EQ(parsed->text, reply.text);
    for (const std::vector<std::uint8_t>& bad : {std::vector<std::uint8_t>{0, 0, 0, 0},
                                                 {3, 0, 0, 0, 0, 0},
                                                 {0, 0, 0, 0, 0, 2, 'x'},
                                                 {0, 0, 0, 0, 0, 0, 'x'}})
        EXPECT_FALSE(parseRightsReply(bad.data(), bad.size()));
}

}  // namespace
