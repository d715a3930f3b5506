#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/DeviceMemory.h"
#include "sim/SimOptions.h"

// What the sensor does with one telegram (01, command, payload [, 00]) and what it answers, apart from
// the sockets that carry it. Thread-safe; each connection keeps its own Session.
class CommandInterpreter {
  public:
    // The 4 bytes that, written to device address 0, unlock writes to the F-address for the connection.
    static constexpr std::uint8_t kWriteGuard[4] = {0xA5, 0x5A, 0xC3, 0x3C};
    static constexpr unsigned kReportedRejects = 20;

    struct Session {
        bool writeUnlocked = false;
    };

    CommandInterpreter(DeviceMemory& memory, const SimOptions& options);

    // False when the options hold no valid firmware version (the only option it cannot take as given).
    bool configured() const { return fwVersion_.has_value(); }

    // Carries out one telegram; the reply, or nothing for reply-less and malformed telegrams (a malformed
    // one changes nothing and is reported on stderr, the first kReportedRejects of them one by one, then
    // once more with a note, so that a peer sending garbage cannot flood the log). wrongEcho: memory replies
    // echo the address plus one.
    std::optional<std::vector<std::uint8_t>> execute(Session& session, std::span<const std::uint8_t> telegram,
                                                     bool wrongEcho);

    // Length of the first telegram in one receive. The tool sends its next telegram right after a
    // reply-less one, so both may arrive together; every other telegram waits for its reply and comes alone.
    static std::size_t firstTelegramLength(std::span<const std::uint8_t> received);

    std::string deviceName() const;
    void setCommand17Handler(std::function<void()> handler);

  private:
    std::optional<std::vector<std::uint8_t>> readMemory(std::span<const std::uint8_t> payload,
                                                        bool wrongEcho);
    std::optional<std::vector<std::uint8_t>> writeMemory(Session& session,
                                                         std::span<const std::uint8_t> payload,
                                                         bool wrongEcho);

    DeviceMemory& memory_;
    const std::uint32_t uid_;
    const bool framedWriteReplies_;
    std::atomic<unsigned> rejects_{0};
    std::optional<std::array<std::uint8_t, 4>> fwVersion_;  // in text order

    mutable std::mutex mutex_;  // guards the members below
    std::string deviceName_;
    std::function<void()> command17Handler_;
};
