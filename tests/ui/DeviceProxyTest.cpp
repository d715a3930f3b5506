// The web view's SOCKS proxy, spoken to byte by byte on loopback: it relays to the one device a view
// was allowed and refuses everything else without a connection elsewhere or a name lookup.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "sim/UniqueFd.h"

#include "UiTestSupport.h"
#include "ui/webview/DeviceProxy.h"

namespace {

QByteArray bytes(std::initializer_list<char> list) {
    return QByteArray(list.begin(), static_cast<qsizetype>(list.size()));
}

// Greeting with "no authentication" offered, then CONNECT to a name or address written out.
QByteArray connectByName(const QByteArray& host, quint16 port, char command = 1) {
    return bytes({5, 1, 0, 5, command, 0, 3, static_cast<char>(host.size())}) + host +
           bytes({static_cast<char>(port >> 8), static_cast<char>(port & 0xff)});
}

QByteArray connectByIpv4(quint32 address, quint16 port) {
    return bytes({5, 1, 0, 5, 1, 0, 1, static_cast<char>(address >> 24), static_cast<char>(address >> 16),
                  static_cast<char>(address >> 8), static_cast<char>(address), static_cast<char>(port >> 8),
                  static_cast<char>(port & 0xff)});
}

// A device that echoes what it receives.
struct EchoDevice {
    QTcpServer server;
    EchoDevice() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            QTcpSocket* peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer] { peer->write(peer->readAll()); });
        });
    }
};

// Sends `request` to the proxy and returns what came back once `expected` bytes did (or the time ran
// out), the socket left open for more.
QByteArray exchange(QTcpSocket& client, quint16 proxyPort, const QByteArray& request, int expected) {
    client.connectToHost(QHostAddress::LocalHost, proxyPort);
    if (!client.waitForConnected(5000)) return "no connection to the proxy";
    client.write(request);
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            answer += client.readAll();
            return answer.size() >= expected;
        },
        5000);
    return answer;
}

const QByteArray granted = bytes({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0});

// A stream of bytes that shows a lost, doubled or reordered piece.
unsigned char streamByte(std::size_t index) { return static_cast<unsigned char>(index % 251); }

// Plain sockets, so that no buffer of the test's own stands between a peer that does not read and the
// proxy. Each end keeps its kernel buffers small and fixed.
UniqueFd smallBufferedSocket() {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int size = 64 * 1024;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return socket;
}

sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool sendAll(int socket, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Reads exactly `size` bytes, each waited for at most 10 s.
QByteArray receiveExactly(int socket, std::size_t size) {
    QByteArray received;
    while (static_cast<std::size_t>(received.size()) < size) {
        pollfd ready{socket, POLLIN, 0};
        char buffer[4096];
        const std::size_t wanted = std::min(sizeof buffer, size - static_cast<std::size_t>(received.size()));
        if (::poll(&ready, 1, 10000) != 1) break;
        const ssize_t n = ::recv(socket, buffer, wanted, 0);
        if (n <= 0) break;
        received.append(buffer, n);
    }
    return received;
}

// Sends `total` bytes of the stream on a thread of its own, counting what the kernel took.
class StreamSender {
  public:
    StreamSender(int socket, std::size_t total)
        : thread([this, socket, total] {
              std::vector<char> chunk(64 * 1024);
              while (sent < total) {
                  const std::size_t size = std::min(chunk.size(), total - sent);
                  for (std::size_t i = 0; i < size; ++i) chunk[i] = static_cast<char>(streamByte(sent + i));
                  if (!sendAll(socket, chunk.data(), size)) return;
                  sent += size;
              }
          }) {}
    ~StreamSender() { thread.join(); }
    std::atomic<std::size_t> sent{0};

  private:
    std::thread thread;
};

// Reads `total` bytes of the stream; the first index where it differs, or `total` when all came.
std::size_t receiveStream(int socket, std::size_t total) {
    std::size_t received = 0;
    std::vector<char> buffer(64 * 1024);
    while (received < total) {
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) return received;
        const ssize_t n = ::recv(socket, buffer.data(), std::min(buffer.size(), total - received), 0);
        if (n <= 0) return received;
        for (ssize_t i = 0; i < n; ++i)
            if (static_cast<unsigned char>(buffer[i]) != streamByte(received + i)) return received + i;
        received += static_cast<std::size_t>(n);
    }
    return received;
}

}  // namespace

