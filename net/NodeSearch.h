#pragma once

#include <cstdint>
#include <future>
#include <string>

#include "net/GUIProgress.h"
#include "net/NodeList.h"
#include "net/Platform.h"

// The node search: the senders of the node datagram and the sniffer thread that collects the answers.

// Sends the 18-byte node datagram (type; address bytes for type 2; MAC when given) with broadcasting
// on. On failure writes its reason to stderr and closes the socket; true when sent (socket stays open).
bool sendBroadcast(Socket& socket, std::uint8_t type, const std::string& destination, std::uint16_t port,
                   const std::uint8_t* ipBytes, const std::uint8_t* macBytes);

// Broadcast a search (type 1) from localIp:5142 to 255.255.255.255:5142. Failures go to stderr only.
void sendSearchBroadcast(std::uint32_t localIp);

// Broadcast from localIp:5142 that the node with this MAC takes newIp. Failures go to stderr only.
void sendAssignIpBroadcast(std::uint32_t newIp, const std::uint8_t* mac, std::uint32_t localIp);

// The wake datagram: "Hello, this is a message for port 69." to address:5142. It returns a sniffer from
// its receive, since the sniffer sees datagrams to the host's own address. 0 sent, 1 failed.
std::int32_t sendUdpTestMessage(const std::string& address);

// Thread body of a node search on adapter `adapterNumber` (decimal, 1 = first adapter of the list).
// Appends every node answer to `nodes`, then the message "found node" to `progress`, until `running`
// is found clear; never clears it. Set-up failures end it with one message ("socket failed",
// "setsockopt", "bind failed").
// Once the node list is full, further answers add nothing but the one message nodeListFullNotice.
void sniffNodes(std::string adapterNumber, GUIProgress* progress, NodeList* nodes);

// sniffNodes that also tells `receiving` when its set-up has ended: true once its socket takes packets
// (a search datagram sent after that cannot have its answers missed), false when the set-up failed.
void sniffNodesTellingReady(std::string adapterNumber, GUIProgress* progress, NodeList* nodes,
                            std::promise<bool>* receiving);

constexpr const char* nodeListFullNotice = "node list full: further answers are not listed";

// Waits on an open raw socket for one node answer and copies its type, address and MAC (11 bytes) to
// `output`. The result is that of the last receive: the packet's length, or -1 when a receive failed or
// no answer came within ten seconds (then `output` gets what the buffer held). `receiveAll` is not
// needed on Linux (a raw socket already sees every UDP packet for the host).
std::int32_t sniffOneNode(const Socket* socket, std::uint8_t* output, std::uint16_t unused,
                          std::uint16_t receiveAll);

// Stops the module's own sniffer thread, of which there is none: appends "snifferThread already null".
bool stopSnifferThread(GUIProgress* progress);

bool alwaysSucceeds(GUIProgress& progress, NodeList& nodes, std::int32_t value);
