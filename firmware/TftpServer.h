#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "firmware/TftpPacket.h"
#include "net/GUIProgress.h"
#include "net/platform/UdpSocket.h"

// Serves one firmware image over TFTP, read requests only: a listener on port 69 hands each read
// request to one transfer thread at a time on a port of its own (1024 to 5000) and stops after the
// first transfer that ends successfully. Every step is logged into the update's GUIProgress.
class TftpServer {
  public:
    // Transfer states; any value other than those below counts as TRANSFER_ERROR.
    enum State : std::uint16_t {
        EVALUATE_REQ = 0,
        WAIT_ACK = 3,
        WAIT_LAST_ACK = 4,
        WAIT_R_RESP = 5,
        TRANSFER_ERROR = 7,
        TRANSFER_OK = 8,
    };

    static constexpr std::uint16_t listenPort = 69;
    static constexpr std::uint16_t firstTransferPort = 1024;
    static constexpr std::uint16_t transferPortCount = 3977;  // ports 1024 to 5000
    // One silence of this length makes the current block go out again, at most maxResends times.
    static constexpr auto resendTimeout = std::chrono::seconds(1);
    static constexpr std::int32_t maxResends = 5;
    // The listener waits this long for a read request (from its start or the end of a failed
    // transfer): longer than the BOOTP responder's wait plus the sensor's restart into its loader.
    static constexpr auto requestTimeout = std::chrono::seconds(90);

    TftpServer(GUIProgress* progress, const std::uint8_t* data, std::uint64_t size);
    TftpServer(const TftpServer&) = delete;
    TftpServer& operator=(const TftpServer&) = delete;

    // Listener; the body of a thread. Returns after the first successful transfer, after
    // requestTimeout without a read request, or soon after someone clears progress->running.
    void run();

    // Test seams: where the listener binds (port 0: any free port), which port each transfer takes
    // (0: any free port) and how long the listener waits. Set them before run().
    void setListenEndpoint(const UdpEndpoint& endpoint) { listenEndpoint = endpoint; }
    void setFixedTransferPort(std::uint16_t port) {
        fixedTransferPort = port;
        useFixedTransferPort = true;
    }
    void setRequestTimeout(std::chrono::milliseconds timeout) { requestWait = timeout; }
    // The port the listener is bound to, 0 until it is.
    std::uint16_t boundPort() const { return boundListenPort.load(); }

    // 1024 + a pseudo-random number modulo 3977, drawn from a generator seeded with the current time
    // in seconds, so two draws within the same second give the same port.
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
    static std::int32_t readBlock(std::FILE* image, std::uint8_t* destination);
    void resend(Transfer& transfer);
    std::int32_t receive(Transfer& transfer, std::uint8_t* buffer, UdpEndpoint& sender);
    static void nextBlock(std::uint16_t& block);
    bool openImage(ImageFile& image, const TftpRequest& request);
    static void closeImage(ImageFile& image);
    static void sendError(std::uint16_t code, const std::string& message, UdpSocket& socket,
                          const UdpEndpoint& destination);
    void log(const std::string& text);

    GUIProgress* progress;
    const std::uint8_t* data;
    std::uint64_t size;

    UdpEndpoint listenEndpoint{0, listenPort};
    std::uint16_t fixedTransferPort = 0;
    bool useFixedTransferPort = false;
    std::chrono::milliseconds requestWait = requestTimeout;
    std::atomic<std::uint16_t> boundListenPort{0};
};
