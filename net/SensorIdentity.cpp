/*
 * Reads and writes a sensor's identity over the command TCP port. Each request has a builder that
 * fills a caller's buffer and length. exchange sends the request through one TcpHandler and keeps
 * exactly the bytes that came back, and the decoders read fields from the end of that reply.
 * getSensorInfo runs six reads on one connection and publishes them to the shared sensorIp and
 * sensorInfo only when every reply was whole. The writers and sendCommand17 open their own
 * connection to whatever sensorIp holds. They therefore address the sensor of the last successful
 * getSensorInfo, or an empty address after a failed one.
 */
#include "net/SensorIdentity.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <thread>
#include <utility>
#include <vector>

#include "net/ByteReader.h"
#include "net/TelegramCommands.h"

// Set at the start of getSensorInfo and cleared when it fails; every writer connects to it.
std::string sensorIp;
SensorInfo sensorInfo;

namespace {

constexpr std::size_t requestBufferSize = 1024;
// The telegram 01 18 name 00 must fit the request buffer.
constexpr std::size_t maxDeviceNameLength = requestBufferSize - 3;
// The second byte of the reply that writeDeviceName accepts as success.
constexpr std::uint8_t nameWriteReply = 0x98;
constexpr auto nameWriteSettle = std::chrono::milliseconds(500);
constexpr auto fAddressWriteSettle = std::chrono::milliseconds(200);

using Reply = std::vector<std::uint8_t>;

// Copies a fixed telegram to the buffer's start. Every list used here has at most eight bytes,
// well inside requestBufferSize.
void buildFixed(std::uint8_t* request, std::int32_t& length, std::initializer_list<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), request);
    length = static_cast<std::int32_t>(bytes.size());
}

// The reply holds exactly the bytes that arrived, so a decoder cannot look past them.
Reply exchange(TcpHandler& handler, void (*build)(std::uint8_t*, std::int32_t&)) {
    std::uint8_t request[requestBufferSize];
    std::int32_t length = 0;
    build(request, length);
    std::uint8_t reply[TcpHandler::replyBufferSize];
    const std::int32_t received = handler.transact(request, length, reply);
    return Reply(reply, reply + received);
}

// A reader over the last four bytes of the reply (failed when there are fewer).
ByteReader lastFour(const Reply& reply) {
    // A 10-byte reply gives a window starting at 6. A 3-byte reply gives a window at 0 asking for
    // 4 bytes, which fails.
    return ByteReader(reply).window(reply.size() - std::min<std::size_t>(reply.size(), 4), 4);
}

std::string decodeSignedNumber(const Reply& reply) {
    ByteReader value = lastFour(reply);
    // The little-endian bytes are read as a signed value, so FF FF FF FF gives "-1"; a failed read
    // gives "0".
    const auto number = static_cast<std::int32_t>(value.u32le());
    return value.ok() ? std::to_string(number) : "0";
}

}  // namespace

void buildUidRequest(std::uint8_t* request, std::int32_t& length) {
    buildFixed(request, length, {telegramCode::start, telegramCode::uid, 0x01, 0x00});
}

void buildFwVersionRequest(std::uint8_t* request, std::int32_t& length) {
    buildFixed(request, length, {telegramCode::start, telegramCode::fwVersion, 0x00});
}

void buildItemNumberRequest(std::uint8_t* request, std::int32_t& length) {
    buildFixed(request, length, {telegramCode::start, telegramCode::readMemory, 0x00, 0x5D, 0x04, 0x00});
}

void buildSerialNumberRequest(std::uint8_t* request, std::int32_t& length) {
    buildFixed(request, length, {telegramCode::start, telegramCode::readMemory, 0x00, 0x61, 0x04, 0x00});
}

void buildDeviceNameRequest(std::uint8_t* request, std::int32_t& length) {
    buildFixed(request, length, {telegramCode::start, telegramCode::deviceName, 0x00});
}

