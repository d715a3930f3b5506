#include "ui/WebViewModule.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <stdexcept>

#include "net/Platform.h"

QT_BEGIN_NAMESPACE
// Qt's context that all others share with. Exported by Qt GUI, declared only in its private headers.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace {

// Reserved before the application object, created when the first module is loaded.
QOpenGLContext* sharedContext = nullptr;

void releaseSharedContext() {
    if (qt_gl_global_share_context() == sharedContext) qt_gl_set_global_share_context(nullptr);
    delete sharedContext;
    sharedContext = nullptr;
}

// Makes the reserved context before the engine is loaded: the engine looks for it as it loads. Where
// there is no OpenGL (offscreen) this fails and the engine draws without it.
void createSharedContext() {
    if (!sharedContext || sharedContext->isValid()) return;
    sharedContext->setScreen(QGuiApplication::primaryScreen());
    sharedContext->setFormat(QSurfaceFormat::defaultFormat());
    sharedContext->create();
}

constexpr const char* moduleName = "libstelvane_webview.so";

QStringList& extraFolders() {
    static QStringList folders;
    return folders;
}

}  // namespace

void WebViewModule::prepareApplication() {
    if (qt_gl_global_share_context()) return;
    // With a shared context in place, the application object does not make one of its own at start.
    sharedContext = new QOpenGLContext;
    qt_gl_set_global_share_context(sharedContext);
    qAddPostRoutine(releaseSharedContext);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // On a technician's terminal these read like faults: the engine's list of its OpenGL set-up and
    // start parameters, given as information when it starts, and the console of the pages shown (the
    // sensor's, or the engine's own error page). QT_LOGGING_RULES still shows them.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\njs=false"));
}

void WebViewModule::allowFolder(const QString& folder) { extraFolders().append(folder); }

WebViewModule::Sandbox WebViewModule::settleSandbox() {
    if (runsAsRoot()) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        return Sandbox::offAsRoot;
    }
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    // After a drop from root the process is not dumpable, so the engine's probe (a new user namespace,
    // then its uid_map written from here) is refused and the renderer silently stays in ours.
    return becomeDumpableAsPlainUser() ? Sandbox::whole : Sandbox::withoutNamespaces;
}

QString WebViewModule::defaultFile() {
    // The program's own folder, from its resolved path: in the build tree build/ui, once installed the
    // program folder that the link in bin/ points to, wherever the prefix put it.
    QStringList folders{QCoreApplication::applicationDirPath()};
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
    createSharedContext();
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
