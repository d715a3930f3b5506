#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/CommandInterpreter.h"
#include "sim/DeviceMemory.h"
#include "sim/SimOptions.h"
#include "sim/UniqueFd.h"
#include "sim/WakeSignal.h"

// The sensor's TCP command side: takes telegrams (01, command, payload [, 00]) one per receive and answers
// each with one reply in one send, or, when told to, in several segments with a pause between them. Several
// connections may be open; each has its own write guard state. Telegrams are carried out one after the
// other: a reply, its pauses and a late byte after it all leave before the next telegram is taken.
class CommandServer {
  public:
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

    // Serves on another address from now on (the node side took a new one): stop, then start there.
    // Telegrams, stored name and handler are kept. Not to be called from the serving thread.
    bool restartOn(const std::string& address);

    std::vector<std::vector<std::uint8_t>> telegrams() const;  // every telegram received, in order
    void setCommand17Handler(std::function<void()> handler);   // called on 0x11 (loader side)

    std::uint16_t port() const { return boundPort_.load(); }  // the bound port (useful with tcpPort 0)
    std::string deviceName() const;                           // the name as stored now
    std::size_t connectionCount() const { return connections_.load(); }  // accepted so far
    // Faults and delay may change while serving; a change from or to refuseConnection affects only what
    // happens to the next connections (a refused start never listens; a later refuse closes at once).
    void setFault(SimFault fault) { fault_.store(fault); }
    // command >= 0: the reply faults hit only the replies to that command.
    void setFaultCommand(int command) { faultCommand_.store(command); }
    void setLateByteMs(int ms) { lateByteMs_.store(ms); }
    void setReplyDelayMs(int ms) { replyDelayMs_.store(ms); }
    // bytes > 0: every reply from now on goes out in segments of at most that many bytes, pauseMs apart.
    void setReplySegments(int bytes, int pauseMs) {
        segmentPauseMs_.store(pauseMs);
        replySegmentBytes_.store(bytes);
    }

  private:
    struct Connection {
        UniqueFd socket;
        CommandInterpreter::Session session;
    };

    void serve(UniqueFd listener);
    // Splits one receive into telegrams (bytes may follow a reply-less telegram) and answers each.
    void handleReceived(Connection& connection, std::span<const std::uint8_t> received);
    // The fault that hits the reply to `command`.
    SimFault faultFor(std::uint8_t command) const;
    void sendReply(Connection& connection, std::vector<std::uint8_t> reply, SimFault fault);
    bool waitOrStop(int ms);  // sleeps up to ms; false when stop() cut it short

    SimOptions options_;  // address changes only in restartOn, while no thread serves
    CommandInterpreter interpreter_;

    std::atomic<SimFault> fault_;
    std::atomic<int> faultCommand_;
    std::atomic<int> faultExtraBytes_;
    std::atomic<int> lateByteMs_;
    std::atomic<int> replyDelayMs_;
    std::atomic<int> replySegmentBytes_;
    std::atomic<int> segmentPauseMs_;
    std::atomic<std::uint16_t> boundPort_{0};
    std::atomic<std::size_t> connections_{0};
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;  // guards the log
    std::vector<std::vector<std::uint8_t>> telegrams_;

    UniqueFd refusingSocket_;  // bound, never listened on (refuseConnection at start)
    WakeSignal wake_;          // stop() signals it to end any wait of the serving thread
    std::thread thread_;
};
