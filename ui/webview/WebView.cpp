// The web view module: the only code that touches the web engine. Loaded by WebViewModule.
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <QString>
#include <QUrl>
#include <QWebEngineView>
#include <type_traits>

#include "ui/webview/WebViewApi.h"

// Exported by the web engine but not declared in its public headers: it creates the OpenGL context
// the engine shares with the widgets. It normally runs when the application object is constructed;
// here the engine arrives later, so the first view calls it (later calls return at once).
namespace QtWebEngineCore {
Q_WEBENGINECORE_EXPORT void initialize();
}

extern "C" {

Q_DECL_EXPORT QWidget* stelvane_webview_create(QWidget* parent) {
    QtWebEngineCore::initialize();
    return new QWebEngineView(parent);
}

Q_DECL_EXPORT void stelvane_webview_load(QWidget* view, const char* url) {
    static_cast<QWebEngineView*>(view)->load(QUrl(QString::fromUtf8(url)));
}

Q_DECL_EXPORT void stelvane_webview_reload(QWidget* view) { static_cast<QWebEngineView*>(view)->reload(); }
}

static_assert(std::is_same_v<decltype(&stelvane_webview_create), StelvaneWebViewCreate>);
static_assert(std::is_same_v<decltype(&stelvane_webview_load), StelvaneWebViewLoad>);
static_assert(std::is_same_v<decltype(&stelvane_webview_reload), StelvaneWebViewReload>);
