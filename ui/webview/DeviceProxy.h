// A SOCKS5 proxy on 127.0.0.1 through which the web engine opens every connection it makes: pages,
// redirects, scripts' sockets, WebRTC's TCP relays. It connects only to the device that a view shows,
// so a page reaches no other host by whatever way it finds, including the ways that the engine's request
// interceptor never sees (a redirect is followed before the interceptor is asked).
#pragma once

#include <QHostAddress>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <map>
#include <memory>

class DeviceProxy {
  public:
    // Listens on a port of 127.0.0.1 chosen by the system and serves it on a thread of its own.
    DeviceProxy();
    // Closes every connection, stops the thread and waits for it.
    ~DeviceProxy();
    DeviceProxy(const DeviceProxy&) = delete;
    DeviceProxy& operator=(const DeviceProxy&) = delete;

    quint16 port() const { return listeningPort; }

    // The one address and port that `view` may reach from now on; a host that is not an IP address
    // (a name would need a lookup) allows nothing.
    void allow(const void* view, const QString& host, quint16 port);
    // Takes away what `view` was allowed.
    void forget(const void* view);
    bool allows(const QHostAddress& address, quint16 port);

    // Each direction of a connection holds at most this many bytes read and not yet written on (Qt's
    // read buffer of the one side) and as much written and not yet sent (the write buffer of the other):
    // a side is read only while the other has room, so a peer that does not read stops the one that
    // sends instead of filling the window's memory.
    static constexpr qint64 relayBufferBytes = 64 * 1024;
    // Connections open at once; the engine keeps far fewer to one device. One more is refused (as for a
    // method it does not offer) and closed.
    static constexpr int maxTunnels = 64;

    // What the proxy holds, as tests see it: connections open, and the bytes in its buffers now and at
    // most since it started (every direction of every connection).
    struct Load {
        std::atomic<int> tunnels{0};
        std::atomic<qint64> heldBytes{0};
        std::atomic<qint64> peakHeldBytes{0};
        void change(qint64 delta);
    };
    const Load& load() const { return usage; }

  private:
    struct Endpoint {
        QHostAddress address;
        quint16 port = 0;
    };

    class Server;
    std::unique_ptr<Server> server;
    quint16 listeningPort = 0;
    QMutex mutex;
    std::map<const void*, Endpoint> allowed;
    Load usage;
};
