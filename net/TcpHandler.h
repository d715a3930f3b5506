#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "net/Platform.h"

// One TCP connection to a sensor's command port: opened by the constructor, closed exactly once (by a
// failed connect, a failed or incomplete reply, or the destructor). Each telegram with a reply waits at
// most 250 ms for the whole reply.
class TcpHandler {
  public:
    static constexpr std::int32_t commandPort = 4251;
    static constexpr std::int32_t replyBufferSize = 1024;
    static constexpr auto replyTimeout = std::chrono::milliseconds(250);
    // The device-name reply carries no length: it is whole once nothing more has come for this long
    // after its two leading bytes (and at the latest when replyTimeout ends).
    static constexpr auto nameReplyQuiet = std::chrono::milliseconds(100);
    // Linux would otherwise wait about two minutes for an unreachable host.
    static constexpr auto connectTimeout = std::chrono::seconds(3);
    // Written to device address 0, it unlocks the sensor's guarded memory for this connection.
    static constexpr std::array<std::uint8_t, 4> writeGuard{0xA5, 0x5A, 0xC3, 0x3C};
    static constexpr std::int32_t errorLogAddress = 0x1000;
    static constexpr std::int32_t errorLogSize = 2048;

    // `replyBound` is the sensor's 250 ms; tests of reply layouts give their peer more, so that a busy
    // machine cannot decide their outcome.
    TcpHandler(const std::string& address, std::int32_t port,
               std::chrono::milliseconds replyBound = replyTimeout);
    TcpHandler(const TcpHandler&) = delete;
    TcpHandler& operator=(const TcpHandler&) = delete;

    // 0 connected, 1 failed.
    std::int32_t status() const;

    // Sends the telegram; with a reply buffer (1024 bytes) takes its reply and returns its length. What
    // the reply begins with (start byte, command echo, address and length echo) and its whole length
    // follow from the telegram. A reply that begins otherwise, is not whole when the reply bound ends,
    // is longer than that length or than the buffer gives 0 and closes the connection, as no reply at
    // all does; so do bytes that wait before the telegram is sent: no byte of one reply is ever taken
    // for another's.
    std::int32_t transact(const std::uint8_t* telegram, std::int32_t length, std::uint8_t* reply);
    // False when the last telegram sent with a reply buffer got no reply or only part of it.
    bool lastReplyWhole() const;
    std::int32_t sendCommand(std::uint8_t command, const std::uint8_t* payload, std::uint8_t payloadLength,
                             std::uint8_t* reply);

    // Result codes: 0 success, -1 refused before sending, -2 no reply, -3 the reply began but stayed
    // short of its whole length, -4 the reply was longer than its layout or did not begin as it does
    // (the sensor is out of step), -5 address or data echo differs. A failed read leaves the output as
    // it was.
    static constexpr std::int32_t incompleteReply = -3;
    static constexpr std::int32_t overlongReply = -4;
    static constexpr std::int32_t echoDiffers = -5;
    std::int32_t writeMemory(std::int32_t address, const std::uint8_t* data, std::uint8_t length);
    std::int32_t readMemory(std::int32_t address, std::uint8_t* output, std::uint8_t length);

    // The 2048 bytes of error-log memory at 0x1000, also written to "elog.binary". Empty when any chunk
    // failed (then "elog.binary" is removed and dumpFailure() tells which chunk and why).
    std::vector<std::uint8_t> dumpErrorLog();
    struct DumpFailure {
        std::int32_t address = 0;  // device address of the first chunk that failed
        std::int32_t result = 0;   // its readMemory result code
    };
    DumpFailure dumpFailure() const;
    // Removes "elog.binary": a read that did not get a whole dump leaves none behind.
    static void discardDumpFile();
    std::int32_t command17();
    std::int32_t unlockWrite();

  private:
    // Reports why a reply failed and closes the connection; transact's result for it (0).
    std::int32_t giveUp(const std::string& diagnostic);

    Socket socket;
    std::int32_t statusCode = 0;
    std::chrono::milliseconds replyBound;
    bool replyWhole = true;
    // With !replyWhole: the result code of a reply that came but could not be taken (incompleteReply,
    // overlongReply, echoDiffers), else 0.
    std::int32_t replyFault = 0;
    DumpFailure lastDumpFailure;
};
