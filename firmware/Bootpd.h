#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "firmware/BootHandOver.h"

// BOOTP server for one sensor: answers BOOTREQUESTs from `m_targetMac` with a BOOTREPLY that gives the
// sensor `m_targetIp`, names `m_interfaceIp` as its server and "TestFile1.a51" as its boot file.
// Requests are taken on the adapter that owns `m_interfaceIp` only. Without a hand-over it returns
// after the first reply; with one it answers nothing before the image's TFTP server holds its port
// (requests that come earlier wait in the socket), then answers the sensor's repeated requests (a reply
// lost on the way) until the TFTP server has taken the sensor's read request, has ended, or the wait is
// over.
class Bootpd {
  public:
    enum class Result {
        answered,   // a reply went out (and, with a hand-over, the read request came or the wait ended)
        timedOut,   // no request from the sensor within the wait
        stopped,    // the TFTP server ended (or never listened) before the sensor asked; its memo says why
        portInUse,  // another program holds port 67 on this adapter: the update is to stop at once
        failed,     // an address text is empty or malformed, or the socket could not be set up
    };

    // Long enough for a sensor to restart into its loader; short enough that a sensor that never
    // asks does not hold the caller for good.
    static constexpr auto requestTimeout = std::chrono::seconds(60);
    static constexpr unsigned short serverPort = 67;
    static constexpr unsigned short clientPort = 68;

    Bootpd() = default;
    virtual ~Bootpd() = default;
    Bootpd(const Bootpd&) = delete;
    Bootpd& operator=(const Bootpd&) = delete;

    // Blocks until the reply has been sent (see above) or `timeout` has passed. Called at most once
    // per object. `whenReady` runs once port 67 is held and, with a hand-over, the TFTP server listens:
    // the moment to send the sensor into its loader. It does not run when either port is not had.
    Result run(std::chrono::milliseconds timeout = requestTimeout,
               const std::function<void()>& whenReady = {});

    std::string m_broadcastIp;  // where the reply goes; the caller sets "255.255.255.255"
    std::string m_interfaceIp;  // the host's address on the sensor's segment
    std::string m_targetIp;     // the address the sensor is to use
    std::string m_targetMac;    // "00:1a:..." in either case: the only client answered
    // Shared with the image's TFTP server (TftpServerSettings::handOver); none: one reply and return.
    BootHandOver* m_handOver = nullptr;
};
