#pragma once

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "ui/FormFont.h"
#include "ui/StelvaneApplication.h"
#include "ui/WebViewModule.h"

// A fresh working folder for one test: the program's relative paths (config/, lang/) resolve in it.
class WorkDir {
  public:
    explicit WorkDir(bool withConfig = true, bool withLanguages = true) : previous(QDir::currentPath()) {
        QDir::setCurrent(dir.path());
        if (withConfig) QDir().mkdir(QStringLiteral("config"));
        if (withLanguages) {
            QDir().mkdir(QStringLiteral("lang"));
            for (const char* name : {"de_DE.po", "en.po", "cn.po"}) {
                QFile::copy(QStringLiteral(STELVANE_SOURCE_DIR "/lang/") + QLatin1String(name),
                            QStringLiteral("lang/") + QLatin1String(name));
            }
        }
    }
    ~WorkDir() { QDir::setCurrent(previous); }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString path() const { return dir.path(); }

  private:
    QString previous;
    QTemporaryDir dir;
};

// Runs `inspect` on the modal window that is about to be shown, then closes it; returns whether a
// modal window came within the time-out.
inline void onNextModal(std::function<void(QWidget*)> inspect, bool* seen) {
    *seen = false;
    auto* timer = new QTimer(qApp);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, inspect, seen, started] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            *seen = true;
            inspect(modal);
            modal->close();
        } else if (started->elapsed() > 5000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// Runs the Qt Test class as every window test program does: offscreen unless told otherwise, the web
// engine's sandbox settled as the program settles it.
template <class TestClass>
int runUiTest(int argc, char** argv) {
    WebViewModule::settleSandbox();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    WebViewModule::prepareApplication();
    StelvaneApplication application(argc, argv);
    application.setFont(formFont());
    WebViewModule::allowFolder(QStringLiteral(STELVANE_BINARY_DIR "/ui"));
    TestClass test;
    return QTest::qExec(&test, argc, argv);
}

#define STELVANE_UI_TEST_MAIN(TestClass) \
    int main(int argc, char** argv) { return runUiTest<TestClass>(argc, argv); }
