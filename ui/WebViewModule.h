// Loads the web view module on first use and calls into it.
#pragma once

#include <QLibrary>
#include <QString>
#include <QStringList>

#include "ui/webview/WebViewApi.h"

class QWidget;

class WebViewModule {
  public:
    // Loads the module file; throws std::runtime_error naming the file and the reason when it cannot be
    // loaded, lacks a function, or could be changed by others than its owner (the program may hold
    // network capabilities, and the module runs with them). The module stays loaded for the life of the
    // process (the web engine cannot be unloaded).
    explicit WebViewModule(const QString& file = defaultFile());

    // To be called before the application object exists. The web engine shares the window's OpenGL
    // context and asks for Qt::AA_ShareOpenGLContexts before the application object; set then, Qt would
    // set OpenGL up at every start. Here the shared context is only reserved, and made when the first
    // module is loaded. Also keeps the engine's set-up summary and the pages' console off the terminal.
    static void prepareApplication();

    // The module beside the program, else in a folder that a test program named with allowFolder.
    static QString defaultFile();
    // For test programs, which do not live beside the module: one more folder to look in.
    static void allowFolder(const QString& folder);

    // How the browser engine's sandbox will run.
    enum class Sandbox {
        whole,              // the renderer in user, PID and network namespaces of its own, under seccomp
        offAsRoot,          // root: the sandbox cannot start there and takes the whole process with it
        withoutNamespaces,  // the process could not be made dumpable: the renderer shares its namespaces
    };
    // Call before the application object exists. A root process runs the engine without the sandbox; any
    // other process runs it whole, whatever its environment asked for. A process that gave up root is
    // made dumpable again first, as the engine's namespace sandbox needs.
    static Sandbox settleSandbox();

    QWidget* create(QWidget* parent, int loadBoundMs) const { return create_(parent, loadBoundMs); }
    void load(QWidget* view, const QString& url) const { load_(view, url.toUtf8().constData()); }

  private:
    QLibrary library;
    StelvaneWebViewCreate create_ = nullptr;
    StelvaneWebViewLoad load_ = nullptr;
};
