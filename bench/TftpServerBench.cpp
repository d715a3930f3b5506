// Throughput of TftpServer beside tftpd-hpa: both serve the same 16 MiB file, kept on tmpfs, on port 69
// of the test bed's host namespace to the same tftp-hpa client (512-byte blocks) in the sensor
// namespace, across the same veth, in interleaved runs. TftpServer reads the file into memory before it
// listens, as the firmware page holds the package's images; tftpd-hpa reads it from the page cache.
// Every fetched copy must have the file's sha256. Prints medians, ours / peer and the peak memory of
// each server (ours: this process while it serves; tftpd-hpa: its listening process).
// Needs root; ends non-zero when a fetched copy differs.
//
//   build/bench/TftpServerBench [runs]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "firmware/TftpServer.h"
#include "tests/e2e/NetnsBed.h"

namespace {
constexpr std::size_t imageSize = 16u << 20;

struct Fetch {
    double seconds = 0;
    bool whole = false;
};

// Fetches the file with the tftp-hpa client from the sensor side; whole when its sha256 is `sum`.
Fetch fetch(const netns::NetnsBed& bed, const std::string& output, const std::string& sum) {
    std::filesystem::remove(output);
    const auto start = bench::Clock::now();
    auto client = bed.startInSensor(
        {"timeout", "60", "tftp", "-m", "binary", bed.hostIp, "69", "-c", "get", "image.bin", output});
    const auto status = client.wait(std::chrono::seconds(70));
    Fetch result;
    result.seconds = bench::secondsSince(start);
    result.whole = status && *status == 0 && bench::sha256(output) == sum;
    if (!result.whole) {
        std::error_code error;
        std::printf("  a fetch failed: client exit %d, %llu bytes fetched\n", status ? *status : -1,
                    static_cast<unsigned long long>(std::filesystem::file_size(output, error)));
    }
    return result;
}

// True once a UDP socket of this thread's namespace is bound to port 69 (at most `timeout`).
bool port69Bound(std::chrono::milliseconds timeout) {
    const auto deadline = bench::Clock::now() + timeout;
    while (bench::Clock::now() < deadline) {
        std::ifstream table("/proc/thread-self/net/udp");
        const std::string text{std::istreambuf_iterator<char>(table), std::istreambuf_iterator<char>()};
        if (text.find(":0045 ") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}
}  // namespace

constexpr const char* usage =
    "Usage: TftpServerBench [RUNS]\n"
    "Serves a 16 MiB file with TftpServer and with tftpd-hpa to the same tftp-hpa client across the\n"
    "network test bed, RUNS times each (1..1000, default 5). Needs root.\n";

int main(int argc, char** argv) {
    const bench::Arguments arguments(argc, argv, usage);
    arguments.atMost(1);
    const auto runs = static_cast<int>(arguments.number(0, 1, 1000, 5));
    if (geteuid() != 0) {
        std::puts("TftpServerBench: needs root for the network test bed; nothing measured");
        return 0;
    }
    // tftpd-hpa serves from a folder of its own and drops to an unprivileged user.
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string folderPattern = base + "/stelvane-bench-XXXXXX";
    if (mkdtemp(folderPattern.data()) == nullptr) return 1;
    const std::string folder = folderPattern;
    chmod(folder.c_str(), 0755);
    const std::string source = folder + "/image.bin";
    {
        std::vector<char> image(imageSize);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 2654435761u >> 13);
        std::ofstream(source, std::ios::binary)
            .write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    chmod(source.c_str(), 0644);
    const std::string sum = bench::sha256(source);
    const std::string output = folder + "/fetched.bin";

    std::vector<double> ours, theirs;
    int oursWhole = 0, theirsWhole = 0;
    long oursPeak = 0, theirsPeak = 0;
    bool bedWorked = true;
    try {
        netns::NetnsBed bed;
        bed.enterHost();
        for (int run = 0; run < runs; ++run) {
            // Which server goes first alternates, so that neither always meets a warmer cache.
            for (int side = 0; side < 2; ++side) {
                if ((side == 0) == (run % 2 == 0)) {
                    bench::resetPeak();
                    std::vector<std::uint8_t> image(imageSize);
                    std::ifstream(source, std::ios::binary)
                        .read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(imageSize));
                    GUIProgress progress;
                    TftpServer server(&progress, image.data(), image.size());
                    BootHandOver handOver;  // stops a server whose transfer did not end it
                    TftpServerSettings settings;
                    settings.handOver = &handOver;
                    server.setSettings(settings);
                    std::thread listener([&] { server.run(); });
                    for (int i = 0; i < 2500 && server.boundPort() == 0; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    const Fetch got = fetch(bed, output, sum);
                    handOver.stopRequested = true;
                    listener.join();
                    oursPeak = std::max(oursPeak, bench::peakKiB());
                    ours.push_back(got.seconds);
                    oursWhole += got.whole;
                } else {
                    bench::Process tftpd(
                        {"/usr/sbin/in.tftpd", "-L", "-s", folder, "-a", bed.hostIp + ":69"});
                    if (!port69Bound(std::chrono::seconds(5))) std::puts("  tftpd-hpa did not bind port 69");
                    const Fetch got = fetch(bed, output, sum);
                    tftpd.finish(true);
                    theirsPeak = std::max(theirsPeak, tftpd.peakKiB());
                    theirs.push_back(got.seconds);
                    theirsWhole += got.whole;
                }
            }
        }
    } catch (const std::exception& error) {
        std::printf("TftpServerBench: test bed: %s\n", error.what());
        bedWorked = false;
    }
    std::filesystem::remove_all(folder);

    const double mib = static_cast<double>(imageSize) / (1 << 20);
    std::printf(
        "TftpServerBench: 16 MiB from tmpfs, 512-byte blocks, tftp-hpa client across a veth, "
        "%d interleaved runs, medians\n",
        runs);
    bench::printComparison("fetch", "TftpServer", bench::median(ours), oursPeak, "tftpd-hpa",
                           bench::median(theirs), theirsPeak);
    std::printf(
        "  TftpServer %.2f MiB/s, tftpd-hpa %.2f MiB/s; copies with the file's sha256 (%s...): "
        "TftpServer %d/%d, tftpd-hpa %d/%d\n",
        ours.empty() ? 0 : mib / bench::median(ours), theirs.empty() ? 0 : mib / bench::median(theirs),
        sum.substr(0, 16).c_str(), oursWhole, runs, theirsWhole, runs);
    return bedWorked && oursWhole == runs && theirsWhole == runs ? 0 : 1;
}