void buildWriteDeviceNameRequest(std::uint8_t* request, std::int32_t& length, const std::string& name) {
    // A name that does not fit gives an empty telegram rather than a write past the buffer.
    if (name.size() > maxDeviceNameLength) {
        length = 0;
        return;
    }
    // For example, the name "AB" gives start, writeDeviceName, 'A', 'B', 0 and length 5.
    request[0] = telegramCode::start;
    request[1] = telegramCode::writeDeviceName;
    std::memcpy(request + 2, name.data(), name.size());
    request[2 + name.size()] = 0x00;
    length = static_cast<std::int32_t>(name.size() + 3);
}

void buildFAddressRequest(std::uint8_t* request, std::int32_t& length) {
    buildFixed(request, length, {telegramCode::start, telegramCode::readMemory, 0x58, 0x00, 0x02, 0x00});
}

void buildWriteFAddressRequest(std::uint8_t* request, std::int32_t& length, std::uint32_t value) {
    // Only the low 16 bits of value go out, low byte first, so 0x1234 becomes 34 12.
    buildFixed(
        request, length,
        {telegramCode::start, telegramCode::writeMemory, 0x58, 0x00, 0x02,
         static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF), 0x00});
}

std::string readUid(TcpHandler& handler) {
    const Reply reply = exchange(handler, buildUidRequest);
    // A reply shorter than four bytes returns just "0x".
    std::string uid = "0x";
    ByteReader value = lastFour(reply);
    const std::uint32_t number = value.u32le();
    if (!value.ok()) return uid;
    char digits[9];
    // Prints eight zero-padded lowercase hex digits, so bytes 78 56 34 12 give 0x12345678.
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(number));
    return uid + digits;
}

std::string readFwVersion(TcpHandler& handler) {
    const Reply reply = exchange(handler, buildFwVersionRequest);
    ByteReader value = lastFour(reply);
    std::uint8_t parts[4] = {};  // least significant first
    if (!value.bytes(parts, sizeof parts)) return {};
    char text[16];
    std::snprintf(text, sizeof text, "%x.%x.%x.%x", parts[3], parts[2], parts[1], parts[0]);
    return text;
}

std::string readItemNumber(TcpHandler& handler) {
    return decodeSignedNumber(exchange(handler, buildItemNumberRequest));
}

std::string readSerialNumber(TcpHandler& handler) {
    return decodeSignedNumber(exchange(handler, buildSerialNumberRequest));
}

std::string readDeviceName(TcpHandler& handler) {
    const Reply reply = exchange(handler, buildDeviceNameRequest);
    ByteReader reader(reply);
    reader.skip(2);  // 01 97
    // Everything after the two header bytes becomes the name, including any zero byte the reply
    // carries.
    const auto name = reader.rest();
    if (!reader.ok()) return {};
    return std::string(name.begin(), name.end());
}

std::int32_t readFAddress(TcpHandler& handler) {
    const Reply reply = exchange(handler, buildFAddressRequest);
    // Only a reply of exactly seven bytes is decoded; any other size reads as 0.
    if (reply.size() != 7) return 0;
    ByteReader reader(reply);
    reader.seek(5);
    // The address is the little-endian 16-bit value at offsets 5 and 6.
    return reader.u16le();
}

