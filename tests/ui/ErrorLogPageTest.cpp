// The error-log card on files: the columns as they are formatted, opening and saving .kel files, the
// messages of the failures, and how the columns share the list's width.
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <memory>
#include <vector>

#include "PageTestSupport.h"
#include "UiTestSupport.h"
#include "errorlog/ErrorLog.h"
#include "errorlog/ErrorLogOperations.h"
#include "ui/ErrorLogPage.h"
#include "ui/ViewController.h"

namespace {

// Two 64-byte pages of 8-byte records with a time; page 0 is the current one and holds the records.
DeviceDescription twoPages() {
    DeviceDescription d;
    d.uid = "0x8a1b2c3d";
    d.fwVersion = "1.2.0.15";
    d.pagesize = 64;
    d.pagecnt = 2;
    d.pageheader = "AFFEXXXX";
    d.errorstruct = "EEEETTVV";
    d.list = 0xFFFFFFFF;
    for (int k = 0; k < 32; ++k) {
        d.ebits.push_back(k + 1);
        d.ibits.push_back(0x10);
    }
    d.logs = {1, 2, 3};
    return d;
}

void putRecord(std::vector<std::uint8_t>& pages, std::size_t offset, std::uint32_t error, std::uint16_t time,
               std::uint16_t value) {
    const std::uint8_t record[] = {
        static_cast<std::uint8_t>(error),       static_cast<std::uint8_t>(error >> 8),
        static_cast<std::uint8_t>(error >> 16), static_cast<std::uint8_t>(error >> 24),
        static_cast<std::uint8_t>(time),        static_cast<std::uint8_t>(time >> 8),
        static_cast<std::uint8_t>(value),       static_cast<std::uint8_t>(value >> 8)};
    std::copy(std::begin(record), std::end(record), pages.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The records behind the worked examples of the "Error Number" column, and the longest time.
std::vector<std::uint8_t> workedExamplePages() {
    std::vector<std::uint8_t> pages(128, 0xFF);
    pages[0] = 'B';  // current page; no page is marked oldest
    putRecord(pages, 4, 0x00000001, 65535, 7);
    putRecord(pages, 12, 0x80000000, 2, 0);
    putRecord(pages, 20, 0x00000300, 3, 0);
    putRecord(pages, 28, 0x80000003, 4, 0);
    putRecord(pages, 36, 0x41, 5, 0);
    return pages;
}

// The cells the list should show for the worked examples: time and number as formatted, text and value
// as the decoder gives them.
QList<QStringList> workedExampleCells() {
    ErrorLog log(1, true);
    log.setData(twoPages(), workedExamplePages());
    const std::vector<ErrorLogRow> rows = log.rows();
    const char* const numbers[] = {"0x00000001", "0x80000000", "0x300", "0x80000003", "0x41"};
    const char* const times[] = {"65535", "2", "3", "4", "5"};
    QList<QStringList> cells;
    if (rows.size() != std::size(numbers)) return cells;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        cells.push_back({QString::fromLatin1(times[i]), QString::fromLatin1(numbers[i]),
                         QString::fromStdWString(rows[i].text), QString::fromStdWString(rows[i].valueText)});
    }
    return cells;
}

void writeWorkedExampleFile(const QString& path) {
    ErrorLog log(1, true);
    log.setData(twoPages(), workedExamplePages());
    QVERIFY(log.saveKel(path.toStdString()));
}

}  // namespace

class ErrorLogPageTest : public QObject {
    Q_OBJECT
  private slots:
    void errorNumberColumn_data() {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<bool>("several");
        QTest::addColumn<QString>("shown");
        QTest::newRow("bit 0 alone") << 0x00000001u << false << "0x00000001";
        QTest::newRow("bit 5 alone, mask 16") << 0x00000010u << false << "0x00000010";
        QTest::newRow("bit 31 alone does not count") << 0x80000000u << false << "0x80000000";
        QTest::newRow("bits 30 and 31: one counts") << 0xC0000000u << false << "0xC0000000";
        QTest::newRow("no bit") << 0x00000000u << false << "0x00000000";
        QTest::newRow("bits 8 and 9") << 0x00000300u << true << "0x300";
        QTest::newRow("bits 0 and 1") << 0x00000003u << true << "0x03";
        QTest::newRow("bits 0, 1 and 31") << 0x80000003u << true << "0x80000003";
        QTest::newRow("special A") << 0x41u << true << "0x41";
        QTest::newRow("special B") << 0x42u << true << "0x42";
        QTest::newRow("special C") << 0x43u << true << "0x43";
        QTest::newRow("bits 0 to 30") << 0x7FFFFFFFu << true << "0x7FFFFFFF";
    }
    void errorNumberColumn() {
        QFETCH(quint32, code);
        QFETCH(bool, several);
        QFETCH(QString, shown);
        QCOMPARE(hasSeveralBits(static_cast<std::int32_t>(code)), several);
        QCOMPARE(errorNumberText(code), shown);
    }

