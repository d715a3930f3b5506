// Wall time of one identity read and one error-log dump against the in-process simulated sensor on
// loopback, each beside the same number of bare request-and-reply exchanges over a plain socket: the
// floor that round trips alone set. Reports only; never fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "net/GUIProgress.h"
#include "net/SensorIdentity.h"
#include "net/TcpHandler.h"
#include "sim/Sensor.h"

namespace {

using Clock = std::chrono::steady_clock;

double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Connect, then `exchanges` reads of 5 bytes, each waiting for its reply: no time-outs, no checks.
void bareExchanges(const std::string& address, int exchanges, bool noDelay) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = noDelay ? 1 : 0;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(TcpHandler::commandPort);
    ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    if (::connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
        const std::uint8_t lead[] = {0x01, 0x15};
        ::send(s, lead, sizeof lead, MSG_NOSIGNAL);
        std::uint8_t reply[1024];
        for (int i = 0; i < exchanges; ++i) {
            const std::uint8_t read[] = {0x01, 0x02, 0x10, 0x00, 0x05};
            ::send(s, read, sizeof read, MSG_NOSIGNAL);
            if (::recv(s, reply, sizeof reply, 0) <= 0) break;
        }
    }
    ::close(s);
}

}  // namespace

int main() {
    const auto workDir =
        std::filesystem::temp_directory_path() / ("identity-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(workDir);
    const auto previousDir = std::filesystem::current_path();
    std::filesystem::current_path(workDir);  // the dump writes elog.binary here

    SimOptions options;
    options.address =
        "127.81." + std::to_string((::getpid() >> 8) % 256) + "." + std::to_string(1 + ::getpid() % 254);
    Sensor sensor(options);
    if (!sensor.start()) {
        std::fprintf(stderr, "IdentityBench: simulated sensor did not start on %s\n",
                     options.address.c_str());
        return 0;
    }

    const double identity = medianMs(50, [&] {
        GUIProgress progress;
        getSensorInfo(options.address, &progress);
    });
    const double identityFloor = medianMs(50, [&] { bareExchanges(options.address, 6, true); });
    const double dump = medianMs(20, [&] {
        TcpHandler handler(options.address, TcpHandler::commandPort);
        handler.dumpErrorLog();
    });
    const double dumpFloor = medianMs(20, [&] { bareExchanges(options.address, 410, true); });
    const double dumpFloorNagle = medianMs(5, [&] { bareExchanges(options.address, 410, false); });
    sensor.stop();

    std::printf("peer: simulated sensor on %s:%d (in process)\n", options.address.c_str(),
                TcpHandler::commandPort);
    std::printf("identity read (getSensorInfo, 6 exchanges):  %8.3f ms  median of 50\n", identity);
    std::printf("  bare socket, connect + 6 exchanges:        %8.3f ms  ratio %.2f\n", identityFloor,
                identity / identityFloor);
    std::printf("error-log dump (dumpErrorLog, 410 exchanges): %8.3f ms  median of 20\n", dump);
    std::printf("  bare socket, connect + 410 exchanges:      %8.3f ms  ratio %.2f\n", dumpFloor,
                dump / dumpFloor);
    std::printf("  the same without TCP_NODELAY:              %8.3f ms  median of 5\n", dumpFloorNagle);

    std::filesystem::current_path(previousDir);
    std::filesystem::remove_all(workDir);
    return 0;
}
