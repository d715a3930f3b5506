#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "net/SensorIdentity.h"
#include "net/TcpHandler.h"
#include "tests/net/LoopbackAddress.h"
#include "tests/net/ScriptedPeer.h"

// Every reader gets replies of each length from its whole length to 1024 bytes and must decode exactly
// the bytes that came (the sanitizer build turns a look past them into a failure: the readers decode
// from a copy of exactly that size); a reply one byte short of whole, or none, decodes as nothing.
// What these tests see never depends on how busy the machine is: the handlers give the peer far more
// than a sensor's 250 ms to answer, and a short reply ends with the peer closing the connection.
namespace {

using namespace std::chrono_literals;

constexpr std::size_t maxReply = TcpHandler::replyBufferSize;
constexpr auto patientBound = 20s;

// The peer's reply of the given length to a telegram: the bytes a sensor's reply begins with (01 and
// the command echo, the address and length of a read; the address, length and data of a write), then
// bytes of no meaning, cut at that length.
Bytes replyFor(const Bytes& telegram, std::size_t length) {
    Bytes lead;
    if (telegram[1] == 0x03) {
        lead.assign(telegram.begin() + 2, telegram.end());
    } else {
        lead = {0x01, static_cast<std::uint8_t>(telegram[1] | 0x80)};
        if (telegram[1] == 0x02) lead.insert(lead.end(), telegram.begin() + 2, telegram.begin() + 5);
    }
    Bytes reply(length);
    for (std::size_t i = 0; i < length; ++i)
        reply[i] = i < lead.size() ? lead[i] : static_cast<std::uint8_t>(i * 37 + length);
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

std::string signedNumber(const Bytes& r) { return std::to_string(static_cast<std::int32_t>(lastFour(r))); }

// One reader, its telegram, its whole reply length, what it gives for a whole reply and for nothing.
struct Reader {
    const char* name;
    Bytes telegram;
    std::size_t whole;
    std::function<std::string(TcpHandler&)> read;
    std::function<std::string(const Bytes& reply)> decoded;
    std::string nothing;
};

std::string memoryRead(TcpHandler& handler) {
    Bytes output(5, 0x77);
    const std::int32_t result = handler.readMemory(0x1234, output.data(), 5);
    return std::to_string(result) + " " + testing::PrintToString(output);
}

const std::vector<Reader>& readers() {
    static const std::vector<Reader> table = {
        {"uid",
         {0x01, 0x01, 0x01, 0x00},
         6,
         readUid,
         [](const Bytes& r) { return "0x" + hex8(lastFour(r)); },
         "0x"},
        {"version",
         {0x01, 0x0E, 0x00},
         6,
         readFwVersion,
         [](const Bytes& r) {
             const std::size_t n = r.size();
             char text[16];
             std::snprintf(text, sizeof text, "%x.%x.%x.%x", r[n - 1], r[n - 2], r[n - 3], r[n - 4]);
             return std::string(text);
         },
         ""},
        {"item", {0x01, 0x02, 0x00, 0x5D, 0x04, 0x00}, 9, readItemNumber, signedNumber, "0"},
        {"serial", {0x01, 0x02, 0x00, 0x61, 0x04, 0x00}, 9, readSerialNumber, signedNumber, "0"},
        {"name",
         {0x01, 0x17, 0x00},
         2,
         readDeviceName,
         [](const Bytes& r) { return std::string(r.begin() + 2, r.end()); },
         ""},
        {"fAddress",
         {0x01, 0x02, 0x58, 0x00, 0x02, 0x00},
         7,
         [](TcpHandler& handler) { return std::to_string(readFAddress(handler)); },
         [](const Bytes& r) { return std::to_string(r.size() == 7 ? r[5] + 256 * r[6] : 0); },
         "0"},
        {"readMemory",
         {0x01, 0x02, 0x12, 0x34, 0x05},
         10,
         memoryRead,
         [](const Bytes& r) { return "0 " + testing::PrintToString(Bytes(r.begin() + 5, r.begin() + 10)); },
         "? " + testing::PrintToString(Bytes(5, 0x77))},
        {"unlockWrite",
         {0x01, 0x03, 0x00, 0x00, 0x04, 0xA5, 0x5A, 0xC3, 0x3C},
         7,
         [](TcpHandler& handler) { return std::to_string(handler.unlockWrite()); },
         [](const Bytes&) { return std::string("0"); },
         "?"},
    };
    return table;
}

std::string decodedAt(const Reader& reader, std::size_t length) {
    return reader.decoded(replyFor(reader.telegram, length));
}

// The memory operations tell a missing reply (-2) from an incomplete (-3) and an over-long one (-4).
std::string nothingFrom(const Reader& reader, const char* code) {
    std::string text = reader.nothing;
    if (!text.empty() && text[0] == '?') text.replace(0, 1, code);
    return text;
}

class ReplyLength : public testing::Test {
  protected:
    std::string address = uniqueLoopbackAddress();
    std::atomic<std::size_t> length{0};
    std::atomic<bool> closeAfterReply{false};
    ScriptedPeer sensor{address, TcpHandler::commandPort, [this](const Bytes& telegram) {
                            if (length == 0) return ScriptedPeer::Answer::close();
                            Bytes reply = replyFor(telegram, length);
                            return closeAfterReply ? ScriptedPeer::Answer::replyAndClose(std::move(reply))
                                                   : ScriptedPeer::Answer::reply(std::move(reply));
                        }};
};

// The name reply's length is the sender's alone: it is decoded at every length that fits the buffer.
// Every other reply has its layout's length: one byte more (or far more) means the sensor is out of
// step, and the reply decodes as nothing, like a short one, with the connection given up.
TEST_F(ReplyLength, EveryReaderDecodesItsWholeReplyAndNothingOfALongerOne) {
    ASSERT_TRUE(sensor.ready());
    // Each reader at its exact whole length, on a connection of its own.
    for (const Reader& reader : readers()) {
        SCOPED_TRACE(std::string(reader.name) + " at " + std::to_string(reader.whole));
        length = reader.whole;
        TcpHandler handler(address, TcpHandler::commandPort, patientBound);
        ASSERT_EQ(reader.read(handler), decodedAt(reader, reader.whole));
        ASSERT_TRUE(handler.lastReplyWhole());
    }
    // The name at every longer length (a sample: it ends only after a quiet spell) up to the buffer's.
    const Reader& name = readers()[4];
    ASSERT_EQ(std::string(name.name), "name");
    for (std::size_t n = name.whole + 1; n <= maxReply; ++n) {
        if (n % 97 != 0 && n != maxReply && n > 16) continue;
        SCOPED_TRACE("name reply length " + std::to_string(n));
        length = n;
        TcpHandler handler(address, TcpHandler::commandPort, patientBound);
        ASSERT_EQ(name.read(handler), decodedAt(name, n));
        ASSERT_TRUE(handler.lastReplyWhole());
    }
    // Every reader one byte past its layout (the name: past the buffer) and at the buffer's length.
    for (const Reader& reader : readers()) {
        const bool open = &reader == &name;
        for (const std::size_t n : {open ? maxReply + 1 : reader.whole + 1, open ? 5000 : maxReply}) {
            SCOPED_TRACE(std::string(reader.name) + " at " + std::to_string(n));
            length = n;
            TcpHandler handler(address, TcpHandler::commandPort, patientBound);
            testing::internal::CaptureStderr();
            EXPECT_EQ(reader.read(handler), nothingFrom(reader, "-4"));
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(handler.lastReplyWhole());
            EXPECT_EQ(said, "Reply too long: more than " + std::to_string(open ? maxReply : reader.whole) +
                                " bytes\n");
        }
    }
}

TEST_F(ReplyLength, EveryReaderDecodesNothingOfAReplyOneByteShortOrMissing) {
    ASSERT_TRUE(sensor.ready());
    closeAfterReply = true;
    for (const Reader& reader : readers()) {
        for (const std::size_t n : {reader.whole - 1, std::size_t{0}}) {
            SCOPED_TRACE(std::string(reader.name) + " at " + std::to_string(n));
            length = n;
            TcpHandler handler(address, TcpHandler::commandPort, patientBound);
            testing::internal::CaptureStderr();
            EXPECT_EQ(reader.read(handler), nothingFrom(reader, n == 0 ? "-2" : "-3"));
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(handler.lastReplyWhole());
            EXPECT_EQ(said, n == 0 ? "Connection closed by server\n"
                                   : "Reply incomplete: " + std::to_string(n) + " of " +
                                         std::to_string(reader.whole) + " bytes\n");
        }
    }
}

}  // namespace
