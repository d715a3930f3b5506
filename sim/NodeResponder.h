#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sim/SimOptions.h"
#include "sim/UniqueFd.h"
#include "sim/WakeSignal.h"

// The sensor's node side on UDP port 5142, on a socket tied to the sensor's interface (so it works
// with and without an IPv4 address there):
// - a search (18 bytes, type 1) is answered by broadcast with 18-byte type-2 datagrams carrying the
//   node's MAC and current address, once per simulated node (MACs counting up from the sensor's own)
//   and as many times as told;
// - a type-2 datagram with the sensor's MAC and a new address makes the sensor take that address: it
//   is added to the interface (replacing one taken earlier) and the assign handler moves the command
//   server there;
// - the one-byte probe 01 is answered from the node's address with one byte, to the sender or by
//   broadcast as told; a node without an address cannot answer it.
class NodeResponder {
  public:
    using AssignHandler = std::function<void(const std::string& address)>;

    explicit NodeResponder(const SimOptions& options);
    ~NodeResponder();  // stops and joins
    NodeResponder(const NodeResponder&) = delete;
    NodeResponder& operator=(const NodeResponder&) = delete;

    // Called on the responder's thread after an assigned address is in place on the interface.
    void setAssignHandler(AssignHandler handler);
    // While `silent` gives true the probe goes unanswered (the sensor is restarting).
    void setProbeSilence(std::function<bool()> silent);

    // Binds 0.0.0.0:5142 tied to options.interface and serves on a thread of its own; false (reason on
    // stderr) on failure.
    bool start();
    void stop();  // prompt; safe to call twice

    std::string address() const;  // the node's address now, dotted; "" without one
    std::size_t searchesAnswered() const { return searches_.load(); }
    std::size_t probesAnswered() const { return probes_.load(); }

  private:
    void serve();
    void handle(const std::uint8_t* data, std::size_t length, const struct sockaddr_in& sender);
    void answerSearch();
    void answerProbe(const struct sockaddr_in& sender);
    void takeAddress(std::uint32_t address);
    // Sends from port 5142; `source` (network order) picks the sender address, 0 lets the kernel pick.
    bool sendDatagram(const std::uint8_t* data, std::size_t length, std::uint32_t destination,
                      std::uint16_t port, std::uint32_t source);

    const SimOptions options_;
    std::array<std::uint8_t, 6> mac_{};

    mutable std::mutex mutex_;        // guards the members below
    std::uint32_t address_ = 0;       // network order; 0 = none
    std::uint32_t takenAddress_ = 0;  // the address this side added to the interface, to remove on change
    AssignHandler assignHandler_;
    std::function<bool()> probeSilence_;

    std::atomic<std::size_t> searches_{0};
    std::atomic<std::size_t> probes_{0};
    UniqueFd socket_;
    WakeSignal wake_;
    std::thread thread_;
};

// "02:00:00:00:00:01" -> six bytes; throws std::invalid_argument for anything else.
std::array<std::uint8_t, 6> parseNodeMac(const std::string& text);