bool getSensorInfo(std::string address, GUIProgress* progress) {
    // Set before connecting, so the handler here and the writers later all use the same address.
    sensorIp = address;
    progress->addMessage("gsi: start");
    bool result = false;
    {
        // A single connection serves all six reads.
        TcpHandler handler(sensorIp, TcpHandler::commandPort);
        progress->addMessage("gsi: tcphandler created");
        if (handler.status() != 0) {
            progress->addMessage("gsi: ret false");
        } else {
            progress->addMessage("gsi: actual routine");
            // Read into a record of its own: a value whose reply was not whole is never shown as the
            // sensor's.
            SensorInfo read;
            // The reads run in this order on the one connection, each followed by its message, so
            // the log shows how far they got.
            const std::pair<const char*, std::function<void()>> steps[] = {
                {"gsi: getuid finished", [&] { read.uid = readUid(handler); }},
                {"gsi: get fw version finished", [&] { read.fwVersion = readFwVersion(handler); }},
                {"gsi: get item number finished", [&] { read.itemNumber = readItemNumber(handler); }},
                {"gsi: get serial number finished", [&] { read.serialNumber = readSerialNumber(handler); }},
                {"gsi: get device name finished", [&] { read.deviceName = readDeviceName(handler); }},
                {"gsi: get f address finished", [&] { read.fAddress = readFAddress(handler); }},
            };
            bool whole = true;
            for (const auto& [message, readValue] : steps) {
                readValue();
                // One reply that is not whole keeps whole false, yet the remaining reads still run
                // and log their messages.
                whole = whole && handler.lastReplyWhole();
                progress->addMessage(message);
            }
            if (whole) {
                // The six values replace the shared record together, and only when every reply was
                // whole.
                sensorInfo = read;
                result = true;
            } else {
                progress->addMessage("gsi: ret false");
            }
        }
        // The sensor at this address is not known: nothing later (a write, the update's UID check, the
        // error log's description) may take an earlier sensor's identity or address for its own.
        if (!result) {
            sensorInfo = SensorInfo{};
            sensorIp.clear();
        }
        // Cleared on every path, success or failure, so the interface sees the worker end.
        progress->running = false;
    }
    return result;
}

// Returns a copy, so the caller's record stays fixed when a later getSensorInfo replaces the
// shared one.
SensorInfo sensorInfoCopy() { return sensorInfo; }

bool writeDeviceName(std::string name) {
    // Checked here as well as in the builder, so an oversize name fails before any connection is
    // opened.
    if (name.size() > maxDeviceNameLength) return false;
    TcpHandler handler(sensorIp, TcpHandler::commandPort);
    if (handler.status() != 0) return false;

    std::uint8_t request[requestBufferSize];
    std::int32_t length = 0;
    buildWriteDeviceNameRequest(request, length, name);
    std::uint8_t reply[TcpHandler::replyBufferSize];
    const std::int32_t received = handler.transact(request, length, reply);
    // The pause follows the exchange whatever its outcome.
    std::this_thread::sleep_for(nameWriteSettle);

    // A negative count becomes an empty reply, so every read below fails and the result is false.
    ByteReader reader(reply, static_cast<std::size_t>(std::max<std::int32_t>(received, 0)));
    reader.skip(1);
    const std::uint8_t answer = reader.u8();
    const auto stored = reader.rest();
    // The reply must be one byte, then 0x98, then exactly the name's bytes with no terminator.
    // Writing "AB" succeeds only on a four-byte reply ending 98 41 42.
    return reader.ok() && answer == nameWriteReply && stored.size() == name.size() &&
           std::equal(stored.begin(), stored.end(), name.begin(),
                      [](std::uint8_t byte, char c) { return byte == static_cast<std::uint8_t>(c); });
}

bool writeFAddress(std::uint32_t value) {
    TcpHandler handler(sensorIp, TcpHandler::commandPort);
    if (handler.status() != 0) return false;
    handler.unlockWrite();

    std::uint8_t request[requestBufferSize];
    std::int32_t length = 0;
    buildWriteFAddressRequest(request, length, value);
    // The same 200 ms pause comes before and after the exchange.
    std::this_thread::sleep_for(fAddressWriteSettle);
    std::uint8_t reply[TcpHandler::replyBufferSize];
    const std::int32_t received = handler.transact(request, length, reply);
    std::this_thread::sleep_for(fAddressWriteSettle);

    // The echo is the last two bytes of the reply.
    ByteReader reader(reply, static_cast<std::size_t>(std::max<std::int32_t>(received, 0)));
    // For an 8-byte reply, the echo is read from offsets 6 and 7. A reply of fewer than two bytes
    // makes the read fail, and the result is false.
    reader.seek(reader.length() - std::min<std::size_t>(reader.length(), 2));
    const std::uint32_t echoed = reader.u16le();
    return reader.ok() && echoed == value;
}

void sendCommand17(GUIProgress* /*progress*/) {
    TcpHandler handler(sensorIp, TcpHandler::commandPort);
    // Opens its own connection to sensorIp; nothing of the outcome is returned or logged.
    handler.command17();
}
