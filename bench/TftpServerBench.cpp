// Throughput of TftpServer beside tftpd-hpa: both serve the same 16 MiB file on port 69 of the test
// bed's host namespace to the same tftp-hpa client (512-byte blocks) in the sensor namespace, across
// the same veth. Needs root; reports and never fails.
//
//   build/bench/TftpServerBench [runs]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "firmware/TftpServer.h"
#include "tests/e2e/NetnsBed.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::size_t imageSize = 16u << 20;

// Fetches the file with the tftp-hpa client from the sensor side; seconds taken, or a negative value
// when the copy is not whole.
double fetch(const netns::NetnsBed& bed, const std::string& output) {
    std::filesystem::remove(output);
    const auto start = Clock::now();
    auto client = bed.startInSensor(
        {"timeout", "60", "tftp", "-m", "binary", bed.hostIp, "69", "-c", "get", "image.bin", output});
    const auto status = client.wait(std::chrono::seconds(70));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::error_code error;
    if (!status || *status != 0 || std::filesystem::file_size(output, error) != imageSize) return -1;
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (geteuid() != 0) {
        std::puts("TftpServerBench: needs root for the network test bed; skipped");
        return 0;
    }
    std::vector<std::uint8_t> image(imageSize);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);

    // tftpd-hpa serves from a folder of its own and drops to an unprivileged user.
    char folderPattern[] = "/tmp/stelvane-bench-XXXXXX";
    if (mkdtemp(folderPattern) == nullptr) return 0;
    const std::string folder = folderPattern;
    chmod(folder.c_str(), 0755);
    {
        std::ofstream out(folder + "/image.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    chmod((folder + "/image.bin").c_str(), 0644);
    const std::string output = folder + "/fetched.bin";

    std::vector<double> ours, theirs;
    try {
        netns::NetnsBed bed;
        bed.enterHost();
        for (int run = 0; run < runs; ++run) {
            GUIProgress progress;
            TftpServer server(&progress, image.data(), image.size());
            std::thread listener([&] { server.run(); });
            for (int i = 0; i < 1000 && server.boundPort() == 0 && progress.messageCount() < 6; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const double seconds = fetch(bed, output);
            progress.running = false;
            listener.join();
            if (seconds > 0) ours.push_back(seconds);

            auto tftpd =
                bed.startInHost({"/usr/sbin/in.tftpd", "-L", "-s", folder, "-a", bed.hostIp + ":69"});
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const double reference = fetch(bed, output);
            tftpd.stop();
            if (reference > 0) theirs.push_back(reference);
        }
    } catch (const std::exception& error) {
        std::printf("TftpServerBench: test bed: %s\n", error.what());
    }
    std::filesystem::remove_all(folder);

    const double mib = static_cast<double>(imageSize) / (1 << 20);
    const double oursRate = ours.empty() ? 0 : mib / median(ours);
    const double theirsRate = theirs.empty() ? 0 : mib / median(theirs);
    std::printf(
        "TftpServerBench: 16 MiB, 512-byte blocks, tftp-hpa client across a veth, median of %d runs\n", runs);
    std::printf("  TftpServer: %zu/%d whole, %.2f MiB/s\n", ours.size(), runs, oursRate);
    std::printf("  tftpd-hpa : %zu/%d whole, %.2f MiB/s\n", theirs.size(), runs, theirsRate);
    if (theirsRate > 0) std::printf("  ratio TftpServer / tftpd-hpa: %.2f\n", oursRate / theirsRate);
    return 0;
}
