/*
 * Tests that triggering the Manual menu action passes the right manual PDF to the desktop opener:
 * the current language's manual first, English after a missing file or a failed open, and nothing
 * when neither can be opened. Form builds the main window with the globals it expects,
 * programFolder writes placeholder manuals under doc/, and RecordingOpener puts a shell-script
 * xdg-open alone on PATH that logs each argument. Each test sets appDirectory and currentLanguage
 * after Form, creates the opener, triggers Manual1, then compares the logged paths. A last test
 * also checks the built PDFs' text with pdftotext.
 */
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "UiTestSupport.h"
#include "ui/AboutForm.h"
#include "ui/ViewController.h"

namespace {

// %1 takes the language code, so "DE" gives a name ending in "_DE.pdf".
const QString manualName = QStringLiteral("Operating Manual KORVA Stelvane_%1.pdf");

// A stand-in for the desktop's opener, alone on PATH: it appends its argument to a record file and ends
// with status 4 (xdg-open's "action failed") when the argument contains `failWhen`.
class RecordingOpener {
  public:
    // Absent writes no script, so PATH holds an empty folder; NeverEnds logs, then sleeps.
    enum Kind { Records, Absent, NeverEnds };

    RecordingOpener(const QString& folder, Kind kind, const QString& failWhen = QString())
        : record(folder + QStringLiteral("/opened.txt")), previousPath(qgetenv("PATH")) {
        const QString bin = folder + QStringLiteral("/bin");
        QDir().mkpath(bin);
        if (kind != Absent) {
            // printf '%s\n' writes the argument verbatim, even when it contains a percent sign.
            QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.toUtf8() + "'\n";
            // exec replaces the shell, so the failWhen test and exit below are never reached; the
            // argument is already logged.
            if (kind == NeverEnds) script += "exec /bin/sleep 60\n";
            if (!failWhen.isEmpty())
                script += "case \"$1\" in *'" + failWhen.toUtf8() + "'*) exit 4 ;; esac\n";
            script += "exit 0\n";
            QFile file(bin + QStringLiteral("/xdg-open"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(script);
            file.close();
            // The owner-execute bit lets the kernel run the file through its #! line.
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Nothing but the stand-in on PATH: the machine's own opener is never reached from a test.
        qputenv("PATH", QFile::encodeName(bin));
    }
    // Copying is deleted so that only one object restores the PATH saved at construction.
    ~RecordingOpener() { qputenv("PATH", previousPath); }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    QStringList opened() const {
        QFile file(record);
        // A missing log means the script never ran, as with Absent or when no manual existed.
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

  private:
    QString record;
    QByteArray previousPath;
};

// Form clears translations and currentLanguage, so the language a test wants must be set after
// constructing it.
struct Form {
    std::unique_ptr<TStelvaneForm> window;
    Form() {
        translations.clear();
        currentLanguage.clear();
        window = std::make_unique<TStelvaneForm>();
        StelvaneForm = window.get();
        AboutDialog = new TAboutDialog(window.get());
    }
    // The globals are nulled in the body, before the window member is destroyed.
    ~Form() {
        StelvaneForm = nullptr;
        AboutDialog = nullptr;
    }
    TStelvaneForm* operator->() const { return window.get(); }
};

// The program's folder with the manuals of the given codes in doc/.
QString programFolder(const WorkDir& work, const QStringList& codes) {
    const QString folder = work.path() + QStringLiteral("/program");
    QDir().mkpath(folder + QStringLiteral("/doc"));
    for (const QString& code : codes)
        WorkDir::write(folder + QStringLiteral("/doc/") + manualName.arg(code), "%PDF-1.4\n");
    return folder;
}

// Built from the same pattern as programFolder, so expected paths equal the ones handed to the
// opener.
QString manualIn(const QString& folder, const QString& code) {
    return folder + QStringLiteral("/doc/") + manualName.arg(code);
}

}  // namespace

class ManualMenuTest : public QObject {
    Q_OBJECT

  private slots:
    void manualOfTheCurrentLanguageOrEnglish_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<int>("opener");
        QTest::addColumn<QString>("failWhen");
        QTest::addColumn<QStringList>("expectedOpened");
        const QStringList all{"EN", "DE", "CN"};
        // The opener kind is stored as an int and cast back to Kind when the opener is built.
        const int records = RecordingOpener::Records;
        QTest::newRow("German opens") << "de" << all << records << "" << QStringList{"DE"};
        QTest::newRow("Chinese opens") << "cn" << all << records << "" << QStringList{"CN"};
        QTest::newRow("English opens") << "en" << all << records << "" << QStringList{"EN"};
        QTest::newRow("German missing gives English")
            << "de" << QStringList{"EN", "CN"} << records << "" << QStringList{"EN"};
        // Exit 4 on the German file makes the menu go on to English, so both are logged in that
        // order.
        QTest::newRow("opener fails on German gives English")
            << "de" << all << records << "_DE" << QStringList{"DE", "EN"};
        QTest::newRow("Japanese has no manual") << "jp" << all << records << "" << QStringList{"EN"};
        QTest::newRow("no language in force") << "" << all << records << "" << QStringList{"EN"};
        // Neither DE nor EN exists, so no opener runs and the log stays absent.
        QTest::newRow("English missing too opens nothing")
            << "de" << QStringList{"CN"} << records << "" << QStringList{};
        QTest::newRow("opener fails on every file")
            << "cn" << all << records << ".pdf" << QStringList{"CN", "EN"};
        // With no xdg-open on PATH nothing can be logged, whatever manuals exist.
        QTest::newRow("no opener installed")
            << "de" << all << int(RecordingOpener::Absent) << "" << QStringList{};
    }

    void manualOfTheCurrentLanguageOrEnglish() {
        QFETCH(QString, language);
        QFETCH(QStringList, present);
        QFETCH(int, opener);
        QFETCH(QString, failWhen);
        QFETCH(QStringList, expectedOpened);
        WorkDir work;
        Form form;
        const QString folder = programFolder(work, present);
        appDirectory = folder.toStdWString();
        currentLanguage = language.toStdString();
        // Created last, because from here on PATH holds only the script's folder.
        RecordingOpener recording(work.path(), RecordingOpener::Kind(opener), failWhen);

        form->Manual1->trigger();

        QStringList expected;
        for (const QString& code : expectedOpened) expected << manualIn(folder, code);
        QCOMPARE(recording.opened(), expected);
    }

    // An opener that starts the viewer itself and waits for it is showing the file: the click ends
    // within its bound without falling back, and the window kept painting meanwhile.
    void openerThatKeepsRunningCountsAsOpenedWithinTheBound() {
        WorkDir work;
        Form form;
        const QString folder = programFolder(work, {"EN", "DE"});
        appDirectory = folder.toStdWString();
        currentLanguage = "de";
        RecordingOpener recording(work.path(), RecordingOpener::NeverEnds);
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        // Ticks every 50 ms; more than ten means the event loop ran for over half a second during
        // the trigger.
        timer.start(50);
        QElapsedTimer clock;
        clock.start();

        form->Manual1->trigger();

        // The script sleeps 60 s, so finishing under 30 s shows the trigger stopped waiting.
        QVERIFY2(clock.elapsed() < 30000, "the wait for the opener has no bound");
        QVERIFY(ticks > 10);
        // Only DE is logged: a still-running opener is not treated as a failure needing English.
        QCOMPARE(recording.opened(), QStringList{manualIn(folder, "DE")});
    }

    // The build writes the manuals beside the program; each opens in its language and carries its own
    // language's text (German umlauts and Chinese characters included) as text, not as empty boxes.
    void builtManualsOpenInTheirLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("phrases");
        QTest::newRow("English") << "en"
                                 << "EN" << QStringList{"Operating Manual KORVA Stelvane", "CAP_NET_RAW"};
        QTest::newRow("German") << "de"
                                << "DE"
                                << QStringList{"Bedienungsanleitung", "Gerätename",
                                               "Außerhalb des gültigen Bereichs."};
        QTest::newRow("Chinese") << "cn"
                                 << "CN" << QStringList{"操作手册", "设备名称", "超出范围。"};
    }

    void builtManualsOpenInTheirLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, code);
        QFETCH(QStringList, phrases);
        // STELVANE_BINARY_DIR points at the build output, where the real manuals are written.
        const QString folder = QStringLiteral(STELVANE_BINARY_DIR "/ui");
        const QString manual = manualIn(folder, code);
        QVERIFY2(QFile::exists(manual), qPrintable(manual));

        // pdftotext must run before the RecordingOpener below narrows PATH, or it could not be
        // found.
        QProcess text;
        text.start(QStringLiteral("pdftotext"),
                   {QStringLiteral("-enc"), QStringLiteral("UTF-8"), manual, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(30000));
        QCOMPARE(text.exitCode(), 0);
        // Line breaks of the layout fall anywhere; compare without white space.
        QString content = QString::fromUtf8(text.readAllStandardOutput());
        content.remove(QRegularExpression(QStringLiteral("\\s")));
        // Each phrase is taken by value so its white space can be stripped to match content.
        for (QString phrase : phrases) {
            phrase.remove(QRegularExpression(QStringLiteral("\\s")));
            QVERIFY2(content.contains(phrase), qPrintable(phrase));
        }

        WorkDir work;
        Form form;
        appDirectory = folder.toStdWString();
        currentLanguage = language.toStdString();
        // Records mode with no failWhen logs the argument and exits 0, so only the built manual
        // should appear.
        RecordingOpener recording(work.path(), RecordingOpener::Records);
        form->Manual1->trigger();
        QCOMPARE(recording.opened(), QStringList{manual});
    }
};

STELVANE_UI_TEST_MAIN(ManualMenuTest)
#include "ManualMenuTest.moc"
