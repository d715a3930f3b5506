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

}  // namespace

int main(int argc, char** argv) {
    // Before the application object exists, so that no thread of the toolkit runs with other ids.
    const RightsOutcome rights = settleProcessRights(rightsHelperBesideProgram());
    if (!rights.message.empty()) std::fprintf(stderr, "%s\n", rights.message.c_str());
    if (rights.kind == RightsOutcome::Kind::failed) return 1;
    if (!displayAvailable()) {
        std::fprintf(
            stderr,
            "stelvane: no display to show the window on (DISPLAY is not set).\n"
            "Start it from a desktop session, or under a virtual X server: xvfb-run build/ui/stelvane\n");
        return 1;
    }
    switch (WebViewModule::settleSandbox()) {
        case WebViewModule::Sandbox::whole:
            break;
        case WebViewModule::Sandbox::offAsRoot:
            std::fprintf(
                stderr,
                "stelvane: warning: running as root, the status page's web view runs without its sandbox\n");
            break;
        case WebViewModule::Sandbox::withoutNamespaces:
            std::fprintf(stderr,
                         "stelvane: warning: the process cannot be made dumpable, the status page's web view "
                         "runs without its namespaces (seccomp only)\n");
            break;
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
