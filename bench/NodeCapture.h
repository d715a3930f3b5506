#pragma once

// The peer of the node search benchmarks: tcpdump captures the node answers as they reach the host side
// of the test bed's veth, and the capture file gives their MACs and the time of the last.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "net/NodeDatagram.h"

namespace bench {

struct NodeCapture {
    std::set<std::string> macs;
    std::size_t answers = 0;
    double seconds = -1;  // from the search to the last answer captured
    long peakKiB = 0;
};

// tcpdump on the adapter, writing node answers only (incoming, from port 5142, type 2) to `pcap`.
inline std::vector<std::string> nodeCaptureCommand(const std::string& adapter, const std::string& pcap) {
    return {"tcpdump",
            "-i",
            adapter,
            "-Q",
            "in",
            "-n",
            "-U",
            "--immediate-mode",
            "-s",
            "128",
            "-B",
            "16384",
            "-w",
            pcap,
            "udp src port 5142 and udp[8] = 2"};
}

// The node answers in a pcap file of Ethernet frames: their MACs and the time of the last, counted from
// `sent` (when the search went out, on the capture's clock).
inline NodeCapture readNodeCapture(const std::string& path, std::chrono::system_clock::time_point sent) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    NodeCapture capture;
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

// The command line of the node benchmarks, [NODES] [RUNS], and whether they can run at all: the test bed
// needs root.
struct NodeBenchSettings {
    std::size_t nodeCount = 500;
    int runs = 5;
    bool root = false;
};

inline NodeBenchSettings nodeBenchSettings(int argc, char** argv, const char* program, const char* usage) {
    const Arguments arguments(argc, argv, usage);
    arguments.atMost(2);
    NodeBenchSettings settings;
    settings.nodeCount = static_cast<std::size_t>(arguments.number(0, 1, 5000, 500));
    settings.runs = static_cast<int>(arguments.number(1, 1, 1000, 5));
    settings.root = geteuid() == 0;
    if (!settings.root) std::printf("%s: needs root for the network test bed; nothing measured\n", program);
    return settings;
}

// What one search of ours listed.
struct NodeRun {
    std::size_t listed = 0;      // entries of the list
    std::set<std::string> macs;  // distinct MACs among them
    double seconds = -1;         // from the search to the last node listed; -1: not every node came
    long peakKiB = 0;
    std::chrono::system_clock::time_point sent;  // when the search went out, on the capture's clock
};

// Runs `runs` searches (`search(run)`, run counting from 1), each beside a tcpdump capture on
// `adapter`; prints every run and the medians as "ours / tcpdump". False when tcpdump did not start or a
// search listed other nodes than the capture saw.
template <class Search>
bool compareWithCapture(const char* program, const char* what, const char* ours, const std::string& adapter,
                        std::size_t nodeCount, int runs, Search search) {
    const std::string pcap = (std::filesystem::temp_directory_path() /
                              (std::string(program) + "-" + std::to_string(getpid()) + ".pcap"))
                                 .string();
    std::vector<double> times, captureTimes;
    long peak = 0, capturePeak = 0;
    bool right = true;
    std::printf("%s: %zu simulated nodes answer one search, %d runs\n", program, nodeCount, runs);
    for (int i = 0; i < runs; ++i) {
        Process tcpdump(nodeCaptureCommand(adapter, pcap), true);
        if (!tcpdump.waitForText("listening on", std::chrono::seconds(10))) {
            std::printf("%s: tcpdump did not start: %s\n", program, tcpdump.output().c_str());
            return false;
        }
        const NodeRun run = search(i + 1);
        tcpdump.finish(true);  // the search has ended: late answers are in
        NodeCapture capture = readNodeCapture(pcap, run.sent);
        capture.peakKiB = tcpdump.peakKiB();
        const bool same = run.seconds >= 0 && run.listed == nodeCount && run.macs.size() == nodeCount &&
                          run.macs == capture.macs;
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
    printComparison(what, ours, median(times), peak, "tcpdump", median(captureTimes), capturePeak);
    return right;
}

}  // namespace bench
