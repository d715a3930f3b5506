// Converts an 8 MiB image between binary and Intel HEX, once with IntelHex and once with srec_cat
// (Debian's srecord), side by side in the same run, and reports the times and their ratio.
//   build/bench/IntelHexBench [repetitions]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "firmware/IntelHex.h"
#include "firmware/MemoryImage.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kImageSize = 8u << 20;

std::vector<uint8_t> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spill(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <typename F>
double seconds(F&& f) {
    const auto begin = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char pattern[] = "/tmp/stelvane-hexbench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path image = dir / "image.bin";
    const fs::path oursHex = dir / "ours.hex", theirsHex = dir / "theirs.hex";
    const fs::path oursBin = dir / "ours.bin", theirsBin = dir / "theirs.bin";

    std::vector<uint8_t> bytes(kImageSize);
    std::mt19937 random(42);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    spill(image, bytes);

    std::vector<double> oursWrite, theirsWrite, oursRead, theirsRead;
    bool agree = true;
    for (int i = 0; i < repetitions; ++i) {
        // binary -> HEX
        oursWrite.push_back(seconds([&] {
            const auto input = slurp(image);
            MemoryImage memory;
            memory.write(input.data(), static_cast<uint32_t>(input.size()), 0);
            IntelHex(oursHex.string(), &memory, 0).writeFile(-1);
        }));
        theirsWrite.push_back(seconds([&] {
            agree &= run({"srec_cat", image.string(), "-binary", "-o", theirsHex.string(), "-intel",
                          "-output-block-size=16"});
        }));
        // HEX -> binary, both from the file IntelHex wrote
        oursRead.push_back(seconds([&] {
            MemoryImage memory;
            IntelHex(oursHex.string(), &memory, 0).readFile();
            std::vector<uint8_t> output(memory.size());
            memory.read(output.data(), static_cast<uint32_t>(output.size()), memory.minAddr());
            spill(oursBin, output);
        }));
        theirsRead.push_back(seconds([&] {
            agree &= run({"srec_cat", oursHex.string(), "-intel", "-o", theirsBin.string(), "-binary"});
        }));
        agree &= slurp(oursBin) == bytes && slurp(theirsBin) == bytes;
    }
    // srec_cat's HEX of the same image must read to the same bytes too.
    {
        MemoryImage memory;
        IntelHex(theirsHex.string(), &memory, 0).readFile();
        std::vector<uint8_t> output(memory.size());
        memory.read(output.data(), static_cast<uint32_t>(output.size()), memory.minAddr());
        agree &= output == bytes;
    }

    std::printf("8 MiB image, %d repetitions, median seconds\n", repetitions);
    std::printf("%-22s %10s %10s %8s\n", "conversion", "IntelHex", "srec_cat", "ratio");
    std::printf("%-22s %10.3f %10.3f %8.2f\n", "binary -> Intel HEX", median(oursWrite), median(theirsWrite),
                median(theirsWrite) / median(oursWrite));
    std::printf("%-22s %10.3f %10.3f %8.2f\n", "Intel HEX -> binary", median(oursRead), median(theirsRead),
                median(theirsRead) / median(oursRead));
    std::printf("ratio = srec_cat time / IntelHex time (above 1: IntelHex is faster)\n");
    std::printf("outputs agree: %s\n", agree ? "yes" : "NO");
    fs::remove_all(dir);
    return 0;
}
