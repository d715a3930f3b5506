/*
 * Interprets the simulated sensor's command telegrams. Each one starts with 01 and a command byte,
 * and its reply repeats that byte with the top bit set. execute checks the payload and answers
 * from DeviceMemory or from the stored UID, version and name; it returns nothing for reply-less
 * commands and for rejected telegrams. A session may store writes that overlap the F-address only
 * after it has written kWriteGuard at address 0. The device name and the command-17 handler are
 * read and set under mutex_.
 */
#include "sim/CommandInterpreter.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>

namespace {

constexpr std::uint8_t kStartByte = 0x01;
constexpr std::uint8_t kReplyBit = 0x80;
constexpr std::uint8_t kCmdUid = 0x01;
constexpr std::uint8_t kCmdRead = 0x02;
constexpr std::uint8_t kCmdWrite = 0x03;
constexpr std::uint8_t kCmdFwVersion = 0x0E;
constexpr std::uint8_t kCmdRestartLoader = 0x11;
constexpr std::uint8_t kCmdDumpBegin = 0x15;
constexpr std::uint8_t kCmdDumpEnd = 0x16;
constexpr std::uint8_t kCmdDeviceName = 0x17;
constexpr std::uint8_t kCmdSetDeviceName = 0x18;

// The payload has exactly `size` bytes, or one more when that byte is the optional trailing 00.
bool payloadIs(std::span<const std::uint8_t> payload, std::size_t size) {
    // With size 3, both 12 34 05 and 12 34 05 00 pass, but 12 34 05 07 does not.
    return payload.size() == size || (payload.size() == size + 1 && payload.back() == 0x00);
}

// These are the commands that get no reply, so firstTelegramLength may split them off when another
// telegram follows them in the same buffer.
bool isReplyLess(std::uint8_t command) {
    return command == kCmdRestartLoader || command == kCmdDumpBegin || command == kCmdDumpEnd;
}

// Shows at most 16 bytes as uppercase hex, each followed by a space, then "..." when more
// followed, which keeps reject reports short.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    char buffer[4];
    for (std::size_t i = 0; i < bytes.size() && i < 16; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02X ", bytes[i]);
        text += buffer;
    }
    if (bytes.size() > 16) {
        text += "...";
    }
    return text;
}

}  // namespace

CommandInterpreter::CommandInterpreter(DeviceMemory& memory, const SimOptions& options)
    : memory_(memory),
      uid_(options.uid),
      framedWriteReplies_(options.writeReply == WriteReply::framed),
      deviceName_(options.deviceName) {
    // A version text that parseFwVersion rejects leaves no version, so version requests are
    // rejected instead of the constructor throwing.
    try {
        fwVersion_ = parseFwVersion(options.fwVersion);
    } catch (const std::invalid_argument&) {
        fwVersion_.reset();
    }
}

std::string CommandInterpreter::deviceName() const {
    std::lock_guard lock(mutex_);
    return deviceName_;
}

void CommandInterpreter::setCommand17Handler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    command17Handler_ = std::move(handler);
}

// For 01 11 00 01 0E the result is 3, because the 00 belongs to the first telegram; for 01 16 01
// 0E it is 2. A reply-less command with nothing after it, or any other telegram, counts as the
// whole buffer.
std::size_t CommandInterpreter::firstTelegramLength(std::span<const std::uint8_t> received) {
    if (received.size() > 2 && received[0] == kStartByte && isReplyLess(received[1])) {
        std::size_t length = received[2] == 0x00 ? 3 : 2;
        if (length < received.size() && received[length] == kStartByte) {
            return length;
        }
    }
    return received.size();
}

