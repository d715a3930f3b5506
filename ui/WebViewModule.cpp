#include "ui/WebViewModule.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace {

constexpr const char* moduleName = "libstelvane_webview.so";

QStringList& extraFolders() {
    static QStringList folders;
    return folders;
}

}  // namespace

void WebViewModule::allowFolder(const QString& folder) { extraFolders().append(folder); }

QString WebViewModule::defaultFile() {
    QStringList folders{QCoreApplication::applicationDirPath()};
#ifdef STELVANE_WEBVIEW_INSTALL_DIR
    folders.append(QStringLiteral(STELVANE_WEBVIEW_INSTALL_DIR));
#endif
    folders.append(extraFolders());
    for (const QString& folder : folders) {
        const QString file = folder + QLatin1Char('/') + QLatin1String(moduleName);
        if (QFileInfo::exists(file)) return file;
    }
    return folders.first() + QLatin1Char('/') + QLatin1String(moduleName);
}

WebViewModule::WebViewModule(const QString& file) : library(file) {
    const auto fail = [&](const QString& reason) {
        throw std::runtime_error(
            QStringLiteral("Cannot load the web view module %1: %2").arg(file, reason).toStdString());
    };
    if (QFile::permissions(file) & (QFileDevice::WriteGroup | QFileDevice::WriteOther))
        fail(QStringLiteral("it is writable by others than its owner"));
    if (!library.load()) fail(library.errorString());
    const auto resolve = [&](const char* name) {
        const QFunctionPointer function = library.resolve(name);
        // QLibrary leaves its error text at "Unknown error" for a missing symbol: name the function.
        if (!function) fail(QStringLiteral("it has no function %1").arg(QLatin1String(name)));
        return function;
    };
    create_ = reinterpret_cast<StelvaneWebViewCreate>(resolve(STELVANE_WEBVIEW_CREATE));
    load_ = reinterpret_cast<StelvaneWebViewLoad>(resolve(STELVANE_WEBVIEW_LOAD));
}
