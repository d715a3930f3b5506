// The loader of the web view module: a module that cannot be loaded is reported by file and reason.
#include <QFile>
#include <QLibraryInfo>
#include <QTest>
#include <stdexcept>
#include <string>

#include "UiTestSupport.h"
#include "ui/WebViewModule.h"

class WebViewModuleTest : public QObject {
    Q_OBJECT
  private slots:
    void missingModuleNamesTheFileAndTheReason() {
        const QString file = QStringLiteral(STELVANE_BINARY_DIR "/no-such-dir/libstelvane_webview.so");
        try {
            WebViewModule module(file);
            QFAIL("loading a missing module succeeded");
        } catch (const std::runtime_error& error) {
            const std::string text = error.what();
            QVERIFY2(text.find(file.toStdString()) != std::string::npos, error.what());
            QVERIFY2(text.find("No such file") != std::string::npos, error.what());
        }
    }

    void fileWithoutTheFunctionsIsRefused() {
        // A real shared library, but not the web view module.
        const QString file =
            QLibraryInfo::path(QLibraryInfo::LibrariesPath) + QStringLiteral("/libQt6Core.so.6");
        QVERIFY(QFile::exists(file));
        try {
            WebViewModule module(file);
            QFAIL("a library without the module's functions was accepted");
        } catch (const std::runtime_error& error) {
            QVERIFY2(std::string(error.what()).find(STELVANE_WEBVIEW_CREATE) != std::string::npos,
                     error.what());
        }
    }

    void defaultFileIsTheBuiltModule() { QVERIFY(QFile::exists(WebViewModule::defaultFile())); }
};

STELVANE_UI_TEST_MAIN(WebViewModuleTest)
#include "WebViewModuleTest.moc"
