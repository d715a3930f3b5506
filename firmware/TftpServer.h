#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "firmware/BootHandOver.h"
#include "firmware/TftpPacket.h"
#include "net/GUIProgress.h"
#include "net/Platform.h"

// Where the server listens, whom it serves and how long it waits. The defaults are what the update
// uses, but for the three fields the update page must set: interfaceAddress, clientAddress and
// handOver. Tests on loopback take a free port instead of 69, shorter waits and no restriction.
struct TftpServerSettings {
    UdpEndpoint listen{0, 69};                  // address 0: any; port 0: any free port
    std::optional<std::uint16_t> transferPort;  // none: a random port from 1024 to 5000; 0: any free
    // The listener waits this long for a read request (from its start or the end of a failed
    // transfer): longer than the BOOTP responder's wait plus the sensor's restart into its loader.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(90);
    // The host's address on the sensor's segment (Bootpd::m_interfaceIp): the listener and every
    // transfer are tied to the adapter that holds it. 0: not tied (tests on loopback).
    std::uint32_t interfaceAddress = 0;
    // The address the BOOTP answer gives the sensor (Bootpd::m_targetIp): the only host served. Every
    // datagram from another address is dropped unanswered. 0: any host (tests on loopback).
    std::uint32_t clientAddress = 0;
    // Shared with the image's Bootpd (Bootpd::m_handOver); none: nobody is told.
    BootHandOver* handOver = nullptr;
};

// Serves one firmware image over TFTP, read requests only: a listener on port 69 hands each read
// request of the sensor to one transfer thread at a time on a port of its own (1024 to 5000, drawn
// from the system's random source) and stops after the first transfer that ends successfully. Every
// step is logged into the update's GUIProgress.
class TftpServer {
  public:
    // The image's DATA blocks: full ones, then one shorter than 512 bytes (possibly empty). The
    // progress maximum of a transfer, in the unit of its position (blocks sent).
    static std::int32_t blockCount(std::uint64_t size);

    // Transfer states; any value other than those below counts as TRANSFER_ERROR.
    enum State : std::uint16_t {
        EVALUATE_REQ = 0,
        WAIT_ACK = 3,
        WAIT_LAST_ACK = 4,
        WAIT_R_RESP = 5,
        TRANSFER_ERROR = 7,
        TRANSFER_OK = 8,
    };

    static constexpr std::uint16_t firstTransferPort = 1024;
    static constexpr std::uint16_t transferPortCount = 3977;  // ports 1024 to 5000
    // One silence of this length makes the current block go out again, at most maxResends times.
    static constexpr auto resendTimeout = std::chrono::seconds(1);
    static constexpr std::int32_t maxResends = 5;

    TftpServer(GUIProgress* progress, const std::uint8_t* data, std::uint64_t size);
    TftpServer(const TftpServer&) = delete;
    TftpServer& operator=(const TftpServer&) = delete;

    // How run ended.
    enum class Outcome {
        running,    // run has not returned yet
        served,     // a transfer ended successfully
        noRequest,  // requestTimeout passed without a read request of the sensor
        portInUse,  // another program holds the listening port on this adapter
        failed,     // the listening socket could not be set up
        stopped,    // the hand-over asked to stop
    };

    // Listener; the body of a thread. Returns after the first successful transfer, after the
    // settings' requestTimeout without a read request, or soon after someone sets the hand-over's
    // stopRequested. It never touches progress->running, which belongs to whoever started the work.
    void run();
    Outcome outcome() const { return runOutcome.load(); }

    // Where and how long to listen; set before run().
    void setSettings(const TftpServerSettings& settings) { this->settings = settings; }
    // The port the listener is bound to, 0 until it is.
    std::uint16_t boundPort() const { return boundListenPort.load(); }

    // A port from 1024 to 5000 drawn from the system's random source: nobody can work out the
    // transfer's port from the time of day and end the transfer with a forged packet.
    static std::uint16_t randomPort();

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using ImageFile = std::unique_ptr<std::FILE, FileCloser>;

    // What one transfer's operations share; owned by handleRequest.
    struct Transfer {
        UdpSocket socket;
        UdpEndpoint peer;
        std::uint8_t lastPacket[tftp::packetSize] = {};
        std::size_t lastLength = 0;
        std::int32_t resendCount = 0;
        std::uint16_t block = 1;
        std::int32_t blocksSent = 0;  // first sends only, never wrapping: the progress position
        ImageFile image;
        // When the current block counts as unanswered and goes out again.
        std::chrono::steady_clock::time_point resendAt;
    };
    struct Request {
        std::uint8_t bytes[tftp::packetSize] = {};
        std::size_t length = 0;
    };

    std::uint32_t handleRequest(const UdpEndpoint& client, const Request& request);

    State evaluateRequest(TftpRequest request);
    State waitReadResponse(Transfer& transfer, TftpRequest request);
    State waitAck(Transfer& transfer);
    State waitLastAck(Transfer& transfer);
    State waitForAck(Transfer& transfer, bool last);
    std::int32_t sendBlock(Transfer& transfer);
    void reportBlockSent(Transfer& transfer);
    static std::int32_t readBlock(std::FILE* image, std::uint8_t* destination);
    void resend(Transfer& transfer);
    std::int32_t receive(Transfer& transfer, std::uint8_t* buffer, UdpEndpoint& sender);
    static void nextBlock(std::uint16_t& block);
    bool openImage(ImageFile& image, const TftpRequest& request);
    static void closeImage(ImageFile& image);
    static void sendError(std::uint16_t code, const std::string& message, UdpSocket& socket,
                          const UdpEndpoint& destination);
    void log(const std::string& text);
    bool keepServing() const;
    bool bindTransferPort(UdpSocket& socket) const;

    GUIProgress* progress;
    const std::uint8_t* data;
    std::uint64_t size;

    TftpServerSettings settings;
    std::atomic<std::uint16_t> boundListenPort{0};
    std::atomic<Outcome> runOutcome{Outcome::running};
    std::string interfaceName;  // of settings.interfaceAddress; "" when not tied
};
