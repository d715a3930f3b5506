/*
 * Sets up sockets on Linux, where start and stop do nothing; bindSocket binds to a four-byte
 * address and closes the socket on failure.
 */
#include "net/SocketSetup.h"

#include <cstring>

#include "net/Diagnostics.h"

bool startWinsock() { return true; }

void stopWinsock() {}

bool bindSocket(Socket& socket, std::uint16_t port, const std::uint8_t* ipBytes) {
    std::uint32_t address = 0;
    // Copying the bytes keeps them in network order.
    std::memcpy(&address, ipBytes, 4);
    if (!bindIpv4(socket.get(), UdpEndpoint{address, port})) {
        writeDiagnostic(DiagnosticStream::standardError, "Error binding socket");
        socket.close();
        return false;
    }
    return true;
}
