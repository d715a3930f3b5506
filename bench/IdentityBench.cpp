// Wall time of one identity read and one error-log dump against the in-process simulated sensor on
// loopback, each beside its floor: the same request telegrams over a bare socket, each waiting for its
// whole reply and nothing else. Ours and the floor run interleaved. Both sides' bytes are checked: the
// identity read must give the values the sensor was set up with, the dump and the bare reads must give
// the sensor's error-log memory byte for byte. Prints medians, ours / floor and peak memory; ends
// non-zero when a check fails.
//
//   build/bench/IdentityBench [runs]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "net/GUIProgress.h"
#include "net/SensorIdentity.h"
#include "net/TcpHandler.h"
#include "sim/DeviceMemory.h"
#include "sim/Sensor.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using RequestBuilder = void (*)(std::uint8_t*, std::int32_t&);

// A bare connection to the sensor's command port with TCP_NODELAY, as the tool's client uses.
class BareConnection {
  public:
    explicit BareConnection(const std::string& address) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const int on = 1;
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(TcpHandler::commandPort);
        ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    }
    ~BareConnection() { ::close(socket_); }
    BareConnection(const BareConnection&) = delete;
    BareConnection& operator=(const BareConnection&) = delete;

    bool send(const Bytes& telegram) {
        return connected_ && ::send(socket_, telegram.data(), telegram.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(telegram.size());
    }
    // Receives until `length` bytes came, or once when the length is not known (0).
    Bytes receive(std::size_t length) {
        Bytes reply;
        std::uint8_t chunk[1024];
        do {
            const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            reply.insert(reply.end(), chunk, chunk + n);
        } while (reply.size() < length);
        return reply;
    }

  private:
    int socket_;
    bool connected_ = false;
};

Bytes request(RequestBuilder build) {
    std::uint8_t buffer[1024];
    std::int32_t length = 0;
    build(buffer, length);
    return Bytes(buffer, buffer + length);
}

// The identity read's six exchanges over a bare socket; the replies in order.
std::vector<Bytes> bareIdentity(const std::string& address) {
    BareConnection connection(address);
    const std::pair<RequestBuilder, std::size_t> exchanges[] = {
        {buildUidRequest, 0},          {buildFwVersionRequest, 0},  {buildItemNumberRequest, 9},
        {buildSerialNumberRequest, 9}, {buildDeviceNameRequest, 0}, {buildFAddressRequest, 7}};
    std::vector<Bytes> replies;
    for (const auto& [build, length] : exchanges) {
        if (!connection.send(request(build))) break;
        replies.push_back(connection.receive(length));
    }
    return replies;
}

// The dump's exchanges over a bare socket: begin, 5-byte reads across the error log, end; the bytes read.
Bytes bareDump(const std::string& address) {
    BareConnection connection(address);
    Bytes log;
    if (!connection.send({0x01, 0x15})) return log;
    for (std::uint32_t offset = 0; offset < DeviceMemory::kErrorLogSize; offset += 5) {
        const std::uint32_t at = DeviceMemory::kErrorLogAddress + offset;
        if (!connection.send(
                {0x01, 0x02, static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at), 5}))
            break;
        const Bytes reply = connection.receive(10);
        if (reply.size() != 10) break;
        log.insert(log.end(), reply.begin() + 5, reply.end());
    }
    connection.send({0x01, 0x16});
    log.resize(std::min<std::size_t>(log.size(), DeviceMemory::kErrorLogSize));
    return log;
}

Bytes littleEndian(std::uint32_t value, std::size_t bytes) {
    Bytes out;
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

bool endsWith(const Bytes& reply, const Bytes& tail) {
    return reply.size() >= tail.size() && std::equal(tail.begin(), tail.end(), reply.end() - tail.size());
}

struct Side {
    std::vector<double> ms;
    long peakKiB = 0;
    bool bytesRight = true;
    void time(const std::function<bool()>& work) {
        bench::resetPeak();
        const auto start = bench::Clock::now();
        const bool right = work();
        ms.push_back(bench::secondsSince(start) * 1000);
        peakKiB = std::max(peakKiB, bench::peakKiB());
        bytesRight &= right;
    }
};

}  // namespace

constexpr const char* usage =
    "Usage: IdentityBench [RUNS]\n"
    "Times an identity read and an error-log dump against the simulated sensor on loopback, each beside\n"
    "the same telegrams over a bare socket, RUNS times (1..100000, default 50).\n";

