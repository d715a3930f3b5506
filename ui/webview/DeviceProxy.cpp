#include "ui/webview/DeviceProxy.h"

#include <QByteArray>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <future>
#include <initializer_list>
#include <utility>

namespace {

// SOCKS5 (RFC 1928): only CONNECT without authentication is spoken.
constexpr char socksVersion = 5;
constexpr char noAuthentication = 0;
constexpr char noAcceptableMethod = char(0xff);
constexpr char connectCommand = 1;
enum Reply : char {
    succeeded = 0,
    generalFailure = 1,
    notAllowed = 2,
    hostUnreachable = 4,
    connectionRefused = 5,
    commandNotSupported = 7,
    addressTypeNotSupported = 8,
};
constexpr char ipv4Address = 1, domainName = 3, ipv6Address = 4;

// The greeting and the request are a few hundred bytes; a client that takes longer than this to send
// them, or a device that takes longer to accept the connection, is given up.
constexpr int handshakeBoundMs = 10000;
constexpr int connectBoundMs = 30000;

QByteArray bytes(std::initializer_list<char> list) {
    return QByteArray(list.begin(), static_cast<qsizetype>(list.size()));
}

QByteArray replyBytes(Reply reply) {
    // The bound address is of no use to the engine: zeros, as RFC 1928 allows.
    return bytes({socksVersion, reply, 0, ipv4Address, 0, 0, 0, 0, 0, 0});
}

// One client connection of the engine and, once allowed, its connection to the device.
class Tunnel : public QObject {
  public:
    Tunnel(QTcpSocket* client, DeviceProxy& proxy, DeviceProxy::Load& load, QObject* parent)
        : QObject(parent), client(client), proxy(proxy), load(load) {
        ++load.tunnels;
        client->setParent(this);
        client->setReadBufferSize(DeviceProxy::relayBufferBytes);
        QObject::connect(client, &QTcpSocket::readyRead, this, [this] { fromClient(); });
        QObject::connect(client, &QTcpSocket::bytesWritten, this, [this] { relay(device, this->client); });
        QObject::connect(client, &QTcpSocket::disconnected, this, [this] { closed(); });
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, this, [this] { fail(generalFailure); });
        bound.start(handshakeBoundMs);
    }
    ~Tunnel() override {
        load.change(-held);
        --load.tunnels;
    }

  private:
    enum class Stage { greeting, request, connecting, relaying, done };

    void fromClient() {
        account();
        if (stage == Stage::relaying) return relay(client, device);
        // While the device connection is made, what the client sends waits in its read buffer.
        if (stage == Stage::connecting) return;
        if (stage == Stage::done) {
            client->skip(client->bytesAvailable());
            return account();
        }
        pending.append(client->readAll());
        if (stage == Stage::greeting && !greeting()) return account();
        if (stage == Stage::request) request();
        account();
    }

    // Copies what `from` holds to `to` while `to` has room; the rest stays in `from`'s bounded read
    // buffer, which Qt stops filling when it is full, so the sender waits in its own TCP window.
    void relay(QTcpSocket* from, QTcpSocket* to) {
        if (stage != Stage::relaying || !from || !to) return;
        while (from->bytesAvailable() > 0 && to->bytesToWrite() < DeviceProxy::relayBufferBytes) {
            const QByteArray chunk =
                from->read(qMin(from->bytesAvailable(), DeviceProxy::relayBufferBytes - to->bytesToWrite()));
            if (chunk.isEmpty()) break;
            to->write(chunk);
        }
        account();
    }

    // Keeps the proxy's tally of the bytes in this tunnel's buffers.
    void account() {
        qint64 now = pending.size() + client->bytesAvailable() + client->bytesToWrite();
        if (device) now += device->bytesAvailable() + device->bytesToWrite();
        load.change(now - held);
        held = now;
    }