class DeviceProxyTest : public QObject {
    Q_OBJECT
  private slots:
    void relaysToTheAllowedDeviceByNameOrAddress() {
        EchoDevice device;
        DeviceProxy proxy;
        const int view = 0;
        proxy.allow(&view, QStringLiteral("127.0.0.1"), device.server.serverPort());
        for (const QByteArray& request : {connectByName("127.0.0.1", device.server.serverPort()),
                                          connectByIpv4(0x7f000001, device.server.serverPort())}) {
            QTcpSocket client;
            QCOMPARE(exchange(client, proxy.port(), request, granted.size()), granted);
            client.write("ping");
            QByteArray echoed;
            QVERIFY(QTest::qWaitFor([&] { return (echoed += client.readAll()) == "ping"; }, 5000));
        }
    }

    void refusesAnythingButTheAllowedDevice_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        const QByteArray notAllowed = bytes({5, 0, 5, 2, 0, 1, 0, 0, 0, 0, 0, 0});
        // The allowed device listens on port 1; the other server on port 2 (see the test body).
        QTest::newRow("another port") << connectByName("127.0.0.1", 2) << notAllowed;
        QTest::newRow("another address") << connectByIpv4(0x7f000002, 1) << notAllowed;
        QTest::newRow("a name, which would need a lookup") << connectByName("localhost", 1) << notAllowed;
        QTest::newRow("not CONNECT") << connectByName("127.0.0.1", 1, 2)
                                     << bytes({5, 0, 5, 7, 0, 1, 0, 0, 0, 0, 0, 0});
        QTest::newRow("no method without authentication") << bytes({5, 1, 2}) << bytes({5, char(0xff)});
    }

    void refusesAnythingButTheAllowedDevice() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        EchoDevice device, other;
        DeviceProxy proxy;
        const int view = 0;
        proxy.allow(&view, QStringLiteral("127.0.0.1"), device.server.serverPort());
        // Ports 1 and 2 of the table stand for the device's and the other server's.
        QByteArray mapped = request;
        const auto port = [](quint16 value) { return bytes({char(value >> 8), char(value & 0xff)}); };
        if (mapped.endsWith(port(1))) mapped.replace(mapped.size() - 2, 2, port(device.server.serverPort()));
        if (mapped.endsWith(port(2))) mapped.replace(mapped.size() - 2, 2, port(other.server.serverPort()));
        QTcpSocket client;
        QCOMPARE(exchange(client, proxy.port(), mapped, reply.size()), reply);
        QVERIFY(client.state() == QAbstractSocket::UnconnectedState || client.waitForDisconnected(5000));
        QVERIFY(!other.server.hasPendingConnections() && !other.server.waitForNewConnection(100));
    }

    // 64 MiB toward a peer that does not read: the proxy holds back once its buffers for that direction
    // are full, the sender stalls, and every byte arrives in order once the peer reads after all.
    void peerThatDoesNotReadStallsTheSenderWithinBoundedBuffers_data() {
        QTest::addColumn<bool>("towardDevice");
        QTest::newRow("device does not read") << true;
        QTest::newRow("engine does not read") << false;
    }
    void peerThatDoesNotReadStallsTheSenderWithinBoundedBuffers() {
        QFETCH(bool, towardDevice);
        constexpr std::size_t total = 64u << 20;
        UniqueFd listener = smallBufferedSocket();
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        QVERIFY(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        QVERIFY(::listen(listener.get(), 1) == 0);
        QVERIFY(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0);
        const quint16 devicePort = ntohs(address.sin_port);
        DeviceProxy proxy;
        const int view = 0;
        proxy.allow(&view, QStringLiteral("127.0.0.1"), devicePort);

        UniqueFd client = smallBufferedSocket();
        const sockaddr_in proxyAddress = loopback(proxy.port());
        QVERIFY(::connect(client.get(), reinterpret_cast<const sockaddr*>(&proxyAddress),
                          sizeof proxyAddress) == 0);
        const QByteArray request = connectByName("127.0.0.1", devicePort);
        QVERIFY(sendAll(client.get(), request.constData(), static_cast<std::size_t>(request.size())));
        QCOMPARE(receiveExactly(client.get(), static_cast<std::size_t>(granted.size())), granted);
        pollfd incoming{listener.get(), POLLIN, 0};
        QCOMPARE(::poll(&incoming, 1, 10000), 1);
        UniqueFd device(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        QVERIFY(device.valid());
        const int sender = towardDevice ? client.get() : device.get();
        const int receiver = towardDevice ? device.get() : client.get();

        std::size_t sentWhenHeldBack = 0;
        {
            StreamSender stream(sender, total);
            // Held back: the buffer toward the silent peer is full and the sender's side is no longer read.
            QVERIFY(QTest::qWaitFor(
                [&] { return proxy.load().heldBytes >= 2 * DeviceProxy::relayBufferBytes; }, 60000));
            sentWhenHeldBack = stream.sent;
            QCOMPARE(receiveStream(receiver, total), total);
        }
        qInfo("sent when the proxy held back: %zu bytes; most the proxy held: %lld bytes", sentWhenHeldBack,
              static_cast<long long>(proxy.load().peakHeldBytes));
        QVERIFY(sentWhenHeldBack < total);
        // Four buffers of one connection (both directions, each a read and a write buffer).
        QVERIFY(proxy.load().peakHeldBytes <= 4 * DeviceProxy::relayBufferBytes);
    }

    // One connection beyond the bound is refused and closed; once one ends, the next is served.
    void connectionsBeyondTheBoundAreRefusedAndClosed() {
        EchoDevice device;
        DeviceProxy proxy;
        const int view = 0;
        proxy.allow(&view, QStringLiteral("127.0.0.1"), device.server.serverPort());
        const QByteArray request = connectByName("127.0.0.1", device.server.serverPort());
        std::vector<std::unique_ptr<QTcpSocket>> open;
        for (int i = 0; i < DeviceProxy::maxTunnels; ++i) {
            open.push_back(std::make_unique<QTcpSocket>());
            QCOMPARE(exchange(*open.back(), proxy.port(), request, granted.size()), granted);
        }
        QTcpSocket beyond;
        QCOMPARE(exchange(beyond, proxy.port(), request, 2), bytes({5, char(0xff)}));
        QVERIFY(beyond.state() == QAbstractSocket::UnconnectedState || beyond.waitForDisconnected(5000));
        QCOMPARE(proxy.load().tunnels.load(), DeviceProxy::maxTunnels);

        open.front()->disconnectFromHost();
        QVERIFY(QTest::qWaitFor([&] { return proxy.load().tunnels < DeviceProxy::maxTunnels; }, 10000));
        QTcpSocket next;
        QCOMPARE(exchange(next, proxy.port(), request, granted.size()), granted);
        next.write("ping");
        QByteArray echoed;
        QVERIFY(QTest::qWaitFor([&] { return (echoed += next.readAll()) == "ping"; }, 5000));
    }

    void forgottenViewAllowsNothing() {
        EchoDevice device;
        DeviceProxy proxy;
        const int view = 0;
        proxy.allow(&view, QStringLiteral("127.0.0.1"), device.server.serverPort());
        proxy.forget(&view);
        QTcpSocket client;
        QCOMPARE(exchange(client, proxy.port(), connectByName("127.0.0.1", device.server.serverPort()), 12),
                 bytes({5, 0, 5, 2, 0, 1, 0, 0, 0, 0, 0, 0}));
    }
};

STELVANE_UI_TEST_MAIN(DeviceProxyTest)
#include "DeviceProxyTest.moc"
