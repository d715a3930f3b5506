#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

// What one image's BOOTP responder and TFTP server tell each other across their threads. The update
// page owns one per image, hands its address to both (Bootpd::m_handOver, TftpServerSettings::handOver)
// and keeps it until the update thread has been joined.
struct BootHandOver {
    // Set by the TFTP server once it holds its listening port: only then may the responder send the
    // sensor to it.
    std::atomic<bool> serverListening{false};
    // Set by the responder once its first answer has gone out: the sensor's image starts from then on.
    std::atomic<bool> addressAnswered{false};
    // Set by the TFTP server once it has taken the sensor's read request: the responder stops
    // answering the sensor's repeated BOOTREQUESTs.
    std::atomic<bool> readRequestTaken{false};
    // Set when the TFTP server has returned for any reason, or the update thread ended without one:
    // no read request will be taken any more, so the responder stops waiting.
    std::atomic<bool> serverEnded{false};
    // Set by the TFTP server when another program holds its port: the page stops the whole update
    // (no further image) once the update thread has ended.
    std::atomic<bool> serverPortInUse{false};
    // Set by the page to end the image's hand-over early (the BOOTP port is taken): the TFTP server
    // stops listening within a moment, even when it has not started yet.
    std::atomic<bool> stopRequested{false};
};

// The memo line for a port that another program holds, e.g. "Error: Port 69 is in use by another
// program. The update stops."
std::string portInUseLine(std::uint16_t port);

// The memo line while the sensor is on its way into its loader, e.g. "Waiting up to 60 s for the
// sensor's address request (BOOTP)".
std::string addressRequestWaitLine(std::chrono::milliseconds wait);
