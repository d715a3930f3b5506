#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimOptions.h"

// The sensor's loader: what command 0x11 restarts the sensor into. It asks for its address and boot
// file with BOOTREQUESTs broadcast from 0.0.0.0:68 (one a second until a BOOTREPLY for its MAC comes),
// reads the boot file from the server the reply names with a TFTP read request to port 69,
// acknowledges every DATA block (65535 is followed by 1) and stores the image. Its BOOTP and TFTP code
// is its own. Progress goes to stdout as "sensorsim: ..." lines so that scripts can follow it.
class Loader {
  public:
    enum class Phase { idle, bootp, tftp, stored, failed };

    // A restart takes a moment before the loader asks for the first time.
    static constexpr auto restartDelay = std::chrono::milliseconds(200);
    // Bounds on each wait, so that a loader whose host never answers ends by itself.
    static constexpr int maxBootRequests = 120;  // one a second
    static constexpr int maxReadRequests = 5;    // each waits this long for the first block:
    static constexpr auto firstBlockTimeout = std::chrono::seconds(2);
    static constexpr auto blockTimeout = std::chrono::seconds(8);  // longer than the server's resends

    explicit Loader(const SimOptions& options);
    ~Loader();  // stops and joins
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    // Command 0x11: ends a run under way and starts a new one on the loader's thread.
    void restart();
    void stop();  // prompt; safe to call twice

    // What the last run did, for tests that host the sensor in-process.
    Phase phase() const { return phase_.load(); }
    bool waitForEnd(std::chrono::milliseconds timeout);  // true once the run stored or failed
    std::vector<std::uint8_t> image() const;             // the image of the last stored run
    // Restarting: a run is under way, or ended less than options.loaderReturnMs ago (never with 0).
    bool away() const;

  private:
    struct BootReply {
        std::uint32_t yourAddress = 0;    // network order
        std::uint32_t serverAddress = 0;  // network order
        std::string bootFile;
    };

    void run();
    bool requestBoot(BootReply& reply);
    // One TFTP read of the boot file; true with `image` filled when the last block came.
    bool readBootFile(const BootReply& reply, bool abortWithError, std::vector<std::uint8_t>& image);
    void finish(Phase phase, const std::string& line);
    // options.imagePath, its "%n" replaced by the number the image about to be stored will have.
    std::string storagePath() const;
    bool stopping() const { return stopping_.load(); }

    const SimOptions options_;
    std::string interface_;
    std::uint8_t mac_[6] = {};

    std::atomic<Phase> phase_{Phase::idle};
    std::atomic<bool> stopping_{false};
    std::atomic<std::chrono::steady_clock::time_point> endedAt_{};
    mutable std::mutex mutex_;  // guards image_, storedImages_ and the end signal
    std::condition_variable ended_;
    std::vector<std::uint8_t> image_;
    int storedImages_ = 0;  // over every run of this sensor
    std::thread thread_;
};
