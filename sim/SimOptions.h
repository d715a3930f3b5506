#pragma once

#include <array>
#include <cstdint>
#include <string>

// Faults the command server can be told to inject, so that the tool's failure paths meet a real peer.
enum class SimFault {
    none,
    noReply,           // telegrams are carried out, but never answered
    shortReply,        // every reply loses its last byte
    longReply,         // every reply is followed by faultExtraBytes more bytes
    wrongEcho,         // memory replies echo the address plus one
    lateByte,          // every reply is followed, lateByteMs later, by one byte 01 that belongs to none
    refuseConnection,  // the port is bound but never listened on: connects are refused
};

// How the sensor answers a memory write: with the address, length and data echo alone, or framed by
// the start byte and the command echo (01 83) like its other replies. Sensors of both kinds exist.
enum class WriteReply {
    plain,
    framed,
};

// How the loader (the side that command 0x11 starts) misbehaves, so that the tool's transfer faults
// meet a real peer.
enum class LoaderFault {
    none,
    silent,        // sends its read request, then never acknowledges anything
    dropAcks,      // leaves the first loaderDropAcks DATA packets unacknowledged (the server resends)
    wrongPortAck,  // acknowledges block 1 once from a second port before the right one
    sendError,     // answers block 1 of its first transfer with an ERROR, then asks again
    noBootp,       // restarts, but never asks for its address (no BOOTREQUEST goes out)
};

// How the node side answers the one-byte reachability probe.
enum class ProbeReply {
    unicast,    // to the prober's address and port
    broadcast,  // to 255.255.255.255:5142
    none,       // a silent node
};

struct SimOptions {
    // Command server and identity.
    std::string address = "127.0.0.1";  // address of the TCP command server
    std::uint16_t tcpPort = 4251;       // 0 picks a free port (CommandServer::port() tells which)
    std::uint32_t uid = 0x8a1b2c3d;
    std::string fwVersion = "2.10.a.0";  // four hex numbers; reply carries them low byte first
    std::int32_t itemNumber = 12345;
    std::int32_t serialNumber = 678901;
    std::string deviceName = "sensor-1";
    std::uint16_t fAddress = 42;
    std::string errorLogFile;  // optional raw 2048 bytes for 0x1000..0x17FF
    int replyDelayMs = 0;
    int replySegmentBytes = 0;  // > 0: every reply goes out in TCP segments of at most this many bytes
    int segmentPauseMs = 1;     // pause between two segments of one reply
    SimFault fault = SimFault::none;
    int faultCommand = -1;    // >= 0: the reply fault hits only the replies to this command
    int faultExtraBytes = 1;  // with longReply: how many bytes each faulty reply gains
    int lateByteMs = 100;     // with lateByte: how long after its reply the stray byte follows
    WriteReply writeReply = WriteReply::plain;
    bool logTelegrams = false;  // every telegram received goes to stdout, so a test sees what was sent
    bool showHelp = false;      // --help: the program prints simUsage() and exits 0

    // other branches add their own fields below, each block commented with its side

    // Node side (UDP 5142: search answers, simulated nodes, address assignment, probe answers). It runs
    // only with an interface, so that it never answers a broadcast on an interface nobody named.
    std::string interface;                      // the sensor's interface; its sockets are tied to it
    std::string nodeMac = "02:00:00:00:00:01";  // the sensor's MAC; simulated nodes count up from it
    int nodes = 1;                              // answer every search as this many nodes
    int answerRepeat = 1;                       // each node answers every search this many times
    ProbeReply probeReply = ProbeReply::unicast;
    int assignPrefix = 24;  // prefix length of an assigned address on the interface

    // Error-log side: a readable page-ring description (sim/ErrorLogRing.h) encoded into the
    // error-log memory; the alternative to errorLogFile.
    std::string errorLogRing;

    // Loader side (firmware transfer): after command 0x11 the loader broadcasts BOOTREQUESTs from
    // 0.0.0.0:68 with `nodeMac` on `interface` (or, without one, on the interface that carries
    // `address`), fetches the boot file over TFTP and stores it.
    std::string imagePath;  // where the image goes ("%n": its number); "" = kept in memory only
    LoaderFault loaderFault = LoaderFault::none;
    int loaderDropAcks = 1;       // with dropAcks: how many DATA packets go unacknowledged
    int loaderIgnoreReplies = 0;  // BOOTREPLYs taken as lost before one is used (it asks again)

    // A sensor is away while its loader runs and for a while after it: from command 0x11 until this
    // long after the loader's run ended it answers neither the probe nor command 0x11. 0: never away.
    int loaderReturnMs = 0;

    // Status page side: HTTP on `address` (and on every address the node side takes).
    std::uint16_t httpPort = 80;  // 0 picks a free port
};

// Parses the program's long options ("--name value" or "--name=value"). Throws std::invalid_argument
// whose text names the problem and carries the usage.
SimOptions parseSimOptions(int argc, char** argv);

// The usage text: one line per option, from the same table the parser uses.
std::string simUsage();

// "2.10.a.0" -> {0x02, 0x10, 0x0a, 0x00}: four hex numbers of at most two digits each, in text order.
// Throws std::invalid_argument for anything else.
std::array<std::uint8_t, 4> parseFwVersion(const std::string& text);
