#include "net/SocketSetup.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "net/Diagnostics.h"

bool startWinsock() { return true; }

void stopWinsock() {}

bool bindSocket(Socket& socket, std::uint16_t port, const std::uint8_t* ipBytes) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, ipBytes, 4);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        writeDiagnostic(DiagnosticStream::standardError, "Error binding socket");
        socket.close();
        return false;
    }
    return true;
}
