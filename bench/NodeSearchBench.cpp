// How fast a node search lists a crowded segment: sensorsim answers one search as 500 nodes across the
// network test bed; reported is the time from the search datagram to the last node listed, beside the
// 50 s that a pause of 100 ms per packet would need for the same answers. Needs root (test bed).
//
//   build/bench/NodeSearchBench [nodes] [runs]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "net/Addresses.h"
#include "net/NodeDatagram.h"
#include "net/NodeList.h"
#include "net/NodeSearch.h"
#include "tests/e2e/NetnsBed.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Run {
    std::size_t listed = 0;
    double seconds = 0;
};

Run searchOnce(const netns::NetnsBed& bed, std::size_t expected) {
    GUIProgress progress;
    progress.running = true;
    NodeList nodes;
    std::thread sniffer(sniffNodes, std::string("1"), &progress, &nodes);
    // The sniffer's socket must be in place before the search goes out: a self-sent marker answer
    // shows when it is (and is left out of the count).
    const auto marker = buildNodeDatagram(nodeAssignType, nullptr, stringToMac("02:ff:ff:ff:ff:ff").data());
    const auto readyBound = Clock::now() + 3s;
    while (nodes.size() == 0 && Clock::now() < readyBound) {
        Socket socket = openUdpSocket();
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_port = htons(nodePort);
        inet_pton(AF_INET, bed.hostIp.c_str(), &self.sin_addr);
        bind(socket.get(), reinterpret_cast<sockaddr*>(&self), sizeof self);
        sendto(socket.get(), marker.data(), marker.size(), 0, reinterpret_cast<sockaddr*>(&self),
               sizeof self);
        socket.close();
        std::this_thread::sleep_for(10ms);
    }
    const std::size_t markers = nodes.size();

    const auto start = Clock::now();
    sendSearchBroadcast(stringToIp(bed.hostIp));
    auto last = start;
    std::size_t seen = 0;
    const auto bound = start + 10s;
    while (Clock::now() < bound) {
        const std::size_t now = nodes.size() - markers;
        if (now != seen) {
            seen = now;
            last = Clock::now();
        }
        if (seen >= expected) break;
        std::this_thread::sleep_for(100us);
    }
    std::this_thread::sleep_for(200ms);  // late or duplicate answers would show here
    progress.running = false;
    sendUdpTestMessage(bed.hostIp);
    sniffer.join();
    Run run;
    for (const MacAddress& node : nodes.snapshot()) run.listed += node.text != "02:FF:FF:FF:FF:FF";
    run.seconds = std::chrono::duration<double>(last - start).count();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t nodeCount = argc > 1 ? std::stoul(argv[1]) : 500;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
    if (geteuid() != 0) {
        std::puts("NodeSearchBench: needs root for the network test bed; nothing measured");
        return 0;
    }
    try {
        netns::NetnsBed bed;
        bed.enterHost();
        auto sim = bed.startSensorSim({"--nodes", std::to_string(nodeCount)});
        std::vector<double> times;
        std::printf("%zu simulated nodes answer one search; pacing of 100 ms per packet would take %.1f s\n",
                    nodeCount, 0.1 * static_cast<double>(nodeCount));
        for (int i = 0; i < runs; ++i) {
            const Run run = searchOnce(bed, nodeCount);
            std::printf("run %d: %zu of %zu listed, last after %.3f s (%.0fx faster than 100 ms pacing)\n",
                        i + 1, run.listed, nodeCount, run.seconds,
                        0.1 * static_cast<double>(nodeCount) / run.seconds);
            times.push_back(run.seconds);
        }
        std::sort(times.begin(), times.end());
        std::printf("median %.3f s, best %.3f s, worst %.3f s (target < 1 s)\n", times[times.size() / 2],
                    times.front(), times.back());
    } catch (const std::exception& e) {
        std::printf("NodeSearchBench: %s; nothing measured\n", e.what());
    }
    return 0;
}
