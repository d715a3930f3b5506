// The "Manual" item of the "Help" menu: opens the operating manual of the current language with the
// desktop's opener, and the English one when that fails.
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <memory>

#include "ui/ViewController.h"
#include "ui/WindowWait.h"

namespace {

// xdg-open hands the file to the desktop's viewer and returns at once, except on desktops where it
// starts the viewer itself and waits for it; one still running after this long is showing the file.
constexpr auto openerBound = std::chrono::milliseconds(5000);

QString manualPath(const std::wstring& code) {
    return QString::fromStdWString(appDirectory) + QStringLiteral("/doc/Operating Manual KORVA Stelvane_") +
           QString::fromStdWString(code) + QStringLiteral(".pdf");
}

// Whether the desktop opened the file: it exists, and the opener started and ended with status 0.
bool openDocument(TStelvaneForm& form, const QString& path) {
    if (!QFileInfo(path).isFile()) return false;
    auto opener = std::make_unique<QProcess>(&form);
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({path});
    opener->setStandardInputFile(QProcess::nullDevice());
    // What the opener says (no viewer for PDF, for example) goes to the terminal, not into a buffer.
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    opener->start();
    if (!opener->waitForStarted()) return false;
    WindowWait(form, WaitInput::passed)
        .until([&] { return opener->state() == QProcess::NotRunning; }, openerBound);
    if (opener->state() != QProcess::NotRunning) {
        // Left to run; the window owns it until it ends.
        QProcess* running = opener.release();
        QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
        return true;
    }
    return opener->exitStatus() == QProcess::NormalExit && opener->exitCode() == 0;
}

}  // namespace

void TStelvaneForm::Manual1Click(QObject*) {
    std::wstring code;
    for (const unsigned char c : currentLanguage) code += static_cast<wchar_t>(std::towupper(c));
    if (openDocument(*this, manualPath(code))) return;
    const QString english = manualPath(L"EN");
    if (!openDocument(*this, english))
        std::fprintf(stderr, "Manual: the desktop could not open \"%s\".\n", qPrintable(english));
}
