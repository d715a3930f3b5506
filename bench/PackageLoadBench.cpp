// Loads a 64 MiB firmware package of four images, as .kfu (scrambled) and as .zip, and extracts the same
// archive with `unzip -p` to /dev/null, interleaved round by round. Each load runs in a fresh process of
// this program ("--load PATH IMAGE-SIZE") so that its peak resident size is its own; unzip's peak comes
// from GNU time. Once, outside the timed rounds, every image the loader holds is compared byte for byte
// with the image written into the package, and unzip's output of each member the same way; a timed
// load must also hold all image bytes. Prints medians, ours / peer and peaks, and how many rounds kept
// ours / peer at or below 1.0 with peak memory within the package file plus its images plus 8 MiB.
// Ends non-zero when a loaded or extracted image differs.
//
// Run: build/bench/PackageLoadBench [rounds]

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "firmware/FirmwarePackage.h"

namespace {

using Clock = bench::Clock;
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

struct LoadReport {
    double seconds = 0;
    std::uint64_t imageBytes = 0;
    long peakKiB = 0;
    bool bytesRight = false;
};

LoadReport parseLoad(const std::string& output) {
    LoadReport report;
    unsigned long long images = 0;
    char verdict[16] = {};
    std::sscanf(output.c_str(), "%lf %llu %ld %15s", &report.seconds, &images, &report.peakKiB, verdict);
    report.imageBytes = images;
    report.bytesRight = std::string(verdict) == "right";
    return report;
}

// The images of the package as writePackage made them, checked against what the loader holds.
bool imagesRight(std::uint64_t imageSize) {
    if (firmwareFiles.size() != static_cast<std::size_t>(imageCount)) return false;
    for (int i = 0; i < imageCount; ++i) {
        const FirmwareFile& file = firmwareFiles[static_cast<std::size_t>(i)];
        const auto expected = imageBytes(imageSize, static_cast<std::uint32_t>(i + 1));
        if (file.name != "image" + std::to_string(i) + ".bin" || file.size != imageSize ||
            std::memcmp(file.data.get(), expected.get(), imageSize) != 0)
            return false;
    }
    return true;
}

// Child side: one load, then "seconds image-bytes peak-KiB right|wrong|unchecked". With an image size,
// the loaded images are checked after the peak is taken (the check regenerates them); the timed rounds
// leave the check out, so that it adds nothing to the process's time.
int loadOnly(const std::string& path, std::uint64_t imageSize) {
    const auto start = Clock::now();
    const std::string message = loadFirmwarePackage(path);
    const double seconds = bench::secondsSince(start);
    std::uint64_t images = 0;
    for (const FirmwareFile& file : firmwareFiles) images += file.size;
    const long peakKiB = bench::peakKiB();
    const char* verdict = imageSize == 0                              ? "unchecked"
                          : message.empty() && imagesRight(imageSize) ? "right"
                                                                      : "wrong";
    std::printf("%.6f %llu %ld %s\n", seconds, static_cast<unsigned long long>(images), peakKiB, verdict);
    return message.empty() || path == "/nonexistent" ? 0 : 1;
}

// Writes bench.zip and bench.kfu into `dir`, scaled so that the deflated package comes to about 64 MiB.
std::uint64_t makePackages(const std::filesystem::path& dir, std::uint64_t& imageSize) {
    const std::uint64_t probe = 4ull << 20;
    const std::uint64_t probeSize = writePackage(dir, probe);
    imageSize = probe * targetPackageSize / probeSize;
    return writePackage(dir, imageSize);
}

struct Form {
    const char* name;
    std::string path;
    std::vector<double> seconds;
    std::vector<double> inProcess;
    long peakKiB = 0;
    bool bytesRight = true;
    int roundsInBound = 0;
};

}  // namespace

constexpr const char* usage =
    "Usage: PackageLoadBench [ROUNDS]\n"
    "       PackageLoadBench --load PATH IMAGE-SIZE\n"
    "Loads a 64 MiB firmware package as .kfu and as .zip beside unzip, ROUNDS times (1..1000, default 5).\n"
    "--load loads one package in this process (what each timed process does); IMAGE-SIZE 0 leaves its\n"
    "images unchecked.\n";