std::optional<std::vector<std::uint8_t>> CommandInterpreter::execute(Session& session,
                                                                     std::span<const std::uint8_t> telegram,
                                                                     bool wrongEcho) {
    // Every reject is counted, but only the first kReportedRejects go to stderr, followed by one
    // notice. The result is nullopt, the same as for a reply-less command.
    auto reject = [&](const char* why) {
        const unsigned count = ++rejects_;
        if (count <= kReportedRejects) {
            std::fprintf(stderr, "sensorsim: telegram %s: %s\n", why, hex(telegram).c_str());
        } else if (count == kReportedRejects + 1) {
            std::fprintf(stderr, "sensorsim: further malformed telegrams are not reported\n");
        }
        return std::nullopt;
    };
    if (telegram.size() < 2 || telegram[0] != kStartByte) {
        return reject("without start byte and command");
    }
    const std::uint8_t command = telegram[1];
    const std::span<const std::uint8_t> payload = telegram.subspan(2);
    const std::uint8_t reply = static_cast<std::uint8_t>(command | kReplyBit);
    switch (command) {
        case kCmdUid: {
            if (!payloadIs(payload, 1) || payload[0] != 0x01) {
                return reject("UID request not 01 01 01 [00]");
            }
            const std::uint32_t uid = uid_;
            // The UID goes out lowest byte first: 0x12345678 becomes 01 81 78 56 34 12.
            return std::vector<std::uint8_t>{kStartByte,
                                             reply,
                                             static_cast<std::uint8_t>(uid),
                                             static_cast<std::uint8_t>(uid >> 8),
                                             static_cast<std::uint8_t>(uid >> 16),
                                             static_cast<std::uint8_t>(uid >> 24)};
        }
        case kCmdFwVersion:
            if (!payloadIs(payload, 0) || !fwVersion_) {
                return reject("version request with payload, or no version");
            }
            // The version's elements go out from index 3 down to index 0.
            return std::vector<std::uint8_t>{
                kStartByte, reply, (*fwVersion_)[3], (*fwVersion_)[2], (*fwVersion_)[1], (*fwVersion_)[0]};
        case kCmdRead:
            if (auto bytes = readMemory(payload, wrongEcho)) {
                return bytes;
            }
            return reject("read not hi lo len [00] inside memory");
        case kCmdWrite:
            if (auto bytes = writeMemory(session, payload, wrongEcho)) {
                return bytes;
            }
            return reject("write not hi lo len data [00] inside memory");
        case kCmdDeviceName: {
            if (!payloadIs(payload, 0)) {
                return reject("name request with payload");
            }
            std::vector<std::uint8_t> bytes{kStartByte, reply};
            std::lock_guard lock(mutex_);
            // The name is sent without a terminating 00.
            bytes.insert(bytes.end(), deviceName_.begin(), deviceName_.end());
            return bytes;
        }
        case kCmdSetDeviceName: {
            // Any payload is accepted as the name, the empty one included. For 41 42 00 the
            // trailing 00 is dropped, the name becomes "AB", and the reply is 01 98 41 42.
            std::span<const std::uint8_t> name = payload;
            if (!name.empty() && name.back() == 0x00) {
                name = name.first(name.size() - 1);
            }
            std::vector<std::uint8_t> bytes{kStartByte, reply};
            bytes.insert(bytes.end(), name.begin(), name.end());
            std::lock_guard lock(mutex_);
            deviceName_.assign(name.begin(), name.end());
            return bytes;
        }
        case kCmdRestartLoader: {
            if (!payloadIs(payload, 0)) {
                return reject("command 17 with payload");
            }
            // The handler is copied under the lock and called without it, so it may itself call
            // members that lock mutex_.
            std::function<void()> handler;
            {
                std::lock_guard lock(mutex_);
                handler = command17Handler_;
            }
            if (handler) {
                handler();
            }
            return std::nullopt;
        }
        case kCmdDumpBegin:
        case kCmdDumpEnd:
            if (!payloadIs(payload, 0)) {
                return reject("dump bracket with payload");
            }
            return std::nullopt;
        default:
            return reject("with unknown command");
    }
}

std::optional<std::vector<std::uint8_t>> CommandInterpreter::readMemory(std::span<const std::uint8_t> payload,
                                                                        bool wrongEcho) {
    if (payload.size() < 3 || !payloadIs(payload, 3)) {
        return std::nullopt;
    }
    // The address comes high byte first: 12 34 gives 0x1234.
    const std::uint32_t address = static_cast<std::uint32_t>(payload[0] << 8 | payload[1]);
    const std::uint8_t length = payload[2];
    std::vector<std::uint8_t> data = memory_.read(address, length);
    // A result of any length other than the one asked for rejects the read.
    if (data.size() != length) {
        return std::nullopt;
    }
    // With wrongEcho the echoed address is one too high and wraps at 16 bits, so 0xFFFF is echoed
    // as 0x0000.
    const std::uint32_t echo = wrongEcho ? (address + 1) & 0xFFFF : address;
    std::vector<std::uint8_t> bytes{kStartByte, static_cast<std::uint8_t>(kCmdRead | kReplyBit),
                                    static_cast<std::uint8_t>(echo >> 8), static_cast<std::uint8_t>(echo),
                                    length};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

std::optional<std::vector<std::uint8_t>> CommandInterpreter::writeMemory(
    Session& session, std::span<const std::uint8_t> payload, bool wrongEcho) {
    if (payload.size() < 3) {
        return std::nullopt;
    }
    const std::uint32_t address = static_cast<std::uint32_t>(payload[0] << 8 | payload[1]);
    const std::uint8_t length = payload[2];
    // The payload holds exactly `length` data bytes, optionally followed by 00: hi lo 02 AA BB and
    // hi lo 02 AA BB 00 both pass.
    if (!payloadIs(payload, 3u + length) || !DeviceMemory::contains(address, length)) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> data = payload.subspan(3, length);
    // Tests whether [address, address + length) overlaps the two bytes that start at
    // kFAddressAddress.
    const bool touchesFAddress =
        address < DeviceMemory::kFAddressAddress + 2 && DeviceMemory::kFAddressAddress < address + length;
    // An overlapping write before the unlock is not stored, yet it is still answered.
    if (!touchesFAddress || session.writeUnlocked) {
        memory_.write(address, data);
    }
    // The unlock is checked only after the write, so it takes effect from the session's next write
    // on.
    if (address == 0 &&
        std::equal(data.begin(), data.end(), std::begin(kWriteGuard), std::end(kWriteGuard))) {
        session.writeUnlocked = true;
    }
    // The echo is what is stored now, so a refused write shows the bytes it did not change.
    std::vector<std::uint8_t> stored = memory_.read(address, length);
    const std::uint32_t echo = wrongEcho ? (address + 1) & 0xFFFF : address;
    std::vector<std::uint8_t> bytes;
    // Framed replies start with 01 83; otherwise the reply begins directly with the echoed
    // address, the length and the stored bytes.
    if (framedWriteReplies_) {
        bytes = {kStartByte, static_cast<std::uint8_t>(kCmdWrite | kReplyBit)};
    }
    bytes.insert(bytes.end(),
                 {static_cast<std::uint8_t>(echo >> 8), static_cast<std::uint8_t>(echo), length});
    bytes.insert(bytes.end(), stored.begin(), stored.end());
    return bytes;
}
