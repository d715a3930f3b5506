#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/DeviceMemory.h"
#include "sim/SimOptions.h"
#include "sim/UniqueFd.h"

// The sensor's TCP command side: takes telegrams (01, command, payload [, 00]) one per receive and answers
// each with one reply in one send. Several connections may be open; each has its own write guard state.
class CommandServer {
  public:
    // The 4 bytes that, written to device address 0, unlock writes to the F-address for the connection.
    static constexpr std::uint8_t kWriteGuard[4] = {0xA5, 0x5A, 0xC3, 0x3C};

    CommandServer(DeviceMemory& memory, const SimOptions& options);
    ~CommandServer();  // stops and joins
    CommandServer(const CommandServer&) = delete;
    CommandServer& operator=(const CommandServer&) = delete;

    // Binds options.address:tcpPort (SO_REUSEADDR) and listens on a thread of its own; false on failure
    // (reason on stderr). With the fault refuseConnection the port is bound but not listened on, so every
    // connect is refused.
    bool start();
    // Returns promptly: wakes the serving thread, joins it and closes every socket. Safe to call twice.
    // Called from the command-17 handler (the serving thread) it only asks the thread to end; the join
    // then happens in the next stop() or the destructor.
    void stop();

    std::vector<std::vector<std::uint8_t>> telegrams() const;  // every telegram received, in order
    void setCommand17Handler(std::function<void()> handler);   // called on 0x11 (loader side)

    std::uint16_t port() const { return boundPort_.load(); }  // the bound port (useful with tcpPort 0)
    std::string deviceName() const;                           // the name as stored now
    std::size_t connectionCount() const { return connections_.load(); }  // accepted so far
    // Faults and delay may change while serving; a change from or to refuseConnection affects only what
    // happens to the next connections (a refused start never listens; a later refuse closes at once).
    void setFault(SimFault fault) { fault_.store(fault); }
    void setReplyDelayMs(int ms) { replyDelayMs_.store(ms); }

  private:
    struct Connection {
        UniqueFd socket;
        bool writeUnlocked = false;
    };

    void serve(UniqueFd listener);
    // Splits one receive into telegrams (bytes may follow a reply-less telegram) and answers each.
    void handleReceived(Connection& connection, std::span<const std::uint8_t> received);
    // Carries out one telegram; the reply, or nothing for reply-less and rejected telegrams.
    std::optional<std::vector<std::uint8_t>> execute(Connection& connection,
                                                     std::span<const std::uint8_t> telegram);
    std::optional<std::vector<std::uint8_t>> readMemory(std::span<const std::uint8_t> payload);
    std::optional<std::vector<std::uint8_t>> writeMemory(Connection& connection,
                                                         std::span<const std::uint8_t> payload);
    void sendReply(Connection& connection, std::vector<std::uint8_t> reply);
    bool waitOrStop(int ms);  // sleeps up to ms; false when stop() cut it short

    DeviceMemory& memory_;
    const SimOptions options_;
    std::uint8_t fwVersion_[4] = {};  // in text order

    std::atomic<SimFault> fault_;
    std::atomic<int> replyDelayMs_;
    std::atomic<std::uint16_t> boundPort_{0};
    std::atomic<std::size_t> connections_{0};
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;  // guards the members below
    std::vector<std::vector<std::uint8_t>> telegrams_;
    std::string deviceName_;
    std::function<void()> command17Handler_;

    UniqueFd refusingSocket_;  // bound, never listened on (refuseConnection at start)
    UniqueFd wake_;            // eventfd: stop() writes it to end any wait of the serving thread
    std::thread thread_;
};
