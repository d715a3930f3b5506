// The loader of the web view module: a module that cannot be loaded, or must not be, is reported by file
// and reason.
#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>
#include <string>

#include "UiTestSupport.h"
#include "ui/WebViewModule.h"

namespace {

// The loader's refusal of `file`, or "" when it loaded.
std::string refusal(const QString& file) {
    try {
        WebViewModule module(file);
        return {};
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

bool mentions(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

class WebViewModuleTest : public QObject {
    Q_OBJECT
  private slots:
    void missingModuleNamesTheFileAndTheReason() {
        const QString file = QStringLiteral(STELVANE_BINARY_DIR "/no-such-dir/libstelvane_webview.so");
        const std::string text = refusal(file);
        QVERIFY2(mentions(text, file.toStdString()), text.c_str());
        QVERIFY2(mentions(text, "No such file"), text.c_str());
    }

    void fileWithoutTheFunctionsIsRefused() {
        // A real shared library, but not the web view module.
        const QString file =
            QLibraryInfo::path(QLibraryInfo::LibrariesPath) + QStringLiteral("/libQt6Core.so.6");
        QVERIFY(QFile::exists(file));
        const std::string text = refusal(file);
        QVERIFY2(mentions(text, STELVANE_WEBVIEW_CREATE), text.c_str());
    }

    // The program may hold network capabilities, and the module runs with them.
    void moduleWritableByOthersIsRefused() {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/libstelvane_webview.so");
        QVERIFY(QFile::copy(QStringLiteral(STELVANE_BINARY_DIR "/ui/libstelvane_webview.so"), file));
        for (QFile::Permissions others : {QFile::WriteGroup, QFile::WriteOther}) {
            QVERIFY(QFile::setPermissions(file,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | others));
            const std::string text = refusal(file);
            QVERIFY2(mentions(text, file.toStdString()), text.c_str());
            QVERIFY2(mentions(text, "writable by others than its owner"), text.c_str());
        }
    }

    void defaultFileIsTheBuiltModule() { QVERIFY(QFile::exists(WebViewModule::defaultFile())); }
};

STELVANE_UI_TEST_MAIN(WebViewModuleTest)
#include "WebViewModuleTest.moc"
