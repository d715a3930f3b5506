#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The messages between the window and the rights helper (net/platform/helper), one message per
// request and per reply on a socket pair that keeps message bounds. Numbers are big-endian.
//
//   request:  kind (1), name length n (1), adapter name (n, 1 to 15 bytes, no zero byte), then by kind:
//               rawSocket        -
//               removeNeighbour  IPv4 address (4, first octet first)
//               serverSocket     port (2), IPv4 address to bind (4, first octet first; 0 = any)
//             and nothing after that.
//   reply:    status (1), error number (4), text length (1), text; a descriptor travels beside a
//             `done` reply to rawSocket and serverSocket (SCM_RIGHTS).

enum class RightsRequestKind : std::uint8_t {
    rawSocket = 1,        // the node search's raw IPv4 UDP socket, tied to the adapter
    removeNeighbour = 2,  // the neighbour (ARP) entry of an address that the adapter holds
    serverSocket = 3,     // a UDP socket on port 67 or 69, tied to the adapter
};

struct RightsRequest {
    RightsRequestKind kind = RightsRequestKind::rawSocket;
    std::string adapter;
    std::uint32_t address = 0;  // first octet in the lowest byte
    std::uint16_t port = 0;
};

enum class RightsStatus : std::uint8_t {
    done = 0,     // carried out; `error` holds the operation's own result (0, or e.g. ENOENT)
    refused = 1,  // the request failed a check and nothing was done
    failed = 2,   // allowed, but the system call failed with `error`
};

struct RightsReply {
    RightsStatus status = RightsStatus::refused;
    int error = 0;
    std::string text;  // why, in English, for the technician; empty when done
};

// Longest message either side sends or accepts; a longer one is garbage.
constexpr std::size_t rightsMessageLimit = 300;

std::vector<std::uint8_t> encodeRightsRequest(const RightsRequest& request);
// Nothing when the bytes are not exactly one well-formed request.
std::optional<RightsRequest> parseRightsRequest(const std::uint8_t* data, std::size_t size);

std::vector<std::uint8_t> encodeRightsReply(const RightsReply& reply);
std::optional<RightsReply> parseRightsReply(const std::uint8_t* data, std::size_t size);