    void openListsTheFileAsTheColumnsFormatIt() {
        WorkDir dir;
        PageForm form;
        writeWorkedExampleFile(dir.path() + "/examples.kel");
        const QList<QStringList> expected = workedExampleCells();
        QCOMPARE(expected.size(), 5);
        ModalScript script;
        script.choose(dir.path() + "/examples.kel");
        runHandler(script, [&] { form->ErrorLogLoadBtnClick(form->ErrorLogLoadBtn); });
        QCOMPARE(listedCells(form->ErrorOutput), expected);
        QVERIFY(!form->ErrorLogSaveBtn->isEnabled());
        QVERIFY(script.messages.isEmpty());
    }

    // Each failure clears the rows of the log shown before and turns "Save" off, then says why.
    void openFailures_data() {
        QTest::addColumn<QByteArray>("content");  // "-": the file is gone once it was chosen
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << QByteArray("-") << "en"
                                      << "Errorlog missing";
        QTest::newRow("empty file") << QByteArray() << "en"
                                    << "Errorlog missing";
        QTest::newRow("damaged header") << QByteArray("damaged") << "en"
                                        << "Errorlog not valid";
        QTest::newRow("damaged header, German")
            << QByteArray("damaged") << "de" << QString::fromUtf8("Fehlerprotokoll ungültig");
    }
    void openFailures() {
        QFETCH(QByteArray, content);
        QFETCH(QString, language);
        QFETCH(QString, message);
        WorkDir dir;
        WorkDir::write("config/settings.ini", "[lastSession]\r\nlanguage = " + language.toLatin1() + "\r\n");
        PageForm form;
        writeWorkedExampleFile(dir.path() + "/examples.kel");
        const QString chosen = dir.path() + "/chosen.kel";
        if (content == "damaged") {
            QByteArray bytes = WorkDir::read(dir.path() + "/examples.kel");
            bytes[40] = static_cast<char>(bytes[40] ^ 0x01);
            WorkDir::write(chosen, bytes);
        } else {
            WorkDir::write(chosen, content);
        }
        ModalScript script;
        script.choose(dir.path() + "/examples.kel");
        runHandler(script, [&] { form->ErrorLogLoadBtnClick(form->ErrorLogLoadBtn); });
        QCOMPARE(form->ErrorOutput->rowCount(), 5);
        form->ErrorLogSaveBtn->setEnabled(true);  // as after a read
        script.choose(chosen, content == "-").message();
        runHandler(script, [&] { form->ErrorLogLoadBtnClick(form->ErrorLogLoadBtn); });
        QCOMPARE(script.messages, QStringList{message});
        QCOMPARE(form->ErrorOutput->rowCount(), 0);
        QVERIFY(!form->ErrorLogSaveBtn->isEnabled());
    }

    void cancelledDialogsChangeNothing() {
        WorkDir dir;
        PageForm form;
        writeWorkedExampleFile(dir.path() + "/examples.kel");
        ModalScript script;
        script.choose(dir.path() + "/examples.kel");
        runHandler(script, [&] { form->ErrorLogLoadBtnClick(form->ErrorLogLoadBtn); });
        form->ErrorLogSaveBtn->setEnabled(true);
        script.cancel();
        runHandler(script, [&] { form->ErrorLogLoadBtnClick(form->ErrorLogLoadBtn); });
        script.cancel();
        runHandler(script, [&] { form->ErrorLogSaveBtnClick(form->ErrorLogSaveBtn); });
        QCOMPARE(form->ErrorOutput->rowCount(), 5);
        QVERIFY(form->ErrorLogSaveBtn->isEnabled());
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.kel")}), QStringList{"examples.kel"});
        QVERIFY(script.messages.isEmpty());
    }

