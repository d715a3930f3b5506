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
#include "net/Addresses.h"
#include "net/NodeDatagram.h"
#include "net/NodeList.h"
#include "net/NodeSearch.h"
#include "tests/e2e/NetnsBed.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Run {
    std::size_t listed = 0;      // nodes in the list, the marker left out
    std::set<std::string> macs;  // distinct MACs among them
    double seconds = 0;
    long peakKiB = 0;
    std::chrono::system_clock::time_point sent;  // when the search went out, on the capture's clock
};

struct Capture {
    std::set<std::string> macs;
    std::size_t answers = 0;
    double seconds = -1;  // from the search to the last answer captured
    long peakKiB = 0;
};

// The node answers in a pcap file of Ethernet frames: their MACs and the time of the last.
Capture readCapture(const std::string& path, std::chrono::system_clock::time_point sent) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    Capture capture;
    std::uint32_t magic = 0;
    if (file.size() < 24 || (std::memcpy(&magic, file.data(), 4), magic != 0xa1b2c3d4)) return capture;
    double last = 0;
    for (std::size_t at = 24; at + 16 <= file.size();) {
        std::uint32_t header[4];
        std::memcpy(header, file.data() + at, sizeof header);
        at += 16;
        if (at + header[2] > file.size()) break;
        if (header[2] > 14) {
            if (const auto mac = nodeAnswerMac(file.data() + at + 14, header[2] - 14)) {
                capture.macs.insert(mac->text);
                ++capture.answers;
                last = header[0] + header[1] / 1e6;
            }
        }
        at += header[2];
    }
    if (capture.answers > 0)
        capture.seconds = last - std::chrono::duration<double>(sent.time_since_epoch()).count();
    return capture;
}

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

    bench::resetPeak();
    Run run;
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

int main(int argc, char** argv) {
    const std::size_t nodeCount = argc > 1 ? std::stoul(argv[1]) : 500;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
    if (geteuid() != 0) {
        std::puts("NodeSearchBench: needs root for the network test bed; nothing measured");
        return 0;
    }
    bool right = true;
    try {
        netns::NetnsBed bed;
        bed.enterHost();
        auto sim = bed.startSensorSim({"--nodes", std::to_string(nodeCount)});
        const std::string pcap =
            (std::filesystem::temp_directory_path() / ("node-bench-" + std::to_string(getpid()) + ".pcap"))
                .string();
        std::vector<double> times, captureTimes;
        long peak = 0, capturePeak = 0;
        std::printf("NodeSearchBench: %zu simulated nodes answer one search, %d runs\n", nodeCount, runs);
        for (int i = 0; i < runs; ++i) {
            // The capture sees the answers as they reach the host side of the veth: node answers only.
            bench::Process tcpdump(
                {"tcpdump", "-i", bed.hostIf, "-Q", "in", "-n", "-U", "--immediate-mode", "-s", "128", "-B",
                 "16384", "-w", pcap, "udp src port 5142 and udp[8] = 2"},
                true);
            if (!tcpdump.waitForText("listening on", std::chrono::seconds(10))) {
                std::printf("NodeSearchBench: tcpdump did not start: %s\n", tcpdump.output().c_str());
                return 1;
            }
            const Run run = searchOnce(bed, nodeCount);
            tcpdump.finish(true);  // the list waited 200 ms after its last node: late answers are in
            Capture capture = readCapture(pcap, run.sent);
            capture.peakKiB = tcpdump.peakKiB();
            const bool same =
                run.listed == nodeCount && run.macs.size() == nodeCount && run.macs == capture.macs;
            right &= same;
            std::printf(
                "run %d: listed %zu (%zu distinct) after %.3f s; capture saw %zu answers (%zu distinct) "
                "after %.3f s; %s\n",
                i + 1, run.listed, run.macs.size(), run.seconds, capture.answers, capture.macs.size(),
                capture.seconds, same ? "same nodes" : "NODES DIFFER");
            times.push_back(run.seconds);
            captureTimes.push_back(capture.seconds);
            peak = std::max(peak, run.peakKiB);
            capturePeak = std::max(capturePeak, capture.peakKiB);
        }
        std::filesystem::remove(pcap);
        bench::printComparison("search to last node", "NodeSearch", bench::median(times), peak, "tcpdump",
                               bench::median(captureTimes), capturePeak);
        std::printf("  pacing of 100 ms per packet would take %.1f s\n",
                    0.1 * static_cast<double>(nodeCount));
    } catch (const std::exception& e) {
        std::printf("NodeSearchBench: %s; nothing measured\n", e.what());
        return 1;
    }
    return right ? 0 : 1;
}
