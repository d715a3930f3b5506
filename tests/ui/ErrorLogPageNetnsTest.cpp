// The error-log card against the simulated sensor, across a pair of network namespaces: the window's
// thread lives on the host side, sensorsim on the sensor side.
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "PageTestSupport.h"
#include "SelectedSensor.h"
#include "UiTestSupport.h"
#include "tests/e2e/NetnsBed.h"
#include "ui/ViewController.h"

namespace {

const std::string ringFile = STELVANE_SOURCE_DIR "/sim/data/ring-8a1b2c3d.txt";

// A window in a fresh folder that holds "pnio.dev", a test bed whose host side the calling thread has
// entered, and sensorsim on its sensor side.
struct Session {
    WorkDir dir;
    PageForm window;
    std::unique_ptr<netns::NetnsBed> bed;
    netns::ChildProcess sim;

    explicit Session(const std::vector<std::string>& simArguments) {
        QFile::copy(QStringLiteral(STELVANE_BINARY_DIR "/pnio.dev"), QStringLiteral("pnio.dev"));
        bed = std::make_unique<netns::NetnsBed>();
        bed->enterHost();
        sim = bed->startSensorSim(simArguments);
        selectSensor(bed->hostIp, bed->sensorIp);
        window->EnableDeviceUi();
    }
    ~Session() {
        sim.stop();
        bed.reset();
    }
    TStelvaneForm* operator->() const { return window.operator->(); }
};

// The simulated ring's rows (sim/data/ring-8a1b2c3d.txt) as the list shows them.
QList<QStringList> ringRows() {
    const QString degrees = QString::fromUtf8(" °C");
    return {
        {"10", "0x43", "START UP", "0"},
        {"20", "0x00000001", QString::fromUtf8("Überlast"), "-20.0 %"},
        {"30", "0x24", "Temp.Sensor Diff. Vorwarnung", "12.5" + degrees},
        {"50", "0x00000002", "Unterlast", "12.34 %"},
        {"60", "0x41", "OVER RANGE", "-20.0%"},
        {"70", "0x00000008", "Spannung: 3V3", "3300 Digits"},
        {"80", "0x00000010", "Simulierter Fehler", " "},
    };
}

}  // namespace

class ErrorLogPageNetnsTest : public QObject {
    Q_OBJECT
  private slots:
    void readShowsTheRingAndSaveWritesAFileThatOpensIdentically() {
        Session session({"--error-log-ring", ringFile});
        ModalScript script;
        runHandler(script, [&] { session->ErrorLogReadBtnClick(session->ErrorLogReadBtn); });
        QCOMPARE(listedCells(session->ErrorOutput), ringRows());
        QVERIFY(session->ErrorLogSaveBtn->isEnabled());
        QStringList debug{"el-> read button clicked", "el-> erroroutput clear", "el-> korvaerrors filled",
                          "el-> in if"};
        for (int i = 0; i < 7; ++i) debug << "el-> for loop encounter";
        QCOMPARE(memoLines(session->DebugOutput), debug);

        const QString saved = session.dir.path() + "/session.kel";
        script.choose(session.dir.path() + "/session");
        runHandler(script, [&] { session->ErrorLogSaveBtnClick(session->ErrorLogSaveBtn); });
        QCOMPARE(QFile(saved).size(), 2304);
        script.choose(saved);
        runHandler(script, [&] { session->ErrorLogLoadBtnClick(session->ErrorLogLoadBtn); });
        QCOMPARE(listedCells(session->ErrorOutput), ringRows());
        QVERIFY(!session->ErrorLogSaveBtn->isEnabled());
        QVERIFY(script.messages.isEmpty());
    }

    // The list is cleared before the probe, so a failed probe leaves it empty; the log is not read.
    void unansweredProbeSaysSoAndLeavesTheListEmpty() {
        Session session({"--error-log-ring", ringFile, "--probe-reply", "none"});
        session->ErrorOutput->setRowCount(3);
        session->ErrorLogSaveBtn->setEnabled(true);
        ModalScript script;
        script.message();
        runHandler(script, [&] { session->ErrorLogReadBtnClick(session->ErrorLogReadBtn); });
        QCOMPARE(script.messages, QStringList{"Device not connected."});
        QCOMPARE(session->ErrorOutput->rowCount(), 0);
        QVERIFY(!session->ErrorLogSaveBtn->isEnabled());
        QVERIFY(!QFile::exists(QStringLiteral("elog.binary")));
        QCOMPARE(memoLines(session->DebugOutput),
                 (QStringList{"el-> read button clicked", "el-> erroroutput clear"}));
    }

    // The sensor answers the probe, but its log cannot be read: the window says so (an empty list alone
    // would look like a sensor without errors), "Save" stays off and no "elog.binary" of an earlier read
    // is left to pass for this one.
    void readThatFailsSaysSoAndKeepsSaveOff_data() {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("fault");
        QTest::newRow("sensor that pnio.dev does not describe") << "0x0badf00d"
                                                                << "none";
        QTest::newRow("dump chunk one byte short") << "0x8a1b2c3d"
                                                   << "short-reply";
        QTest::newRow("dump chunk one byte long") << "0x8a1b2c3d"
                                                  << "long-reply";
        QTest::newRow("dump chunk missing") << "0x8a1b2c3d"
                                            << "no-reply";
    }
    void readThatFailsSaysSoAndKeepsSaveOff() {
        QFETCH(QString, uid);
        QFETCH(QString, fault);
        Session session({"--error-log-ring", ringFile, "--fault", fault.toStdString()});
        selectSensor(session.bed->hostIp, session.bed->sensorIp, uid.toStdString());
        QFile earlier(QStringLiteral("elog.binary"));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write(QByteArray(2048, 'e'));
        earlier.close();
        ModalScript script;
        script.message();
        runHandler(script, [&] { session->ErrorLogReadBtnClick(session->ErrorLogReadBtn); });
        QCOMPARE(script.messages, QStringList{"Errorlog could not be read."});
        QCOMPARE(session->ErrorOutput->rowCount(), 0);
        QVERIFY(!session->ErrorLogSaveBtn->isEnabled());
        QVERIFY(!QFile::exists(QStringLiteral("elog.binary")));
        QCOMPARE(memoLines(session->DebugOutput).last(), QStringLiteral("el-> korvaerrors filled"));
    }
};

STELVANE_UI_TEST_MAIN(ErrorLogPageNetnsTest)
#include "ErrorLogPageNetnsTest.moc"
