/*
 * Checks the window's translation loader, TStelvaneForm::LoadTranslation and Translate, which fill
 * and read the shared translations table. Small .po files written into a work folder pin down how
 * the loader parses lines, including the quirks it keeps, what Translate returns for missing and
 * empty entries, and how repeated loads merge. The shipped language files are checked with the
 * gettext tools: msgfmt must accept them, and msgcat's reading of them must match both the
 * window's list of texts and what the loader reads.
 */
#include <QProcess>
#include <QSet>
#include <QTest>
#include <iostream>
#include <sstream>

#include "UiTestSupport.h"
#include "ui/ViewController.h"

namespace {

// Every caption and message text of the window that goes through the translation table.
const QStringList windowMsgids = {"File",
                                  "Help",
                                  "Close",
                                  "About",
                                  "Network Adapter:",
                                  "MAC Addr:",
                                  "Search",
                                  "Device Name",
                                  "Current Value:",
                                  "Set",
                                  "F Address",
                                  "CRC Calculator",
                                  "UID:",
                                  "FW Version:",
                                  "Item Number:",
                                  "Serial Number:",
                                  "Load",
                                  "Method:",
                                  "Update",
                                  "Force",
                                  "Read",
                                  "Save",
                                  "Timestamp",
                                  "Error Number",
                                  "Error",
                                  "Value",
                                  "Reload",
                                  "Application must be run in admin mode!",
                                  "Successful.",
                                  "Error occured. Try again.",
                                  "No connection. Please reconnect.",
                                  "Out of range.",
                                  "Device not connected, try forced mode if device is not found.",
                                  "IP address is not configured correctly.",
                                  "Errorlog missing",
                                  "Errorlog not valid",
                                  "Device not connected.",
                                  "Errorlog could not be saved.",
                                  "Errorlog could not be read.",

                                  "The sensor did not ask for its address. Update stopped.",
                                  "The BOOTP server could not be started. Update stopped.",
                                  "The sensor did not come back after the last image. Update stopped.",
                                  "The rights helper did not carry out the request.",
                                  "The node search stopped on an error."};

// Path of a language file in the source tree's lang folder, so the files checked are the ones that
// ship.
QString shipped(const char* name) {
    return QStringLiteral(STELVANE_SOURCE_DIR "/lang/") + QLatin1String(name);
}

// msgid -> msgstr of a .po file, read with the gettext tools' own rules (msgcat to one line each).
QMap<QString, QString> gettextEntries(const QString& path) {
    // msgcat with --no-wrap puts each string on one line and --no-location drops the reference
    // comments, so a line prefix identifies each entry.
    QProcess process;
    process.start(QStringLiteral("msgcat"),
                  {QStringLiteral("--no-wrap"), QStringLiteral("--no-location"), path});
    // If msgcat cannot run or times out, the output is empty and so is the map, which then fails
    // the set comparison in shippedFilesTranslateEveryText.
    process.waitForFinished(10000);
    QMap<QString, QString> entries;
    QString id;
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split('\n')) {
        // mid(7) drops `msgid "` and chopped(1) the closing quote: `msgid "Save"` gives Save;
        // escapes are kept as written.
        if (line.startsWith(QLatin1String("msgid \""))) id = line.mid(7).chopped(1);
        // An empty id, as for the header entry `msgid ""`, is skipped, so the header's msgstr
        // never enters the map.
        if (line.startsWith(QLatin1String("msgstr \"")) && !id.isEmpty())
            entries[id] = line.mid(8).chopped(1);
    }
    return entries;
}

}  // namespace

class TranslationTest : public QObject {
    Q_OBJECT
  private slots:
    // Loads merge into the shared table, so it is emptied before each case to keep entries from
    // one case out of the next.
    void init() { translations.clear(); }

