// Loads a 64 MiB firmware package of four images and, in the same run, extracts the same archive with
// `unzip -p` to /dev/null; reports both times, their ratio and the loader's peak memory against the
// file plus its images. Each load runs in a fresh process of this program ("--load PATH") so that its
// peak resident size is its own.
//
// Run: build/bench/PackageLoadBench [rounds]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/FirmwarePackage.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t targetPackageSize = 64ull << 20;
constexpr int imageCount = 4;

// Firmware-like bytes: code-like noise mixed with runs and tables, roughly half compressible.
std::shared_ptr<std::uint8_t[]> imageBytes(std::uint64_t size, std::uint32_t seed) {
    auto bytes = std::make_shared_for_overwrite<std::uint8_t[]>(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint64_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<std::uint8_t>((i / 256) % 3 == 0 ? (i % 13) * 19 : state >> 24);
    }
    return bytes;
}

std::uint64_t writePackage(const std::filesystem::path& dir, std::uint64_t imageSize) {
    for (const bool scrambled : {false, true}) {
        FirmwarePackage writer;
        writer.create();
        UpdateMethod method{"full", {}};
        for (int i = 0; i < imageCount; ++i) {
            FirmwareFile file;
            file.name = "image" + std::to_string(i) + ".bin";
            file.type = "bin";
            file.device = "PROFINET";
            file.data = imageBytes(imageSize, static_cast<std::uint32_t>(i + 1));
            file.size = imageSize;
            writer.addFile(file);
            method.lines.push_back(file.name);
        }
        writer.addMethod(method);
        writer.saveArchive(scrambled ? "bench.kfu" : "bench.zip", dir.string(), scrambled);
    }
    return std::filesystem::file_size(dir / "bench.zip");
}

struct RunResult {
    double seconds = 0;
    std::string output;
};

struct LoadReport {
    double seconds = 0;
    std::uint64_t imageBytes = 0;
    long peakKiB = 0;
};

LoadReport parseLoad(const std::string& output) {
    LoadReport report;
    unsigned long long images = 0;
    std::sscanf(output.c_str(), "%lf %llu %ld", &report.seconds, &images, &report.peakKiB);
    report.imageBytes = images;
    return report;
}

// Runs a program to its end; its wall time, peak resident size and standard output (or /dev/null).
RunResult runProcess(const std::vector<std::string>& args, bool captureOutput) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureOutput) {
        if (::pipe(pipeFds) != 0) std::exit(1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    RunResult result;
    const auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (captureOutput) {
        ::close(pipeFds[1]);
        char chunk[256];
        ssize_t n;
        while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0) result.output.append(chunk, n);
        ::close(pipeFds[0]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(1);
    }
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int loadOnly(const std::string& path) {
    const auto start = Clock::now();
    const std::string message = loadFirmwarePackage(path);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::uint64_t images = 0;
    for (const FirmwareFile& file : firmwareFiles) images += file.size;
    // The peak of this process's own memory; wait4's figure would include the spawning parent's.
    long peakKiB = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::sscanf(line, "VmHWM: %ld kB", &peakKiB) == 1) break;
        }
        std::fclose(status);
    }
    std::printf("%.6f %llu %ld\n", seconds, static_cast<unsigned long long>(images), peakKiB);
    return message.empty() || path == "/nonexistent" ? 0 : 1;
}

// Writes bench.zip and bench.kfu into `dir`, scaled so that the deflated package comes to about 64 MiB.
std::uint64_t makePackages(const std::filesystem::path& dir, std::uint64_t& imageSize) {
    const std::uint64_t probe = 4ull << 20;
    const std::uint64_t probeSize = writePackage(dir, probe);
    imageSize = probe * targetPackageSize / probeSize;
    return writePackage(dir, imageSize);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--load") return loadOnly(argv[2]);
    std::uint64_t imageSize = 0;
    if (argc == 3 && std::string(argv[1]) == "--make") return makePackages(argv[2], imageSize) > 0 ? 0 : 1;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    char pattern[] = "/tmp/stelvane-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path dir = pattern;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::uint64_t fileSize = makePackages(dir, imageSize);
    const std::string plain = (dir / "bench.zip").string();
    const std::string scrambled = (dir / "bench.kfu").string();

    std::vector<double> loadKfu, loadZip, unzip, inProcessKfu;
    long peakKiB = 0;
    std::uint64_t imageTotal = 0;
    const long idleKiB = parseLoad(runProcess({self, "--load", "/nonexistent"}, true).output).peakKiB;
    for (int round = 0; round < rounds + 1; ++round) {
        // The order turns each round, so that no side always runs right after the one that leaves
        // the most memory to be reclaimed.
        RunResult kfu, zip, reference;
        for (int slot = 0; slot < 3; ++slot) {
            switch ((slot + round) % 3) {
                case 0:
                    kfu = runProcess({self, "--load", scrambled}, true);
                    break;
                case 1:
                    zip = runProcess({self, "--load", plain}, true);
                    break;
                default:
                    reference = runProcess({"unzip", "-p", plain}, false);
                    break;
            }
        }
        if (round == 0) continue;  // warms the page cache
        const LoadReport report = parseLoad(kfu.output);
        loadKfu.push_back(kfu.seconds);
        loadZip.push_back(zip.seconds);
        unzip.push_back(reference.seconds);
        inProcessKfu.push_back(report.seconds);
        imageTotal = report.imageBytes;
        peakKiB = std::max({peakKiB, report.peakKiB, parseLoad(zip.output).peakKiB});
    }
    std::filesystem::remove_all(dir);

    const double mib = 1024.0 * 1024.0;
    std::printf("package: %.1f MiB file, %d images of %.1f MiB (%.1f MiB in all), %d rounds, medians\n",
                fileSize / mib, imageCount, imageSize / mib, imageTotal / mib, rounds);
    std::printf("load .kfu (scrambled), whole process: %.3f s (in-process %.3f s)\n", median(loadKfu),
                median(inProcessKfu));
    std::printf("load .zip (plain), whole process:     %.3f s\n", median(loadZip));
    std::printf("unzip -p to /dev/null:                 %.3f s\n", median(unzip));
    std::printf("ratio load/unzip: .kfu %.2f, .zip %.2f (target <= 1.0)\n", median(loadKfu) / median(unzip),
                median(loadZip) / median(unzip));
    const double contentMiB = (fileSize + imageTotal) / mib;
    std::printf(
        "peak memory (VmHWM): %.1f MiB = file + images (%.1f MiB) + %.1f MiB; loader process without a "
        "package %.1f MiB\n",
        peakKiB / 1024.0, contentMiB, peakKiB / 1024.0 - contentMiB, idleKiB / 1024.0);
    return 0;
}