    // VER NMETHODS METHODS...; true once it is answered and the request may follow.
    bool greeting() {
        if (pending.size() < 2) return false;
        const int methods = static_cast<unsigned char>(pending[1]);
        if (pending.size() < 2 + methods) return false;
        if (pending[0] != socksVersion || !pending.mid(2, methods).contains(noAuthentication)) {
            client->write(bytes({socksVersion, noAcceptableMethod}));
            finish();
            return false;
        }
        pending.remove(0, 2 + methods);
        client->write(bytes({socksVersion, noAuthentication}));
        stage = Stage::request;
        return true;
    }

    // VER CMD RSV ATYP DST.ADDR DST.PORT
    void request() {
        if (pending.size() < 5) return;
        const char type = pending[3];
        int addressLength = 0;
        if (type == ipv4Address) {
            addressLength = 4;
        } else if (type == ipv6Address) {
            addressLength = 16;
        } else if (type == domainName) {
            addressLength = 1 + static_cast<unsigned char>(pending[4]);
        } else {
            return fail(addressTypeNotSupported);
        }
        const int length = 4 + addressLength + 2;
        if (pending.size() < length) return;
        if (pending[0] != socksVersion) return fail(generalFailure);
        if (pending[1] != connectCommand) return fail(commandNotSupported);
        const QByteArray address = pending.mid(4, addressLength);
        QHostAddress target;
        if (type == ipv4Address) {
            target = QHostAddress(qFromBigEndian<quint32>(address.constData()));
        } else if (type == ipv6Address) {
            target = QHostAddress(reinterpret_cast<const quint8*>(address.constData()));
        } else {
            // The engine hands over names unresolved; only an address written out is ever taken, so
            // that no name is looked up on the page's behalf.
            target = QHostAddress(QString::fromLatin1(address.mid(1)));
        }
        const quint16 port = qFromBigEndian<quint16>(pending.constData() + length - 2);
        pending.remove(0, length);
        if (target.isNull() || !proxy.allows(target, port)) return fail(notAllowed);

        stage = Stage::connecting;
        device = new QTcpSocket(this);
        device->setReadBufferSize(DeviceProxy::relayBufferBytes);
        QObject::connect(device, &QTcpSocket::connected, this, [this] { connected(); });
        QObject::connect(device, &QTcpSocket::readyRead, this, [this] {
            account();
            relay(device, client);
        });
        QObject::connect(device, &QTcpSocket::bytesWritten, this, [this] { relay(client, device); });
        QObject::connect(device, &QTcpSocket::disconnected, this, [this] { closed(); });
        QObject::connect(
            device, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
                if (stage != Stage::connecting) return closed();
                fail(error == QAbstractSocket::ConnectionRefusedError ? connectionRefused : hostUnreachable);
            });
        bound.start(connectBoundMs);
        device->connectToHost(target, port);
    }

    void connected() {
        bound.stop();
        stage = Stage::relaying;
        client->write(replyBytes(succeeded));
        // At most one read buffer's worth came after the request, before the client waited for the reply.
        if (!pending.isEmpty()) device->write(std::exchange(pending, {}));
        relay(client, device);
    }

    void fail(Reply reply) {
        if (stage == Stage::done) return;
        if (stage != Stage::relaying && client->state() == QAbstractSocket::ConnectedState)
            client->write(replyBytes(reply));
        finish();
    }

    // Either side went away: what the proxy still holds for the other is handed on (at most its bounded
    // buffers), and the other is closed once that is out.
    void closed() {
        if (stage == Stage::relaying || stage == Stage::done) {
            if (device && stage == Stage::relaying) {
                handOn(device, client);
                handOn(client, device);
            }
            finish();
        } else {
            fail(generalFailure);
        }
    }

    static void handOn(QTcpSocket* from, QTcpSocket* to) {
        if (from->bytesAvailable() && to->state() == QAbstractSocket::ConnectedState)
            to->write(from->readAll());
    }

    void finish() {
        stage = Stage::done;
        bound.stop();
        if (device) device->disconnectFromHost();
        client->disconnectFromHost();
        account();
        const bool clientGone = client->state() == QAbstractSocket::UnconnectedState;
        const bool deviceGone = !device || device->state() == QAbstractSocket::UnconnectedState;
        if (clientGone && deviceGone) {
            deleteLater();
        } else if (!ending) {
            // disconnectFromHost finishes once the written bytes are out; then the tunnel goes.
            ending = true;
            QObject::connect(client, &QTcpSocket::disconnected, this, [this] { finish(); });
            if (device) QObject::connect(device, &QTcpSocket::disconnected, this, [this] { finish(); });
            bound.start(handshakeBoundMs);
            QObject::disconnect(&bound, nullptr, this, nullptr);
            QObject::connect(&bound, &QTimer::timeout, this, [this] {
                client->abort();
                if (device) device->abort();
                deleteLater();
            });
        }
    }

    QTcpSocket* client;
    QTcpSocket* device = nullptr;
    DeviceProxy& proxy;
    DeviceProxy::Load& load;
    Stage stage = Stage::greeting;
    QByteArray pending;
    QTimer bound;
    bool ending = false;
    qint64 held = 0;  // this tunnel's share of load.heldBytes
};

