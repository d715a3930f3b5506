// Program entry: the application object, the main window, the About dialog and the event loop.
#include <unistd.h>

#include <QByteArray>
#include <cstdio>
#include <memory>

#include "ui/AboutForm.h"
#include "ui/FormFont.h"
#include "ui/StelvaneApplication.h"
#include "ui/ViewController.h"

namespace {

// Without a display Qt aborts with a message about platform plugins; say plainly what is missing.
bool displayAvailable() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
    if (!displayAvailable()) {
        std::fprintf(
            stderr,
            "stelvane: no display to show the window on (DISPLAY is not set).\n"
            "Start it from a desktop session, or under a virtual X server: xvfb-run build/ui/stelvane\n");
        return 1;
    }
    // Chromium's sandbox refuses to start as root and takes the whole process with it.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // No AA_ShareOpenGLContexts: it would set up OpenGL at start; the web view module does so on first use.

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
