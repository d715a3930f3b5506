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

std::string sensorIp;
SensorInfo sensorInfo;

namespace {

constexpr std::size_t requestBufferSize = 1024;
// The telegram 01 18 name 00 must fit the request buffer.
constexpr std::size_t maxDeviceNameLength = requestBufferSize - 3;
constexpr std::uint8_t nameWriteReply = 0x98;
constexpr auto nameWriteSettle = std::chrono::milliseconds(500);
constexpr auto fAddressWriteSettle = std::chrono::milliseconds(200);

using Reply = std::vector<std::uint8_t>;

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

// The little-endian 32-bit number in the last four bytes; the caller ensures there are four.
std::uint32_t lastFourLittleEndian(const Reply& reply) {
    const std::size_t n = reply.size();
    return static_cast<std::uint32_t>(reply[n - 4]) | static_cast<std::uint32_t>(reply[n - 3]) << 8 |
           static_cast<std::uint32_t>(reply[n - 2]) << 16 | static_cast<std::uint32_t>(reply[n - 1]) << 24;
}

std::string decodeSignedNumber(const Reply& reply) {
    if (reply.size() < 4) return "0";
    return std::to_string(static_cast<std::int32_t>(lastFourLittleEndian(reply)));
}

}  // namespace

void buildUidRequest(std::uint8_t* request, std::int32_t& length) {
    buildFixed(request, length, {0x01, 0x01, 0x01, 0x00});
}

void buildFwVersionRequest(std::uint8_t* request, std::int32_t& length) {
    buildFixed(request, length, {0x01, 0x0E, 0x00});
}

void buildItemNumberRequest(std::uint8_t* request, std::int32_t& length) {
    buildFixed(request, length, {0x01, 0x02, 0x00, 0x5D, 0x04, 0x00});
}

void buildSerialNumberRequest(std::uint8_t* request, std::int32_t& length) {
    buildFixed(request, length, {0x01, 0x02, 0x00, 0x61, 0x04, 0x00});
}

void buildDeviceNameRequest(std::uint8_t* request, std::int32_t& length) {
    buildFixed(request, length, {0x01, 0x17, 0x00});
}

void buildWriteDeviceNameRequest(std::uint8_t* request, std::int32_t& length, const std::string& name) {
    // A name that does not fit gives an empty telegram rather than a write past the buffer.
    if (name.size() > maxDeviceNameLength) {
        length = 0;
        return;
    }
    request[0] = 0x01;
    request[1] = 0x18;
    std::memcpy(request + 2, name.data(), name.size());
    request[2 + name.size()] = 0x00;
    length = static_cast<std::int32_t>(name.size() + 3);
}

void buildFAddressRequest(std::uint8_t* request, std::int32_t& length) {
    buildFixed(request, length, {0x01, 0x02, 0x58, 0x00, 0x02, 0x00});
}

void buildWriteFAddressRequest(std::uint8_t* request, std::int32_t& length, std::uint32_t value) {
    buildFixed(request, length,
               {0x01, 0x03, 0x58, 0x00, 0x02, static_cast<std::uint8_t>(value & 0xFF),
                static_cast<std::uint8_t>((value >> 8) & 0xFF), 0x00});
}

std::string readUid(TcpHandler& handler) {
    const Reply reply = exchange(handler, buildUidRequest);
    std::string uid = "0x";
    if (reply.size() < 4) return uid;
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(lastFourLittleEndian(reply)));
    return uid + digits;
}

std::string readFwVersion(TcpHandler& handler) {
    const Reply reply = exchange(handler, buildFwVersionRequest);
    const std::size_t n = reply.size();
    if (n < 4) return {};
    char text[16];
    std::snprintf(text, sizeof text, "%x.%x.%x.%x", reply[n - 1], reply[n - 2], reply[n - 3], reply[n - 4]);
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
    if (reply.size() < 2) return {};
    return std::string(reply.begin() + 2, reply.end());
}

std::int32_t readFAddress(TcpHandler& handler) {
    const Reply reply = exchange(handler, buildFAddressRequest);
    if (reply.size() != 7) return 0;
    return reply[5] + 256 * reply[6];
}

bool getSensorInfo(std::string address, GUIProgress* progress) {
    sensorIp = address;
    progress->addMessage("gsi: start");
    bool result = false;
    {
        TcpHandler handler(sensorIp, TcpHandler::commandPort);
        progress->addMessage("gsi: tcphandler created");
        if (handler.status() != 0) {
            progress->addMessage("gsi: ret false");
        } else {
            progress->addMessage("gsi: actual routine");
            // Read into a copy: a value whose reply was not whole is never shown as the sensor's.
            SensorInfo read = sensorInfo;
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
                whole = whole && handler.lastReplyWhole();
                progress->addMessage(message);
            }
            if (whole) {
                sensorInfo = read;
                result = true;
            } else {
                progress->addMessage("gsi: ret false");
            }
        }
        progress->running = false;
    }
    return result;
}

SensorInfo sensorInfoCopy() { return sensorInfo; }

bool writeDeviceName(std::string name) {
    if (name.size() > maxDeviceNameLength) return false;
    TcpHandler handler(sensorIp, TcpHandler::commandPort);
    if (handler.status() != 0) return false;

    std::uint8_t request[requestBufferSize];
    std::int32_t length = 0;
    buildWriteDeviceNameRequest(request, length, name);
    std::uint8_t reply[TcpHandler::replyBufferSize];
    const std::int32_t received = handler.transact(request, length, reply);
    std::this_thread::sleep_for(nameWriteSettle);

    return received >= 2 && reply[1] == nameWriteReply &&
           static_cast<std::size_t>(received - 2) == name.size() &&
           std::memcmp(reply + 2, name.data(), name.size()) == 0;
}

bool writeFAddress(std::uint32_t value) {
    TcpHandler handler(sensorIp, TcpHandler::commandPort);
    if (handler.status() != 0) return false;
    handler.unlockWrite();

    std::uint8_t request[requestBufferSize];
    std::int32_t length = 0;
    buildWriteFAddressRequest(request, length, value);
    std::this_thread::sleep_for(fAddressWriteSettle);
    std::uint8_t reply[TcpHandler::replyBufferSize];
    const std::int32_t received = handler.transact(request, length, reply);
    std::this_thread::sleep_for(fAddressWriteSettle);

    if (received < 2) return false;
    const std::uint32_t echoed = reply[received - 2] + 256u * reply[received - 1];
    return echoed == value;
}

void sendCommand17(GUIProgress* /*progress*/) {
    TcpHandler handler(sensorIp, TcpHandler::commandPort);
    handler.command17();
}
