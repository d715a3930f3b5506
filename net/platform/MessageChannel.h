#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/platform/Socket.h"

// One end of a local socket pair that keeps message bounds (SOCK_SEQPACKET) and can carry a
// descriptor beside a message: the window's line to the rights helper.

// A connected pair, both ends close-on-exec; false (and errno) when the system refused.
bool openMessagePair(Socket& first, Socket& second);

// Sends one message, with `descriptor` beside it when it is not negative. False when the message did
// not go out whole (errno tells why; EPIPE when the other end is gone).
bool sendMessage(int channel, const std::vector<std::uint8_t>& message, int descriptor = -1);

enum class MessageResult { message, ended, timedOut, failed };

// Waits at most `timeout` (negative: for ever) for one message of at most `limit` bytes. A longer message
// arrives cut to `limit + 1` bytes, so that the caller sees it is too long. A descriptor that came with it
// goes to `descriptor` when given, else it is closed at once (so is every descriptor beyond the first).
MessageResult receiveMessage(int channel, std::vector<std::uint8_t>& message, std::size_t limit,
                             std::chrono::milliseconds timeout, Socket* descriptor = nullptr);

// Whether the other end of the pair has closed or shut down its sending side (without waiting, without
// reading).
bool peerClosed(int channel);

// Whether the descriptor is one end of such a pair.
bool isMessageChannel(int descriptor);
