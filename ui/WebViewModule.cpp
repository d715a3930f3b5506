#include "ui/WebViewModule.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <stdexcept>

namespace {

constexpr const char* moduleName = "libstelvane_webview.so";

}  // namespace

QString WebViewModule::defaultFile() {
    const QString besideProgram = QCoreApplication::applicationDirPath() + QLatin1Char('/') + moduleName;
#ifdef STELVANE_WEBVIEW_BUILD_DIR
    if (!QFileInfo::exists(besideProgram)) {
        const QString inBuild = QStringLiteral(STELVANE_WEBVIEW_BUILD_DIR "/") + moduleName;
        if (QFileInfo::exists(inBuild)) return inBuild;
    }
#endif
    return besideProgram;
}

WebViewModule::WebViewModule(const QString& file) : library(file) {
    const auto fail = [&](const QString& reason) {
        throw std::runtime_error(
            QStringLiteral("Cannot load the web view module %1: %2").arg(file, reason).toStdString());
    };
    if (!library.load()) fail(library.errorString());
    const auto resolve = [&](const char* name) {
        const QFunctionPointer function = library.resolve(name);
        // QLibrary leaves its error text at "Unknown error" for a missing symbol: name the function.
        if (!function) fail(QStringLiteral("it has no function %1").arg(QLatin1String(name)));
        return function;
    };
    create_ = reinterpret_cast<StelvaneWebViewCreate>(resolve(STELVANE_WEBVIEW_CREATE));
    load_ = reinterpret_cast<StelvaneWebViewLoad>(resolve(STELVANE_WEBVIEW_LOAD));
    reload_ = reinterpret_cast<StelvaneWebViewReload>(resolve(STELVANE_WEBVIEW_RELOAD));
}