    // Open and save hand the file name on alike, so a name beyond ASCII that saves also opens.
    void savedFileUnderAWideNameOpensWithTheSameRows() {
        WorkDir dir;
        PageForm form;
        errorLog.setData(twoPages(), workedExamplePages());  // as a read leaves it
        form->ErrorLogSaveBtn->setEnabled(true);
        const QString name = QString::fromUtf8("Prüfprotokoll 传感器");
        ModalScript script;
        script.choose(dir.path() + "/" + name);
        runHandler(script, [&] { form->ErrorLogSaveBtnClick(form->ErrorLogSaveBtn); });
        QVERIFY(QFile::exists(dir.path() + "/" + name + ".kel"));
        script.choose(dir.path() + "/" + name + ".kel");
        runHandler(script, [&] { form->ErrorLogLoadBtnClick(form->ErrorLogLoadBtn); });
        QCOMPARE(listedCells(form->ErrorOutput), workedExampleCells());
        QVERIFY(script.messages.isEmpty());
    }

    // /sys takes no new files, not even from root; its top holds only folders, so the dialog reads no
    // file there.
    void saveIntoAFolderThatCannotBeWrittenSaysSo() {
        WorkDir dir;
        WorkDir::write("config/settings.ini", "[lastSession]\r\nlanguage = de\r\n");
        PageForm form;
        errorLog.setData(twoPages(), workedExamplePages());
        form->ErrorLogSaveBtn->setEnabled(true);
        ModalScript script;
        script.choose(QStringLiteral("/sys/errorlog.kel")).message();
        runHandler(script, [&] { form->ErrorLogSaveBtnClick(form->ErrorLogSaveBtn); });
        QCOMPARE(script.messages,
                 QStringList{QString::fromUtf8("Fehlerprotokoll konnte nicht gespeichert werden.")});
        QVERIFY(!QFile::exists(QStringLiteral("/sys/errorlog.kel")));
        QVERIFY(form->ErrorLogSaveBtn->isEnabled());
    }

    // The open dialog answers a name that is not there with a box of its own, inside the scripted
    // step: the script still closes that box and reports it, so the run ends.
    void aBoxInsideAScriptedStepIsClosedAndReported() {
        WorkDir dir;
        PageForm form;
        ModalScript script;
        script.choose(dir.path() + "/missing.kel");
        StelvaneApplication::runHandler([&] { form->ErrorLogLoadBtnClick(form->ErrorLogLoadBtn); });
        QVERIFY(!script.finished());
        QVERIFY(script.unexpected.contains(QStringLiteral("QMessageBox")));
        QCOMPARE(form->ErrorOutput->rowCount(), 0);
    }

    void autoSizeColumnsShareTheWidthTheErrorColumnLeaves() {
        WorkDir dir;
        PageForm form;
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.window.get()));
        form->Tabs->setCurrentWidget(form->ErrorLogTab);
        writeWorkedExampleFile(dir.path() + "/examples.kel");
        QTableWidget* list = form->ErrorOutput;
        // Column 2 keeps its 320 pixels; 0, 1 and 3 split the rest of the viewport evenly, with no gap.
        auto shared = [list] {
            const int widths[] = {list->columnWidth(0), list->columnWidth(1), list->columnWidth(3)};
            const auto [narrowest, widest] = std::minmax_element(std::begin(widths), std::end(widths));
            return list->columnWidth(2) == 320 &&
                   widths[0] + widths[1] + widths[2] + 320 == list->viewport()->width() &&
                   *widest - *narrowest <= 1;
        };
        auto checkShares = [&shared](const char* when) { QTRY_VERIFY2(shared(), when); };
        checkShares("empty");
        ModalScript script;
        script.choose(dir.path() + "/examples.kel");
        runHandler(script, [&] { form->ErrorLogLoadBtnClick(form->ErrorLogLoadBtn); });
        checkShares("rows listed");
        // Enough rows for a vertical scroll bar: the columns share the narrower width.
        const int viewportWithoutBar = list->viewport()->width();
        list->setRowCount(60);
        QTRY_VERIFY(list->verticalScrollBar()->isVisible());
        QTRY_VERIFY(list->viewport()->width() < viewportWithoutBar);
        checkShares("scroll bar shown");
    }
};

STELVANE_UI_TEST_MAIN(ErrorLogPageTest)
#include "ErrorLogPageTest.moc"
