// Program entry: the application object, the main window, the About dialog and the event loop.

#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "net/Platform.h"
#include "ui/AboutForm.h"
#include "ui/FormFont.h"
#include "ui/StelvaneApplication.h"
#include "ui/ViewController.h"
#include "ui/WebViewModule.h"

namespace {

// Without a display Qt aborts with a message about platform plugins; say plainly what is missing.
bool displayAvailable() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// Variables that make the toolkit load code from a folder of the caller's choosing. A process that holds
// network capabilities without being root must not run such code.
void forgetLoaderPaths() {
    for (const char* name :
         {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_GENERIC_PLUGINS", "QML2_IMPORT_PATH",
          "QML_IMPORT_PATH", "GTK_MODULES", "GTK3_MODULES", "GTK_PATH", "GTK_IM_MODULE_FILE",
          "GIO_EXTRA_MODULES", "GIO_MODULE_DIR", "GDK_PIXBUF_MODULE_FILE"}) {
        unsetenv(name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before the application object exists, so that no thread of the toolkit runs with other ids.
    const RightsOutcome rights = settleProcessRights();
    if (!rights.message.empty()) std::fprintf(stderr, "%s\n", rights.message.c_str());
    if (rights.kind == RightsOutcome::Kind::failed) return 1;
    if (!displayAvailable()) {
        std::fprintf(
            stderr,
            "stelvane: no display to show the window on (DISPLAY is not set).\n"
            "Start it from a desktop session, or under a virtual X server: xvfb-run build/ui/stelvane\n");
        return 1;
    }
    if (runsAsRoot()) {
        // Chromium's sandbox refuses to start as root and takes the whole process with it.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        std::fprintf(
            stderr,
            "stelvane: warning: running as root, the status page's web view runs without its sandbox\n");
    } else {
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        if (holdsNetworkRights()) forgetLoaderPaths();
    }
    WebViewModule::prepareApplication();

    StelvaneApplication application(argc, argv);
    application.setFont(formFont());
    try {
        auto form = std::make_unique<TStelvaneForm>();
        StelvaneForm = form.get();
        AboutDialog = new TAboutDialog(form.get());  // owned by the main window
        form->show();
        application.exec();
        StelvaneForm = nullptr;
        AboutDialog = nullptr;
    } catch (...) {
        StelvaneForm = nullptr;
        AboutDialog = nullptr;
        StelvaneApplication::showException(std::current_exception());
    }
    return 0;
}
