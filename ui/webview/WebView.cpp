// The web view module: the only code that touches the web engine. Loaded by WebViewModule.
//
// The page shown is whatever answers at the sensor's address on the segment, so the view trusts it with
// nothing: a profile that keeps nothing on disk, no request and no navigation outside the device's own
// origin, no pop-ups, no downloads, no WebRTC, and no connection to any host but the device.
#include <QByteArray>
#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <type_traits>

#include "ui/webview/DeviceProxy.h"
#include "ui/webview/WebViewApi.h"

namespace {

// Owned by the application object, so that it stops after the engine, which shuts down in the
// application's post routines.
class DeviceProxyHolder : public QObject {
  public:
    using QObject::QObject;
    DeviceProxy proxy;
};

DeviceProxy& deviceProxy() {
    static DeviceProxy& proxy = (new DeviceProxyHolder(QCoreApplication::instance()))->proxy;
    return proxy;
}

// The engine's command line, whole: what the environment or the program's arguments would add to it
// (a switch that turns the sandbox off or runs the renderer in this process, a remote debugging port)
// is dropped. Every connection goes through the device proxy, loopback and link-local addresses
// included; WebRTC sends nothing but through it, which leaves it no UDP at all, and its mDNS responder
// (which joins a multicast group on every adapter) stays off; no name is looked up, so not even a DNS
// query leaves for a page.
QByteArray engineSwitches(quint16 proxyPort) {
    return QByteArrayLiteral("--proxy-server=socks5://127.0.0.1:") + QByteArray::number(proxyPort) +
           QByteArrayLiteral(
               " --proxy-bypass-list=<-loopback>"
               " --force-webrtc-ip-handling-policy=disable_non_proxied_udp"
               " --disable-features=WebRtcHideLocalIpsWithMdns"
               " \"--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1\"");
}

// Before the engine starts, once per process.
void settleEngineSwitches() {
    static const bool settled = [] {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", engineSwitches(deviceProxy().port()));
        qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
        return true;
    }();
    (void)settled;
}

// Runs before any script of the page, in every frame: a status page has no use for peer-to-peer
// connections, so their constructors are gone. (The proxy and the switches above hold even for a
// script that finds them elsewhere.)
QWebEngineScript withoutWebRtc() {
    QWebEngineScript script;
    script.setName(QStringLiteral("stelvane-no-webrtc"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(
        QStringLiteral("for (const name of ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel',"
                       " 'RTCIceCandidate', 'RTCSessionDescription']) delete window[name];"));
    return script;
}

bool sameOrigin(const QUrl& url, const QUrl& origin) {
    return origin.isValid() && url.scheme() == origin.scheme() && url.host() == origin.host() &&
           url.port(80) == origin.port(80);
}

// Schemes that never reach the network: the page's own inline content.
bool isLocalContent(const QUrl& url) {
    return url.scheme() == QLatin1String("data") || url.scheme() == QLatin1String("blob");
}

// Stops every request to another origin, whatever started it (links, images, scripts, forms), and tells
// the page which navigations stay within the origin. Requests are checked on the engine's IO thread,
// navigations on the UI thread: the one origin is held under a lock.
class OriginGuard : public QWebEngineUrlRequestInterceptor {
  public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void setOrigin(const QUrl& url) {
        QMutexLocker lock(&mutex);
        origin = url;
    }
    bool allows(const QUrl& url) {
        QMutexLocker lock(&mutex);
        return sameOrigin(url, origin);
    }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (!isLocalContent(info.requestUrl()) && !allows(info.requestUrl())) info.block(true);
    }

  private:
    QMutex mutex;
    QUrl origin;
};

class GuardedPage : public QWebEnginePage {
  public:
    GuardedPage(QWebEngineProfile* profile, OriginGuard* guard, QObject* parent)
        : QWebEnginePage(profile, parent), guard(guard) {}

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        // The view's own error page comes as inline content from here, never from the page.
        if (type == NavigationTypeTyped && isMainFrame && url.scheme() == QLatin1String("data")) return true;
        return guard->allows(url);
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

  private:
    OriginGuard* guard;
};

// No Q_OBJECT: the view presents itself as the engine's own view class.
class GuardedView : public QWebEngineView {
  public:
    GuardedView(QWidget* parent, int loadBoundMs)
        : QWebEngineView(parent), profile(new QWebEngineProfile()), guard(new OriginGuard(profile)) {
        // A profile without a storage name is off the record: no cookies, cache or history on disk.
        profile->setUrlRequestInterceptor(guard);
        QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                         [](QWebEngineDownloadRequest* download) { download->cancel(); });
        profile->scripts()->insert(withoutWebRtc());
        guarded = new GuardedPage(profile, guard, profile);
        QWebEngineSettings* settings = guarded->settings();
        settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        setPage(guarded);

        loadBound.setSingleShot(true);
        // A coarse timer may fire up to 5 % early, which would cut a slow sensor's page off before its
        // time; the bound is a promise in both directions.
        loadBound.setTimerType(Qt::PreciseTimer);
        loadBound.setInterval(loadBoundMs);
        QObject::connect(this, &QWebEngineView::loadStarted, &loadBound, qOverload<>(&QTimer::start));
        QObject::connect(this, &QWebEngineView::loadFinished, &loadBound, &QTimer::stop);
        QObject::connect(&loadBound, &QTimer::timeout, this, [this] { showTimeout(); });
    }
    ~GuardedView() override {
        deviceProxy().forget(this);
        // The page must go before its profile.
        setPage(nullptr);
        delete guarded;
        delete profile;
    }

    void navigate(const QUrl& url) {
        guard->setOrigin(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment));
        deviceProxy().allow(this, url.host(), static_cast<quint16>(url.port(80)));
        load(url);
    }

  private:
    void showTimeout() {
        const QUrl requested = guarded->requestedUrl();
        guarded->triggerAction(QWebEnginePage::Stop);
        const QString address = requested.toString().toHtmlEscaped();
        const int seconds = (loadBound.interval() + 999) / 1000;
        guarded->setHtml(
            QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                           "<title>%1</title></head><body style=\"font-family:sans-serif\">"
                           "<h2>This page is not reachable</h2><p>%1 did not respond within %2 s."
                           "</p><p>ERR_TIMED_OUT</p></body></html>")
                .arg(address)
                .arg(seconds));
    }

    QWebEngineProfile* profile;
    OriginGuard* guard;
    GuardedPage* guarded = nullptr;
    QTimer loadBound;
};

}  // namespace

extern "C" {

Q_DECL_EXPORT QWidget* stelvane_webview_create(QWidget* parent, int loadBoundMs) {
    settleEngineSwitches();
    return new GuardedView(parent, loadBoundMs);
}

Q_DECL_EXPORT void stelvane_webview_load(QWidget* view, const char* url) {
    static_cast<GuardedView*>(view)->navigate(QUrl(QString::fromUtf8(url)));
}
}

static_assert(std::is_same_v<decltype(&stelvane_webview_create), StelvaneWebViewCreate>);
static_assert(std::is_same_v<decltype(&stelvane_webview_load), StelvaneWebViewLoad>);
