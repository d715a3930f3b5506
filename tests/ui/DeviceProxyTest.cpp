// The web view's SOCKS proxy, spoken to byte by byte on loopback: it relays to the one device a view
// was allowed and refuses everything else without a connection elsewhere or a name lookup.
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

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