int main(int argc, char** argv) {
    const bench::Arguments arguments(argc, argv, usage);
    arguments.atMost(1);
    const auto runs = static_cast<int>(arguments.number(0, 1, 100000, 50));
    const auto workDir =
        std::filesystem::temp_directory_path() / ("identity-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(workDir);
    const auto previousDir = std::filesystem::current_path();
    std::filesystem::current_path(workDir);  // the dump writes elog.binary here

    // An error log of random bytes, so that any byte in a wrong place shows.
    Bytes logBytes(DeviceMemory::kErrorLogSize);
    std::mt19937 random(7);
    for (std::uint8_t& b : logBytes) b = static_cast<std::uint8_t>(random());
    std::ofstream("log.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(logBytes.data()), static_cast<std::streamsize>(logBytes.size()));

    SimOptions options;
    options.address =
        "127.81." + std::to_string((::getpid() >> 8) % 256) + "." + std::to_string(1 + ::getpid() % 254);
    options.errorLogFile = (workDir / "log.raw").string();
    Sensor sensor(options);
    if (!sensor.start()) {
        std::fprintf(stderr, "IdentityBench: simulated sensor did not start on %s\n",
                     options.address.c_str());
        return 1;
    }
    const Bytes memoryLog = sensor.memory().read(DeviceMemory::kErrorLogAddress, DeviceMemory::kErrorLogSize);
    const bool logLoaded = memoryLog == logBytes;

    Side identity, identityFloor, dump, dumpFloor;
    for (int i = 0; i < runs; ++i) {
        // Which side goes first alternates, so that neither always follows the other's connection.
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (i % 2 == 0)) {
                identity.time([&] {
                    GUIProgress progress;
                    const bool read = getSensorInfo(options.address, &progress);
                    const SensorInfo info = sensorInfoCopy();
                    return read && info.uid == "0x8a1b2c3d" && info.fwVersion == options.fwVersion &&
                           info.itemNumber == std::to_string(options.itemNumber) &&
                           info.serialNumber == std::to_string(options.serialNumber) &&
                           info.deviceName == options.deviceName && info.fAddress == options.fAddress;
                });
                dump.time([&] {
                    TcpHandler handler(options.address, TcpHandler::commandPort);
                    return handler.dumpErrorLog() == memoryLog;
                });
            } else {
                identityFloor.time([&] {
                    const auto replies = bareIdentity(options.address);
                    const Bytes name(options.deviceName.begin(), options.deviceName.end());
                    return replies.size() == 6 && endsWith(replies[0], littleEndian(options.uid, 4)) &&
                           endsWith(replies[2],
                                    littleEndian(static_cast<std::uint32_t>(options.itemNumber), 4)) &&
                           endsWith(replies[3],
                                    littleEndian(static_cast<std::uint32_t>(options.serialNumber), 4)) &&
                           endsWith(replies[4], name) &&
                           endsWith(replies[5], littleEndian(options.fAddress, 2));
                });
                dumpFloor.time([&] { return bareDump(options.address) == memoryLog; });
            }
        }
    }
    sensor.stop();

    std::printf("IdentityBench: simulated sensor on %s:%d in process, %d interleaved runs, medians\n",
                options.address.c_str(), TcpHandler::commandPort, runs);
    bench::printComparison("identity read, 6 exchanges", "getSensorInfo", bench::median(identity.ms) / 1000,
                           identity.peakKiB, "bare socket", bench::median(identityFloor.ms) / 1000,
                           identityFloor.peakKiB);
    bench::printComparison("error-log dump, 410 reads", "dumpErrorLog", bench::median(dump.ms) / 1000,
                           dump.peakKiB, "bare socket", bench::median(dumpFloor.ms) / 1000,
                           dumpFloor.peakKiB);
    const bool right = logLoaded && identity.bytesRight && identityFloor.bytesRight && dump.bytesRight &&
                       dumpFloor.bytesRight;
    std::printf(
        "bytes: identity %s, bare identity replies %s, dump %s, bare dump %s (as the sensor's memory)\n",
        identity.bytesRight ? "right" : "WRONG", identityFloor.bytesRight ? "right" : "WRONG",
        dump.bytesRight ? "right" : "WRONG", dumpFloor.bytesRight ? "right" : "WRONG");

    std::filesystem::current_path(previousDir);
    std::filesystem::remove_all(workDir);
    return right ? 0 : 1;
}
