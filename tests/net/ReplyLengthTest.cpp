#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "net/SensorIdentity.h"
#include "net/TcpHandler.h"
#include "tests/net/LoopbackAddress.h"
#include "tests/net/ScriptedPeer.h"

// Every reader gets replies of each length from 0 to 1024 bytes and must decode exactly the bytes that
// came (the sanitizer build turns a look past them into a failure: the readers decode from a copy of
// exactly that size).
namespace {

constexpr int maxReply = TcpHandler::replyBufferSize;

// The peer's reply of the given length to a telegram; a read gets its address echoed where there is room.
Bytes replyFor(const Bytes& telegram, std::size_t length) {
    Bytes reply(length);
    for (std::size_t i = 0; i < length; ++i) reply[i] = static_cast<std::uint8_t>(i * 37 + length);
    if (telegram.size() >= 4 && telegram[1] == 0x02) {
        if (length > 2) reply[2] = telegram[2];
        if (length > 3) reply[3] = telegram[3];
    }
    return reply;
}

std::uint32_t lastFour(const Bytes& r) {
    const std::size_t n = r.size();
    return r[n - 4] | r[n - 3] << 8 | r[n - 2] << 16 | static_cast<std::uint32_t>(r[n - 1]) << 24;
}

std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

TEST(ReplyLength, EveryReaderDecodesOnlyTheBytesThatArrived) {
    const std::string address = uniqueLoopbackAddress();
    std::atomic<std::size_t> length{0};
    ScriptedPeer sensor(address, TcpHandler::commandPort, [&length](const Bytes& telegram) {
        if (length == 0) return ScriptedPeer::Answer::close();
        return ScriptedPeer::Answer::reply(replyFor(telegram, length));
    });
    ASSERT_TRUE(sensor.ready());
    const Bytes readTelegram{0x01, 0x02, 0x12, 0x34, 0x05};
    const Bytes guardTelegram{0x01, 0x03, 0x00, 0x00, 0x04, 0xA5, 0x5A, 0xC3, 0x3C};
    const Bytes fAddressTelegram{0x01, 0x02, 0x58, 0x00, 0x02, 0x00};

    for (std::size_t n = 0; n <= maxReply; ++n) {
        SCOPED_TRACE("reply length " + std::to_string(n));
        length = n;
        const Bytes any = replyFor({}, n);
        TcpHandler handler(address, TcpHandler::commandPort);
        ASSERT_EQ(handler.status(), 0);

        const std::string uid = readUid(handler);
        const std::string version = readFwVersion(handler);
        const std::string item = readItemNumber(handler);
        const std::string serial = readSerialNumber(handler);
        const std::string name = readDeviceName(handler);
        const std::int32_t fAddress = readFAddress(handler);
        Bytes output(5, 0x77);
        const std::int32_t readResult = handler.readMemory(0x1234, output.data(), 5);
        const std::int32_t guardResult = handler.unlockWrite();

        if (n >= 4) {
            const std::uint32_t last = lastFour(any);
            ASSERT_EQ(uid, "0x" + hex8(last));
            char text[16];
            std::snprintf(text, sizeof text, "%x.%x.%x.%x", any[n - 1], any[n - 2], any[n - 3], any[n - 4]);
            ASSERT_EQ(version, text);
        } else {
            ASSERT_EQ(uid, "0x");
            ASSERT_EQ(version, "");
            ASSERT_EQ(item, "0");
            ASSERT_EQ(serial, "0");
        }
        const Bytes itemReply = replyFor({0x01, 0x02, 0x00, 0x5D}, n);
        const Bytes serialReply = replyFor({0x01, 0x02, 0x00, 0x61}, n);
        if (n >= 4) {
            ASSERT_EQ(item, std::to_string(static_cast<std::int32_t>(lastFour(itemReply))));
            ASSERT_EQ(serial, std::to_string(static_cast<std::int32_t>(lastFour(serialReply))));
        }
        ASSERT_EQ(name, n >= 2 ? std::string(any.begin() + 2, any.end()) : "");
        const Bytes fReply = replyFor(fAddressTelegram, n);
        ASSERT_EQ(fAddress, n == 7 ? fReply[5] + 256 * fReply[6] : 0);

        const Bytes readReply = replyFor(readTelegram, n);
        if (n == 0) {
            ASSERT_EQ(readResult, -2);
        } else if (n < 4) {
            ASSERT_EQ(readResult, -5);
        } else {
            ASSERT_EQ(readResult, 0);
            for (std::size_t i = 0; i < 5; ++i) ASSERT_EQ(output[i], 5 + i < n ? readReply[5 + i] : 0) << i;
        }
        const Bytes guardReply = replyFor(guardTelegram, n);
        if (n != 7) {
            ASSERT_EQ(guardResult, -2);
        } else {
            const bool echoed =
                guardReply[0] == 0 && guardReply[1] == 0 &&
                Bytes(guardReply.begin() + 3, guardReply.end()) == Bytes{0xA5, 0x5A, 0xC3, 0x3C};
            ASSERT_EQ(guardResult, echoed ? 0 : -5);
        }
    }
}

}  // namespace
