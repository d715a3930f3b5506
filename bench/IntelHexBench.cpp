// Converts an 8 MiB image between binary and Intel HEX with IntelHex and with srec_cat (Debian's
// srecord), interleaved, both timed the same way: each conversion is a whole process (this program with
// "--to-hex IN OUT" or "--to-bin IN OUT" for ours), from the same input file to an output file. Prints
// the medians, ours / peer and both peaks; ends non-zero when a conversion's bytes differ.
//   build/bench/IntelHexBench [repetitions]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "firmware/IntelHex.h"
#include "firmware/MemoryImage.h"

namespace {

namespace fs = std::filesystem;

// 8 << 20 is 8,388,608 bytes, the size of the random image that both tools convert.
constexpr uint32_t kImageSize = 8u << 20;

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spill(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One conversion of ours, done in a child process: the whole input goes into a MemoryImage at
// address 0 and IntelHex writes it out. The exit status is 0 whenever it returns, so main judges
// the output only by its sha256.
int toHex(const fs::path& input, const fs::path& output) {
    const auto bytes = slurp(input);
    MemoryImage memory;
    memory.write(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    IntelHex(output.string(), &memory, 0).writeFile(-1);
    return 0;
}

// Reads the HEX into a MemoryImage, then writes memory.size() bytes starting at its lowest
// address, so the output starts at the first address that holds data.
int toBinary(const fs::path& input, const fs::path& output) {
    MemoryImage memory;
    IntelHex(input.string(), &memory, 0).readFile();
    std::vector<uint8_t> bytes(memory.size());
    memory.read(bytes.data(), static_cast<uint32_t>(bytes.size()), memory.minAddr());
    spill(output, bytes);
    return 0;
}

// One tool's timings for one direction: every whole-process time, for the median, and the largest
// peak seen over all runs.
struct Side {
    std::vector<double> seconds;
    long peakKiB = 0;
    void add(const bench::Finished& run) {
        seconds.push_back(run.seconds);
        peakKiB = std::max(peakKiB, run.peakKiB);
    }
};

}  // namespace

constexpr const char* usage =
    "Usage: IntelHexBench [REPETITIONS]\n"
    "       IntelHexBench --to-hex IN OUT | --to-bin IN OUT\n"
    "Converts an 8 MiB image between binary and Intel HEX with IntelHex and with srec_cat, REPETITIONS\n"
    "times (1..1000, default 5). --to-hex and --to-bin run one conversion of ours (what each timed\n"
    "process does).\n";

// The conversion modes are checked before atMost(1), because they take three arguments where the
// benchmark itself takes at most one.
int main(int argc, char** argv) {
    const bench::Arguments arguments(argc, argv, usage);
    const std::string mode = arguments.at(0);
    if (mode == "--to-hex" || mode == "--to-bin") {
        if (arguments.count() != 3) arguments.wrong(mode + " takes IN and OUT");
        return mode == "--to-hex" ? toHex(argv[2], argv[3]) : toBinary(argv[2], argv[3]);
    }
    arguments.atMost(1);
    const auto repetitions = static_cast<int>(arguments.number(0, 1, 1000, 5));
    // The benchmark runs its own executable with --to-hex or --to-bin, so ours is timed as a whole
    // process, the same way as srec_cat.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // mkdtemp replaces the XXXXXX in place, so after the call `pattern` names the directory it
    // created.
    char pattern[] = "/tmp/stelvane-hexbench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const std::string image = (dir / "image.bin").string();
    const std::string oursHex = (dir / "ours.hex").string(), theirsHex = (dir / "theirs.hex").string();
    const std::string oursBin = (dir / "ours.bin").string(), theirsBin = (dir / "theirs.bin").string();
    const std::string crossBin = (dir / "cross.bin").string();

    std::vector<uint8_t> bytes(kImageSize);
    // With the fixed seed every run gets the same image, and random bytes make any misplaced byte
    // change the hash.
    std::mt19937 random(42);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    spill(image, bytes);
    // An empty sum, when sha256sum fails, makes `agree` false from the start.
    const std::string imageSum = bench::sha256(image);

    Side oursWrite, theirsWrite, oursRead, theirsRead;
    bool agree = !imageSum.empty();
    // Records only a non-zero exit; the bytes are checked separately against imageSum.
    auto check = [&](const bench::Finished& run, const char* what) {
        if (run.status != 0) {
            std::printf("%s failed (exit %d)\n", what, run.status);
            agree = false;
        }
    };
    for (int i = 0; i < repetitions; ++i) {
        // Which side goes first alternates, so that neither always meets a warmer cache.
        const bool oursFirst = i % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            // On even repetitions ours goes first, on odd ones srec_cat goes first.
            if ((side == 0) == oursFirst) {
                const auto write = bench::run({self, "--to-hex", image, oursHex});
                check(write, "IntelHex binary -> HEX");
                oursWrite.add(write);
                const auto read = bench::run({self, "--to-bin", oursHex, oursBin});
                check(read, "IntelHex HEX -> binary");
                oursRead.add(read);
            } else {
                // srec_cat is asked for 16 data bytes per record.
                const auto write = bench::run(
                    {"srec_cat", image, "-binary", "-o", theirsHex, "-intel", "-output-block-size=16"});
                check(write, "srec_cat binary -> HEX");
                theirsWrite.add(write);
                // Both read the HEX that IntelHex wrote.
                const auto read = bench::run({"srec_cat", oursHex, "-intel", "-o", theirsBin, "-binary"});
                check(read, "srec_cat HEX -> binary");
                theirsRead.add(read);
            }
        }
        // Checks this repetition's two binaries against the image; a single mismatch in any
        // repetition makes the result fail.
        agree &= bench::sha256(oursBin) == imageSum && bench::sha256(theirsBin) == imageSum;
    }
    // Each side reads the other's HEX to the same bytes.
    check(bench::run({self, "--to-bin", theirsHex, crossBin}), "IntelHex reading srec_cat's HEX");
    // theirsHex is the one srec_cat wrote in the last repetition; IntelHex must read it back to
    // the image.
    const bool crossAgrees = bench::sha256(crossBin) == imageSum;
    agree &= crossAgrees;

    std::printf("IntelHexBench: 8 MiB image, %d interleaved repetitions, medians of whole processes\n",
                repetitions);
    bench::printComparison("binary -> Intel HEX", "IntelHex", bench::median(oursWrite.seconds),
                           oursWrite.peakKiB, "srec_cat", bench::median(theirsWrite.seconds),
                           theirsWrite.peakKiB);
    bench::printComparison("Intel HEX -> binary", "IntelHex", bench::median(oursRead.seconds),
                           oursRead.peakKiB, "srec_cat", bench::median(theirsRead.seconds),
                           theirsRead.peakKiB);
    // Only the first 16 hex digits of the image's sha256 are printed.
    std::printf("bytes: both binaries sha256 %s%s; srec_cat's HEX read by IntelHex %s\n",
                imageSum.substr(0, 16).c_str(), agree ? " as the image" : " NOT all as the image",
                crossAgrees ? "agrees" : "DIFFERS");
    // Removes the image and every output with the directory, before the exit status is returned.
    fs::remove_all(dir);
    return agree ? 0 : 1;
}
