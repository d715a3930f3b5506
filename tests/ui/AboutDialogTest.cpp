/*
 * Qt tests of TAboutDialog: its captions in each language, their refresh on a second show, its
 * background colour, and the version data it reads from a program file. That data comes from a
 * text block in the program's .stelvane.version section. programWithBlock writes a copy of this
 * test program with a chosen block through objcopy, and block() builds such text. ReadVersionInfo
 * fills the shared AboutVersionInfo, which each case then reads. Unreadable or malformed files
 * must leave every value empty.
 */
#include <QCoreApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "UiTestSupport.h"
#include "ui/AboutForm.h"

namespace {

// A copy of this test program with its version block replaced by `block` (or removed when it is empty),
// made with objcopy.
QString programWithBlock(const WorkDir& dir, const QString& name, const QByteArray& block) {
    // The old section is always removed first, so an empty block yields a copy with no version
    // block at all. The added section is read from a file beside the copy. If objcopy fails, only
    // a warning is printed and the caller still gets the path.
    const QString program = dir.path() + "/" + name;
    QStringList arguments{QStringLiteral("--remove-section=.stelvane.version")};
    if (!block.isEmpty()) {
        const QString blockFile = program + ".block";
        WorkDir::write(blockFile, block);
        arguments << QStringLiteral("--add-section") << QStringLiteral(".stelvane.version=") + blockFile;
    }
    arguments << QCoreApplication::applicationFilePath() << program;
    QProcess objcopy;
    objcopy.start(QStringLiteral("objcopy"), arguments);
    if (!objcopy.waitForFinished(30000) || objcopy.exitCode() != 0) {
        qWarning() << "objcopy failed:" << objcopy.readAllStandardError();
    }
    return program;
}

QByteArray block(const QByteArray& fileVersion, const QByteArray& comments = "2024-05-06 nightly",
                 const QByteArray& translations = "0407 04B0, 0409 04B0") {
    // The block is a header line followed by key=value lines. Translation lists language and
    // codepage pairs. The 040704B0 and 040904B0 tables differ in FileVersion and Comments, so a
    // test can tell which table was read.
    return "StelvaneVersionInfo 1\n\\VarFileInfo\\Translation=" + translations +
           "\n\\StringFileInfo\\040704B0\\FileDescription=Probe"
           "\n\\StringFileInfo\\040704B0\\FileVersion=" +
           fileVersion + "\n\\StringFileInfo\\040704B0\\Comments=" + comments +
           "\n\\StringFileInfo\\040704B0\\LegalCopyright=(c) Probe"
           "\n\\StringFileInfo\\040904B0\\FileVersion=9, 9, 9, 9"
           "\n\\StringFileInfo\\040904B0\\Comments=second-table"
           "\n";
}

}  // namespace

class AboutDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void languageTexts_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("created");
        QTest::addColumn<QString>("country");
        // Only lowercase 'de', 'en' and 'cn' select their own texts. 'jp', an empty code and
        // uppercase 'DE' all get the English ones.
        QTest::newRow("de") << "de" << QString::fromUtf16(u"\u00DCber") << "Version"
                            << "Erstellt"
                            << "Deutschland";
        QTest::newRow("en") << "en"
                            << "About"
                            << "Version"
                            << "Created"
                            << "Germany";
        QTest::newRow("cn") << "cn" << QString::fromUtf16(u"\u5173\u4E8E")
                            << QString::fromUtf16(u"\u7248\u672C")
                            << QString::fromUtf16(u"\u7F16\u8BD1\u4E8E")
                            << QString::fromUtf16(u"\u5FB7\u56FD");
        QTest::newRow("jp") << "jp"
                            << "About"
                            << "Version"
                            << "Created"
                            << "Germany";
        QTest::newRow("empty") << ""
                               << "About"
                               << "Version"
                               << "Created"
                               << "Germany";
        QTest::newRow("DE") << "DE"
                            << "About"
                            << "Version"
                            << "Created"
                            << "Germany";
    }
    void languageTexts() {
        QFETCH(QString, code);
        QFETCH(QString, caption);
        QFETCH(QString, version);
        QFETCH(QString, created);
        QFETCH(QString, country);
        TAboutDialog dialog;
        dialog.languageCode = code.toStdString();
        dialog.show();
        QCOMPARE(dialog.windowTitle(), caption);
        QCOMPARE(dialog.Label2->text(), version);
        QCOMPARE(dialog.Label5->text(), created);
        QCOMPARE(dialog.Label4->text(), country);
        dialog.close();
    }

    // The texts follow languageCode at every show(), not just the first: after a show in cn, the
    // next show in de gives Deutschland. The OK button then hides the dialog.
    void secondShowFollowsTheLanguageChange() {
        TAboutDialog dialog;
        dialog.languageCode = "cn";
        dialog.show();
        dialog.close();
        dialog.languageCode = "de";
        dialog.show();
        QCOMPARE(dialog.Label4->text(), QStringLiteral("Deutschland"));
        dialog.btnOK->click();
        QVERIFY(!dialog.isVisible());
    }

    void backgroundIsTheWindowColour() {
        TAboutDialog dialog;
        dialog.show();
        const QImage picture = dialog.grab().toImage();
        // The pixel at (150, 100) lies inside the 352 x 119 dialog. Base must differ from Button
        // so that the comparison would catch a dialog painted in the button colour.
        QCOMPARE(picture.pixelColor(150, 100), dialog.palette().color(QPalette::Base));
        QVERIFY(dialog.palette().color(QPalette::Base) != dialog.palette().color(QPalette::Button));
        dialog.close();
    }

    // This test program carries its own version block ("2, 1, 0, 7"), built in like the tool's.
    void showsTheBlockOfItsOwnProgramFile() {
        TAboutDialog dialog;
        QCOMPARE(dialog.size(), QSize(352, 119));
        dialog.show();
        // FileVersion '2, 1, 0, 7' becomes the first three numbers joined by dots, then ' / ',
        // then the fourth.
        QCOMPARE(dialog.lblVersion->text(), QStringLiteral("2.1.0 / 7"));
        QCOMPARE(dialog.lblTitle->text(), QStringLiteral("Stelvane test build"));
        // The date must be a bare yyyy-mm-dd, so any text after it in the block is dropped.
        QVERIFY2(QRegularExpression("^\\d{4}-\\d{2}-\\d{2}$").match(dialog.lblDate->text()).hasMatch(),
                 qPrintable(dialog.lblDate->text()));
        QVERIFY(dialog.lblCopyright->text().startsWith(QString::fromUtf16(u"Copyright \u00A9 ")));
        QVERIFY(!dialog.ImageLogo->pixmap().isNull());
        QCOMPARE(dialog.ImageLogo->size(), QSize(149, 29));
        QVERIFY(!dialog.Label1->text().isEmpty() && !dialog.Label3->text().isEmpty());
    }

    void versionTreatment_data() {
        QTest::addColumn<QByteArray>("blockText");
        QTest::addColumn<QString>("head");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QString>("date");
        // The head is the first three numbers joined by dots and the tail is the last; spaces
        // after the commas make no difference. A version without commas gives itself as both head
        // and tail, and with two numbers the head is the first and the tail the second. The date
        // is the Comments text up to the first space, or all of it when there is no space.
        QTest::newRow("comma and space") << block("1, 2, 3, 4") << "1.2.3"
                                         << "4"
                                         << "2024-05-06";
        QTest::newRow("bare commas") << block("1,2,3,4") << "1.2.3"
                                     << "4"
                                     << "2024-05-06";
        QTest::newRow("no dot") << block("7") << "7"
                                << "7"
                                << "2024-05-06";
        QTest::newRow("comments without space") << block("1, 0", "20240506") << "1"
                                                << "0"
                                                << "20240506";
        // The first pair in Translation picks the table. With 0409 04B0 first, every value comes
        // from the 040904B0 table, including the date 'second-table'.
        QTest::newRow("first translation only")
            << block("1, 2, 3, 4", "x y", "0409 04B0, 0407 04B0") << "9.9.9"
            << "9"
            << "second-table";
        // Without a translation list, without a block, or without the header line, every value is
        // empty.
        QTest::newRow("no translation list") << block("1, 2", "x", "") << ""
                                             << ""
                                             << "";
        QTest::newRow("no block") << QByteArray() << ""
                                  << ""
                                  << "";
        QTest::newRow("not a version block") << QByteArray("FileVersion=1, 2\n") << ""
                                             << ""
                                             << "";
    }
    void versionTreatment() {
        QFETCH(QByteArray, blockText);
        QFETCH(QString, head);
        QFETCH(QString, tail);
        QFETCH(QString, date);
        WorkDir dir(false, false);
        const QString program = programWithBlock(dir, "probe", blockText);
        // The results go into the shared AboutVersionInfo, which is read right after the call.
        // Each row calls it afresh, so values from an earlier row must be replaced, by empty ones
        // too.
        TAboutDialog::ReadVersionInfo(program.toStdWString());
        QCOMPARE(QString::fromStdWString(AboutVersionInfo.versionHead), head);
        QCOMPARE(QString::fromStdWString(AboutVersionInfo.versionTail), tail);
        QCOMPARE(QString::fromStdWString(AboutVersionInfo.buildDate), date);
    }

    void unreadableFilesGiveEmptyValues_data() {
        QTest::addColumn<QByteArray>("content");
        // Empty content means no file is written, so the path does not exist.
        QTest::newRow("missing file") << QByteArray();
        QTest::newRow("text file") << QByteArray("not a program\n");
        // Both prefixes are cut from this program's own file, so they begin like a valid program
        // and are then cut short.
        QByteArray truncated = WorkDir::read(QCoreApplication::applicationFilePath()).left(200);
        QTest::newRow("truncated program") << truncated;
        QByteArray badTable = WorkDir::read(QCoreApplication::applicationFilePath()).left(64);
        badTable[0x28] = '\xff';  // section table far beyond the end
        QTest::newRow("section table out of the file") << badTable;
    }
    void unreadableFilesGiveEmptyValues() {
        QFETCH(QByteArray, content);
        WorkDir dir(false, false);
        const QString path = dir.path() + "/program";
        if (!content.isEmpty()) WorkDir::write(path, content);
        // Both the single-string lookup and the full read must give empty strings for each of
        // these files.
        QCOMPARE(TAboutDialog::GetVersionString(path.toStdWString(), L"FileVersion"), std::wstring());
        TAboutDialog::ReadVersionInfo(path.toStdWString());
        QCOMPARE(AboutVersionInfo.description, std::wstring());
        QCOMPARE(AboutVersionInfo.copyright, std::wstring());
    }
};

STELVANE_UI_TEST_MAIN(AboutDialogTest)
#include "AboutDialogTest.moc"
