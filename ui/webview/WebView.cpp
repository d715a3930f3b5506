// The web view module: the only code that touches the web engine. Loaded by WebViewModule.
//
// The page shown is whatever answers at the sensor's address on the segment, so the view trusts it with
// nothing: a profile that keeps nothing on disk, no request and no navigation outside the device's own
// origin, no pop-ups, no downloads.
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <type_traits>

#include "ui/webview/WebViewApi.h"

namespace {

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
        guarded = new GuardedPage(profile, guard, profile);
        QWebEngineSettings* settings = guarded->settings();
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
        // The page must go before its profile.
        setPage(nullptr);
        delete guarded;
        delete profile;
    }

    void navigate(const QUrl& url) {
        guard->setOrigin(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment));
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
    return new GuardedView(parent, loadBoundMs);
}

Q_DECL_EXPORT void stelvane_webview_load(QWidget* view, const char* url) {
    static_cast<GuardedView*>(view)->navigate(QUrl(QString::fromUtf8(url)));
}
}

static_assert(std::is_same_v<decltype(&stelvane_webview_create), StelvaneWebViewCreate>);
static_assert(std::is_same_v<decltype(&stelvane_webview_load), StelvaneWebViewLoad>);
