#pragma once

#include <chrono>
#include <string>

// One-shot BOOTP server: answers the first BOOTREQUEST from `m_targetMac` with a BOOTREPLY that gives
// the sensor `m_targetIp`, names `m_interfaceIp` as its server and "TestFile1.a51" as its boot file,
// and returns. Requests are taken on the adapter that owns `m_interfaceIp` only.
class Bootpd {
  public:
    enum class Result {
        answered,  // the reply went out
        timedOut,  // no request from the sensor within the wait
        failed,    // an address text is empty or the socket could not be set up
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

    // Blocks until the reply has been sent or `timeout` has passed. Called at most once per object.
    Result run(std::chrono::milliseconds timeout = requestTimeout);

    std::string m_broadcastIp;  // where the reply goes; the caller sets "255.255.255.255"
    std::string m_interfaceIp;  // the host's address on the sensor's segment
    std::string m_targetIp;     // the address the sensor is to use
    std::string m_targetMac;    // "00:1a:..." in either case: the only client answered
};
