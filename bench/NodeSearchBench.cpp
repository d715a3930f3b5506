// How fast a node search lists a crowded segment: sensorsim answers one search as 500 nodes across the
// network test bed; reported is the time from the search datagram to the last node listed, beside the
// time an independent capture (tcpdump on the host side of the veth, in the host namespace) took to
// see the same answers. Every listed node must be a distinct node, and the listed set must be the set
// the capture saw. Prints medians, ours / capture and both peaks; ends non-zero when the sets differ.
// Needs root (test bed).
//
//   build/bench/NodeSearchBench [nodes] [runs]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/NodeCapture.h"
#include "net/Addresses.h"
#include "net/NodeDatagram.h"
#include "net/NodeList.h"
#include "net/NodeSearch.h"
#include "tests/e2e/NetnsBed.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bench::NodeRun searchOnce(const netns::NetnsBed& bed, std::size_t expected) {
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

    bench::resetPeak();
    bench::NodeRun run;
    run.sent = std::chrono::system_clock::now();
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
    for (const MacAddress& node : nodes.snapshot()) {
        if (node.text == "02:FF:FF:FF:FF:FF") continue;
        ++run.listed;
        run.macs.insert(node.text);
    }
    run.seconds = std::chrono::duration<double>(last - start).count();
    run.peakKiB = bench::peakKiB();
    return run;
}

}  // namespace

constexpr const char* usage =
    "Usage: NodeSearchBench [NODES] [RUNS]\n"
    "Times one node search answered by NODES simulated nodes (1..5000, default 500) across the network\n"
    "test bed, beside a tcpdump capture of the same answers, RUNS times (1..1000, default 5). Needs root.\n";

int main(int argc, char** argv) {
    const bench::NodeBenchSettings settings = bench::nodeBenchSettings(argc, argv, "NodeSearchBench", usage);
    if (!settings.root) return 0;
    const std::size_t nodeCount = settings.nodeCount;
    const int runs = settings.runs;
    bool right = true;
    try {
        netns::NetnsBed bed;
        bed.enterHost();
        auto sim = bed.startSensorSim({"--nodes", std::to_string(nodeCount)});
        right = bench::compareWithCapture("NodeSearchBench", "search to last node", "NodeSearch", bed.hostIf,
                                          nodeCount, runs, [&](int) { return searchOnce(bed, nodeCount); });
        std::printf("  pacing of 100 ms per packet would take %.1f s\n",
                    0.1 * static_cast<double>(nodeCount));
    } catch (const std::exception& e) {
        std::printf("NodeSearchBench: %s; nothing measured\n", e.what());
        return 1;
    }
    return right ? 0 : 1;
}
