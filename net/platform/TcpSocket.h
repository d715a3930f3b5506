#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "net/platform/Socket.h"

// Thin POSIX layer under the command client: the owned Socket closes it, and every wait on the network
// has a bound.

// A blocking IPv4 stream socket with TCP_NODELAY set (each telegram is one small send that waits for its
// reply, so Nagle's algorithm would only add delay); invalid on failure.
Socket openTcpSocket();

// Connects to the dotted IPv4 address and port, giving up after `bound`. False on a malformed address,
// refusal, unreachable host or time-out; the socket is left blocking either way.
bool connectTcpSocket(int socket, const std::string& address, std::int32_t port,
                      std::chrono::milliseconds bound);

// One send call; never raises SIGPIPE. The result is the byte count sent or -1.
long sendOnce(int socket, const std::uint8_t* bytes, std::size_t length);

// Tells from the bytes received so far how many the whole reply has. 0 means that they are not the
// reply asked for: the receive ends at once.
using ReplyLength = std::function<std::size_t(const std::uint8_t* received, std::size_t count)>;

// Receives one reply into `buffer` across as many receive calls as it takes: until `wholeLength` of the
// bytes so far is no more than their count, then, with a non-zero `quiet`, on for as long as further
// bytes keep coming within `quiet` of each other (for replies whose length only the sender knows). Never
// waits beyond `timeout` from the call, never past `capacity`; bytes of a reply that is not yet whole
// that came while the caller was held up are still taken once the time is over. The result is the byte
// count received, also when the peer closed, failed or the time ran out first.
std::size_t receiveReply(int socket, std::uint8_t* buffer, std::size_t capacity,
                         const ReplyLength& wholeLength, std::chrono::milliseconds quiet,
                         std::chrono::milliseconds timeout);