int main(int argc, char** argv) {
    const bench::Arguments arguments(argc, argv, usage);
    if (arguments.at(0) == "--load") {
        if (arguments.count() != 3) arguments.wrong("--load takes PATH and IMAGE-SIZE");
        const std::string size = arguments.at(2);
        char* end = nullptr;
        errno = 0;
        const unsigned long long imageSize = std::strtoull(size.c_str(), &end, 10);
        if (size.empty() || !std::isdigit(static_cast<unsigned char>(size[0])) || *end != '\0' || errno != 0)
            arguments.wrong("not a size in bytes: " + size);
        return loadOnly(argv[2], imageSize);
    }
    arguments.atMost(1);
    const auto rounds = static_cast<int>(arguments.number(0, 1, 1000, 5));

    char pattern[] = "/tmp/stelvane-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path dir = pattern;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::uint64_t imageSize = 0;
    const std::uint64_t fileSize = makePackages(dir, imageSize);
    const std::string size = std::to_string(imageSize);
    Form forms[] = {{".kfu", (dir / "bench.kfu").string(), {}, {}, 0, true, 0},
                    {".zip", (dir / "bench.zip").string(), {}, {}, 0, true, 0}};
    const std::string plain = forms[1].path;

    // Both sides' bytes, checked once outside the timed rounds.
    for (Form& form : forms) {
        const auto load = bench::run({self, "--load", form.path, size});
        const LoadReport report = parseLoad(load.output);
        form.bytesRight =
            load.status == 0 && report.bytesRight && report.imageBytes == imageSize * imageCount;
    }
    bool unzipRight = true;
    for (int i = 0; i < imageCount; ++i) {
        const auto extracted = bench::run({"unzip", "-p", plain, "image" + std::to_string(i) + ".bin"});
        const auto expected = imageBytes(imageSize, static_cast<std::uint32_t>(i + 1));
        unzipRight &= extracted.status == 0 && extracted.output.size() == imageSize &&
                      std::memcmp(extracted.output.data(), expected.get(), imageSize) == 0;
    }

    const std::uint64_t imageTotal = imageSize * imageCount;
    const long boundKiB = static_cast<long>((fileSize + imageTotal) / 1024) + 8 * 1024;
    const long idleKiB = parseLoad(bench::run({self, "--load", "/nonexistent", "0"}).output).peakKiB;
    std::vector<double> unzip;
    long unzipPeak = 0;
    for (int round = 0; round < rounds + 1; ++round) {
        // The order rotates, so that no side always runs right after the same other one.
        double roundUnzip = 0;
        double roundLoad[2] = {0, 0};
        long roundPeak[2] = {0, 0};
        for (int step = 0; step < 3; ++step) {
            const int which = (step + round) % 3;
            if (which == 2) {
                const auto reference = bench::run({"unzip", "-p", plain}, true);
                unzipRight &= reference.status == 0;
                roundUnzip = reference.seconds;
                if (round > 0) unzipPeak = std::max(unzipPeak, reference.peakKiB);
            } else {
                Form& form = forms[which];
                const auto load = bench::run({self, "--load", form.path, "0"});
                const LoadReport report = parseLoad(load.output);
                form.bytesRight &= load.status == 0 && report.imageBytes == imageTotal;
                roundLoad[which] = load.seconds;
                roundPeak[which] = report.peakKiB;
                if (round > 0) form.inProcess.push_back(report.seconds);
            }
        }
        if (round == 0) continue;  // warms the page cache
        unzip.push_back(roundUnzip);
        for (int f = 0; f < 2; ++f) {
            forms[f].seconds.push_back(roundLoad[f]);
            forms[f].peakKiB = std::max(forms[f].peakKiB, roundPeak[f]);
            forms[f].roundsInBound += roundLoad[f] <= roundUnzip && roundPeak[f] <= boundKiB;
        }
    }
    std::filesystem::remove_all(dir);

    const double mib = 1024.0 * 1024.0;
    std::printf(
        "PackageLoadBench: %.1f MiB file, %d images of %.1f MiB (%.1f MiB in all), %d interleaved rounds, "
        "medians of whole processes\n",
        fileSize / mib, imageCount, imageSize / mib, imageTotal / mib, rounds);
    for (const Form& form : forms) {
        const std::string what = std::string("load ") + form.name;
        bench::printComparison(what.c_str(), "loadFirmwarePackage", bench::median(form.seconds), form.peakKiB,
                               "unzip -p", bench::median(unzip), unzipPeak);
        std::printf(
            "  in-process load %.3f s; rounds at or below 1.0x unzip and within the memory bound: %d/%d\n",
            bench::median(form.inProcess), form.roundsInBound, rounds);
    }
    std::printf("memory bound: file + images + 8 MiB = %.1f MiB; loader process without a package %.1f MiB\n",
                boundKiB / 1024.0, idleKiB / 1024.0);
    std::printf("bytes: .kfu images %s, .zip images %s, unzip -p %s\n",
                forms[0].bytesRight ? "right" : "WRONG", forms[1].bytesRight ? "right" : "WRONG",
                unzipRight ? "right" : "WRONG");
    return forms[0].bytesRight && forms[1].bytesRight && unzipRight ? 0 : 1;
}