// A connection beyond the bound: told at once that none of its methods is acceptable (the engine gives
// the request up), and closed once that is out.
void refuse(QTcpSocket* client) {
    client->skip(client->bytesAvailable());
    client->write(bytes({socksVersion, noAcceptableMethod}));
    QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    client->disconnectFromHost();
    if (client->state() == QAbstractSocket::UnconnectedState) client->deleteLater();
}

}  // namespace

// The proxy's own thread. Everything it serves with lives on this thread's stack, so that it goes with
// the thread, on the thread, however late the proxy is destroyed.
class DeviceProxy::Server : public QThread {
  public:
    explicit Server(DeviceProxy& proxy) : proxy(proxy) {}
    std::promise<quint16> listening;  // the port, or 0 when it could not listen

  protected:
    void run() override {
        QObject context;  // parent of the listener and of every tunnel
        auto* listener = new QTcpServer(&context);
        QObject::connect(listener, &QTcpServer::newConnection, &context, [this, listener, &context] {
            while (QTcpSocket* client = listener->nextPendingConnection()) {
                if (proxy.usage.tunnels >= DeviceProxy::maxTunnels) {
                    refuse(client);
                } else {
                    new Tunnel(client, proxy, proxy.usage, &context);
                }
            }
        });
        listening.set_value(listener->listen(QHostAddress::LocalHost, 0) ? listener->serverPort() : 0);
        exec();
    }

  private:
    DeviceProxy& proxy;
};

DeviceProxy::DeviceProxy() : server(std::make_unique<Server>(*this)) {
    server->setObjectName(QStringLiteral("DeviceProxy"));
    std::future<quint16> port = server->listening.get_future();
    server->start();
    listeningPort = port.get();
}

DeviceProxy::~DeviceProxy() {
    server->quit();
    server->wait();
}

void DeviceProxy::Load::change(qint64 delta) {
    const qint64 now = heldBytes += delta;
    qint64 peak = peakHeldBytes;
    while (now > peak && !peakHeldBytes.compare_exchange_weak(peak, now)) {
    }
}

void DeviceProxy::allow(const void* view, const QString& host, quint16 port) {
    QMutexLocker lock(&mutex);
    allowed[view] = Endpoint{QHostAddress(host), port};
}

void DeviceProxy::forget(const void* view) {
    QMutexLocker lock(&mutex);
    allowed.erase(view);
}

bool DeviceProxy::allows(const QHostAddress& address, quint16 port) {
    QMutexLocker lock(&mutex);
    for (const auto& [view, endpoint] : allowed)
        if (!endpoint.address.isNull() && endpoint.address.isEqual(address) && endpoint.port == port)
            return true;
    return false;
}