    // Three outcomes: a stored translation, a stored empty msgstr returned as empty rather than
    // replaced, and an absent msgid returned unchanged.
    void missingMsgidGivesItselfAndEmptyMsgstrGivesEmpty() {
        WorkDir dir;
        WorkDir::write("t.po", "msgid \"Save\"\nmsgstr \"Speichern\"\nmsgid \"Load\"\nmsgstr \"\"\n");
        TStelvaneForm::LoadTranslation("t.po");
        QCOMPARE(TStelvaneForm::Translate("Save"), QStringLiteral("Speichern"));
        QCOMPARE(TStelvaneForm::Translate("Load"), QString());
        QCOMPARE(TStelvaneForm::Translate("Read"), QStringLiteral("Read"));
    }

    // Each row pins down the loader's behaviour as it stands, odd cases included, by the key it
    // stores and that key's value.
    void loaderRules_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("CR LF line ends")
            << QByteArray("msgid \"Set\"\r\nmsgstr \"Setzen\"\r\n") << QByteArray("Set") << "Setzen";
        // Only the opening quote is missing here, yet the stored key is "ave": the S is lost, and
        // the closing quote is gone too.
        QTest::newRow("no opening quote loses the first character")
            << QByteArray("msgid Save\"\nmsgstr \"x\"\n") << QByteArray("ave") << "x";
        QTest::newRow("space after the closing quote stays in the key")
            << QByteArray("msgid \"Save\" \nmsgstr \"x\"\n") << QByteArray("Save ") << "x";
        QTest::newRow("quotes inside are removed")
            << QByteArray("msgid \"a\"b\"\nmsgstr \"c\"d\"\n") << QByteArray("ab") << "cd";
        // A msgstr with no msgid before it is still stored, under the empty key.
        QTest::newRow("msgstr without msgid goes under the empty key")
            << QByteArray("msgstr \"orphan\"\n") << QByteArray("") << "orphan";
        // The header's continuation line is ignored, so the empty key holds an empty value.
        QTest::newRow("header entry stores empty under empty")
            << QByteArray("msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n")
            << QByteArray("") << "";
        QTest::newRow("bare prefix gives an empty key")
            << QByteArray("msgid \nmsgstr \"v\"\n") << QByteArray("") << "v";
        // Only the plain msgstr line is taken: msgctxt, the continuation, msgid_plural and
        // msgstr[0] leave no trace, and "b" goes under Set.
        QTest::newRow("other keywords and continuations are skipped")
            << QByteArray(
                   "msgctxt \"c\"\nmsgid \"Set\"\n\"more\"\nmsgid_plural \"Sets\"\nmsgstr[0] \"a\"\nmsgstr "
                   "\"b\"\n")
            << QByteArray("Set") << "b";
        // The value bytes are read as UTF-8 and must equal the same two characters given as
        // UTF-16.
        QTest::newRow("UTF-8 values") << QByteArray("msgid \"File\"\nmsgstr \"\xE6\x96\x87\xE4\xBB\xB6\"\n")
                                      << QByteArray("File") << QString::fromUtf16(u"\u6587\u4EF6");
    }
    void loaderRules() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, key);
        QFETCH(QString, value);
        WorkDir dir;
        WorkDir::write("t.po", file);
        TStelvaneForm::LoadTranslation("t.po");
        // Checking the key's presence first matters because Translate returns a missing key
        // itself, which could pass the comparison by accident.
        QVERIFY2(translations.count(key.toStdString()) == 1, key.constData());
        QCOMPARE(TStelvaneForm::Translate(key.toStdString()), value);
    }

    void leadingBomCostsTheFirstEntry() {
        WorkDir dir;
        // The three bytes before msgid are the byte order mark of the test's name; the loader does
        // not skip them.
        WorkDir::write("t.po", "\xEF\xBB\xBFmsgid \"Save\"\nmsgstr \"Speichern\"\n");
        TStelvaneForm::LoadTranslation("t.po");
        // The msgid line is not recognised, so the msgstr lands under "".
        QCOMPARE(TStelvaneForm::Translate("Save"), QStringLiteral("Save"));
        QCOMPARE(TStelvaneForm::Translate(""), QStringLiteral("Speichern"));
    }

    // The second load replaces Save and leaves Load from the first, so a load adds to the table
    // rather than replacing it.
    void laterFilesOverwriteAndKeepOthers() {
        WorkDir dir;
        WorkDir::write("a.po", "msgid \"Save\"\nmsgstr \"A\"\nmsgid \"Load\"\nmsgstr \"B\"\n");
        WorkDir::write("b.po", "msgid \"Save\"\nmsgstr \"C\"\n");
        TStelvaneForm::LoadTranslation("a.po");
        TStelvaneForm::LoadTranslation("b.po");
        QCOMPARE(TStelvaneForm::Translate("Save"), QStringLiteral("C"));
        QCOMPARE(TStelvaneForm::Translate("Load"), QStringLiteral("B"));
    }

    void missingFileReportsAndLeavesTheTable() {
        WorkDir dir;
        translations["Save"] = "kept";
        std::ostringstream captured;
        // std::cerr is redirected into a string for the call and restored at once, before any
        // check can stop the case.
        std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
        TStelvaneForm::LoadTranslation("lang/none.po");
        std::cerr.rdbuf(old);
        QCOMPARE(QString::fromStdString(captured.str()),
                 QStringLiteral("Failed to open translation file.\n"));
        // The table keeps its single entry, so a failed open neither clears it nor adds anything.
        QCOMPARE(translations.size(), std::size_t{1});
        QCOMPARE(TStelvaneForm::Translate("Save"), QStringLiteral("kept"));
    }

    void shippedFilesPassMsgfmtCheck_data() {
        QTest::addColumn<QString>("path");
        for (const char* name : {"de_DE.po", "en.po", "cn.po"}) QTest::newRow(name) << shipped(name);
    }
    void shippedFilesPassMsgfmtCheck() {
        QFETCH(QString, path);
        QProcess msgfmt;
        // --check adds msgfmt's stricter checks; the compiled catalogue goes to /dev/null since
        // only the verdict is wanted.
        msgfmt.start(QStringLiteral("msgfmt"),
                     {QStringLiteral("--check"), QStringLiteral("-o"), QStringLiteral("/dev/null"), path});
        // False when msgfmt cannot start or runs past 10 s.
        QVERIFY(msgfmt.waitForFinished(10000));
        QVERIFY2(msgfmt.exitStatus() == QProcess::NormalExit && msgfmt.exitCode() == 0,
                 msgfmt.readAllStandardError().constData());
    }

    // Each shipped file holds every text of the window, translated (English: the text itself), and the
    // program's loader reads the same entries as the gettext tools do.
    void shippedFilesTranslateEveryText_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("english");
        QTest::newRow("de") << shipped("de_DE.po") << false;
        QTest::newRow("en") << shipped("en.po") << true;
        QTest::newRow("cn") << shipped("cn.po") << false;
    }
    // The two readers are cross-checked: the msgcat map gives the expected value, and the loader
    // must return exactly that for every window text.
    void shippedFilesTranslateEveryText() {
        QFETCH(QString, path);
        QFETCH(bool, english);
        const QMap<QString, QString> entries = gettextEntries(path);
        // Set equality means a shipped file has no text the window lacks and lacks none it has;
        // the header is left out by gettextEntries.
        QCOMPARE(QSet<QString>(entries.keyBegin(), entries.keyEnd()),
                 QSet<QString>(windowMsgids.begin(), windowMsgids.end()));
        TStelvaneForm::LoadTranslation(path.toStdString());
        for (const QString& msgid : windowMsgids) {
            const QString text = TStelvaneForm::Translate(msgid.toStdString());
            QCOMPARE(text, entries[msgid]);
            // An empty msgstr would make Translate return an empty caption, so each entry must
            // hold a text.
            QVERIFY2(!text.isEmpty(), qPrintable(msgid));
            // Texts that read the same in German ("UID:") are the only ones left as they are.
            if (english) QCOMPARE(text, msgid);
        }
        if (!english) {
            int same = 0;
            for (const QString& msgid : windowMsgids)
                same += TStelvaneForm::Translate(msgid.toStdString()) == msgid;
            // At most one text may read the same as its msgid in a translated file.
            QVERIFY(same <= 1);
        }
    }
};

STELVANE_UI_TEST_MAIN(TranslationTest)
#include "TranslationTest.moc"
