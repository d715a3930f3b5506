// The firmware page against the simulated sensor across the test bed: a package written by the
// package writer is loaded through the open dialog, a method chosen and "Update" clicked; the sensor's
// loader asks for its address and fetches each image by TFTP.
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "UiTestSupport.h"
#include "firmware/BootHandOver.h"
#include "firmware/FirmwarePackage.h"
#include "net/SensorIdentity.h"
#include "net/platform/UdpSocket.h"
#include "tests/e2e/ImageTransfer.h"
#include "tests/e2e/NetnsBed.h"
#include "tests/firmware/TestImage.h"
#include "ui/DropDownComboBox.h"
#include "ui/ViewController.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string sensorMac = "02:5E:10:AB:CD:EF";  // as the node list spells it
const std::string sensorUid = "0x8a1b2c3d";         // sensorsim's default

struct Image {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string uid = sensorUid;  // the sensors the image is for
};

// A scrambled package written by the package writer: the images and one method "all" that sends them
// in order.
std::string writePackage(const QString& folder, const std::vector<Image>& images) {
    FirmwarePackage writer;
    if (!writer.create()) return {};
    UpdateMethod all{"all", {}};
    for (const Image& image : images) {
        if (!writer.addFile(testImage(image.name, image.bytes, image.uid))) return {};
        all.lines.push_back(image.name);
    }
    if (!writer.addMethod(UpdateMethod{"nothing", {}}) || !writer.addMethod(all)) return {};
    if (!writer.saveArchive("update.kfu", folder.toStdString(), true)) return {};
    return folder.toStdString() + "/update.kfu";
}

// How long the page waits for the sensor's address request in these tests.
constexpr auto bootpWait = 20s;

// The memo of one image that goes through: the server's and the worker's lines, with the page's line
// for its wait for the sensor's address request once the server listens.
std::vector<std::string> expectedPageLog(std::size_t size) {
    std::vector<std::string> lines = expectedServerLog(size);
    const auto listening = std::find(lines.begin(), lines.end(), "Listening to port 69");
    lines.insert(listening + 1, addressRequestWaitLine(bootpWait));
    return lines;
}

std::vector<std::string> memoLines(QPlainTextEdit* memo) {
    std::vector<std::string> lines;
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next())
        lines.push_back(block.text().toStdString());
    if (lines.size() == 1 && lines.front().empty()) lines.clear();
    return lines;
}

// Where two logs part, for a failure message.
std::string firstDifference(const std::vector<std::string>& actual,
                            const std::vector<std::string>& expected) {
    std::size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    const auto at = [i](const std::vector<std::string>& lines) {
        return i < lines.size() ? "\"" + lines[i] + "\"" : std::string("(end)");
    };
    return "line " + std::to_string(i) + " of " + std::to_string(actual.size()) + ": " + at(actual) +
           ", expected " + at(expected) + " of " + std::to_string(expected.size());
}

#define VERIFY_LOG(actual, expected)                                                                 \
    do {                                                                                             \
        const std::vector<std::string> actualLines = (actual);                                       \
        const std::vector<std::string> expectedLines = (expected);                                   \
        QVERIFY2(actualLines == expectedLines, firstDifference(actualLines, expectedLines).c_str()); \
    } while (false)

// Takes the text of the next message box and closes it. The dialog a box follows may still count as
// the modal window for a moment after it was accepted, so only a message box is taken.
void onNextMessageBox(QString* text, bool* seen) {
    *seen = false;
    auto* timer = new QTimer(qApp);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, text, seen, started] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            *seen = true;
            *text = box->text();
            box->close();
        } else if (started->elapsed() > 10000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// Every value the bar takes, to see that it never runs backwards.
struct BarRecorder {
    explicit BarRecorder(QProgressBar* bar) {
        QObject::connect(bar, &QProgressBar::valueChanged, bar,
                         [this](int value) { values.push_back(value); });
    }
    bool monotonic() const { return std::is_sorted(values.begin(), values.end()); }
    std::vector<int> values;
};

// Every (position, maximum) pair the bar shows, at each paint and each change of its value; a position
// below 0 shows no progress at all and is left out.
class BarPairs : public QObject {
  public:
    explicit BarPairs(QProgressBar* bar) : bar(bar) {
        bar->installEventFilter(this);
        QObject::connect(bar, &QProgressBar::valueChanged, this, [this] { note(); });
    }
    // The pairs in runs of one maximum each: the maximum and the positions shown against it, in order.
    std::vector<std::pair<int, std::vector<int>>> runs() const {
        std::vector<std::pair<int, std::vector<int>>> result;
        for (const auto& [position, maximum] : pairs) {
            if (result.empty() || result.back().first != maximum) result.push_back({maximum, {}});
            result.back().second.push_back(position);
        }
        return result;
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) note();
        return false;
    }

  private:
    void note() {
        if (bar->value() >= 0) pairs.emplace_back(bar->value(), bar->maximum());
    }
    QProgressBar* bar;
    std::vector<std::pair<int, int>> pairs;
};

// Counts timer ticks while a handler runs: ticks only come while the window handles its events.
struct TickCounter {
    TickCounter() {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start(50);
    }
    QTimer timer;
    int ticks = 0;
};

}  // namespace

class FirmwarePageTest : public QObject {
    Q_OBJECT
  private:
    std::unique_ptr<netns::NetnsBed> bed;
    std::unique_ptr<WorkDir> dir;
    std::unique_ptr<TStelvaneForm> form;
    std::string imagePath;

    netns::ChildProcess startSensor(std::vector<std::string> args) {
        std::vector<std::string> all{"--mac", sensorMac};
        if (!imagePath.empty()) all.insert(all.end(), {"--image-path", imagePath});
        all.insert(all.end(), args.begin(), args.end());
        return bed->startSensorSim(all);
    }

    // What the node row leaves behind once the sensor was picked and its identity read.
    void selectSensor() {
        hostIpText = bed->hostIp;
        serverIpText = bed->hostIp;
        selectedDeviceIp = bed->sensorIp;
        sensorIp = bed->sensorIp;
        sensorInfo = SensorInfo{};
        sensorInfo.uid = sensorUid;
        const QStringList octets = QString::fromStdString(bed->sensorIp).split(QLatin1Char('.'));
        QLineEdit* digits[] = {form->IPDigit1, form->IPDigit2, form->IPDigit3, form->IPDigit4};
        for (int i = 0; i < 4; ++i) digits[i]->setText(octets.value(i));
        form->NodeIDCombo->clear();
        form->NodeIDCombo->addItem(QString::fromStdString(sensorMac));
        form->NodeIDCombo->setCurrentIndex(0);
        form->NodeIDCombo->setEnabled(true);
    }

    // "Open" with the package chosen in the open dialog; `boxText` takes the text of a message box
    // that follows.
    void loadPackage(const std::string& path, QString* boxText = nullptr) {
        bool dialogSeen = false;
        bool boxSeen = false;
        onNextModal(
            [&](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                QVERIFY(dialog);
                // Typed into the name field: selectFile keeps the dialog's earlier choice in the folder.
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                QVERIFY(name);
                name->setText(QString::fromStdString(path));
                static_cast<QDialog*>(dialog)->accept();  // the file dialog's own accept checks the file
                if (boxText) onNextMessageBox(boxText, &boxSeen);
            },
            &dialogSeen);
        form->FWLoadBtn->click();
        QVERIFY(dialogSeen);
        if (boxText) QVERIFY(boxSeen);
    }

    void chooseMethod(const QString& name) {
        const int index = form->MethodSelectionCombo->findText(name);
        QVERIFY(index >= 0);
        form->MethodSelectionCombo->setCurrentIndex(index);
        emit form->MethodSelectionCombo->activated(index);
        QVERIFY(form->FWUpdateBtn->isEnabled());
    }

    // The sensor started with `simArgs` and picked, the translations of `poFile` (when given) loaded,
    // and a package of `images` loaded with its method "all" chosen.
    void prepareUpdate(netns::ChildProcess& sim, const std::vector<Image>& images,
                       const std::vector<std::string>& simArgs, const char* poFile = nullptr) {
        const std::string package = writePackage(dir->path(), images);
        QVERIFY(!package.empty());
        sim = startSensor(simArgs);
        selectSensor();
        if (poFile) TStelvaneForm::LoadTranslation(poFile);
        loadPackage(package);
        chooseMethod(QStringLiteral("all"));
    }

    // The controls as an update leaves them: method box on, "Update" off, the device forgotten.
    void verifyEndState() {
        QVERIFY(form->MethodSelectionCombo->isEnabled());
        QVERIFY(!form->FWUpdateBtn->isEnabled());
        QVERIFY(form->FWLoadBtn->isEnabled());
        QVERIFY(form->TabTreeView->isEnabled());
        QVERIFY(form->NetworkAdapterCombo->isEnabled());
        QVERIFY(form->IPDigit4->isEnabled());
        QCOMPARE(form->NodeIDCombo->count(), 0);
        QVERIFY(selectedDeviceIp.empty());
        QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
    }

  private slots:
    void initTestCase() {
        bed = std::make_unique<netns::NetnsBed>();
        // The window's thread and every worker it starts live in the host namespace.
        bed->enterHost();
    }
    void cleanupTestCase() { bed.reset(); }

    void init() {
        dir = std::make_unique<WorkDir>();
        imagePath = dir->path().toStdString() + "/received.bin";
        translations.clear();
        currentLanguage.clear();
        form = std::make_unique<TStelvaneForm>();
        StelvaneForm = form.get();
        form->firmwareUpdateSettings.bootpWait = bootpWait;
        form->firmwareUpdateSettings.sensorReturnWait = 20s;
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->Tabs->setCurrentWidget(form->FWUpdateTab);
    }
    void cleanup() {
        StelvaneForm = nullptr;
        form.reset();
        dir.reset();
    }

    void anImageReachesTheSensorWithItsLogInOrder() {
        // Some thousand blocks: the bar, which reads the blocks sent at each pass of the poll, moves
        // several times before the transfer ends.
        const std::size_t size = (1u << 20) + 300;
        const auto image = makeImage(size, 1);
        netns::ChildProcess sim;
        prepareUpdate(sim, {{"app.bin", image}}, {});
        if (QTest::currentTestFailed()) return;

        // While the update runs nothing may replace the package or pick another adapter or node.
        bool lockedMeanwhile = true;
        int looks = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            ++looks;
            for (QWidget* control :
                 {static_cast<QWidget*>(form->FWLoadBtn), static_cast<QWidget*>(form->TabTreeView),
                  static_cast<QWidget*>(form->NetworkAdapterCombo), static_cast<QWidget*>(form->NodeIDCombo),
                  static_cast<QWidget*>(form->SearchNodesBtn),
                  static_cast<QWidget*>(form->MethodSelectionCombo)})
                if (control->isEnabled()) lockedMeanwhile = false;
        });
        watch.start(20);
        BarRecorder bar(form->FWUpdateProgressBar);
        form->FWUpdateBtn->click();
        watch.stop();

        QVERIFY(looks > 0);
        QVERIFY(lockedMeanwhile);
        QVERIFY(sim.waitForLine("sensorsim: image stored, " + std::to_string(size) + " bytes", 10s));
        QVERIFY(readFile(imagePath) == image);
        VERIFY_LOG(withoutResends(memoLines(form->FWUpdateOutput)), expectedPageLog(image.size()));
        const int blocks = static_cast<int>(size / 512 + 1);
        QCOMPARE(form->FWUpdateProgressBar->maximum(), blocks);
        QCOMPARE(form->FWUpdateProgressBar->value(), blocks);
        QVERIFY(bar.values.size() > 2);
        QVERIFY(bar.monotonic());
        verifyEndState();
    }

    // Each image in turn, while the sensor takes its time to come back; the bar shows each image's
    // blocks against that image's block count only, from none to all.
    void threeImagesGoOutEachWithABarOfItsOwn() {
        const std::vector<Image> images{{"boot.bin", makeImage(3000, 2)},
                                        {"app.bin", makeImage(7000, 3)},
                                        {"data.bin", makeImage(1100, 4)}};
        // The sensor answers neither the probe nor command 17 until 1.5 s after each image.
        netns::ChildProcess sim;
        prepareUpdate(sim, images, {"--loader-return-ms", "1500"});
        if (QTest::currentTestFailed()) return;
        const BarPairs bar(form->FWUpdateProgressBar);
        form->FWUpdateBtn->click();

        const auto runs = bar.runs();
        QCOMPARE(runs.size(), images.size());
        for (std::size_t i = 0; i < images.size(); ++i) {
            const int blocks = static_cast<int>(images[i].bytes.size() / 512 + 1);
            const std::vector<int>& positions = runs[i].second;
            QCOMPARE(runs[i].first, blocks);
            QCOMPARE(positions.front(), 0);
            QVERIFY(std::is_sorted(positions.begin(), positions.end()));
            QCOMPARE(positions.back(), blocks);
        }

        for (const Image& image : images)
            QVERIFY(sim.waitForLine(
                "sensorsim: image stored, " + std::to_string(image.bytes.size()) + " bytes", 10s));
        sim.stop();
        std::vector<std::string> stored;
        for (const std::string& line : sim.outputLines()) {
            QVERIFY(line != "sensorsim: command 17 ignored: restarting");
            if (line.rfind("sensorsim: image stored", 0) == 0) stored.push_back(line);
        }
        QCOMPARE(stored.size(), std::size_t{3});
        QVERIFY(readFile(imagePath) == images.back().bytes);

        std::vector<std::string> expected;
        for (const Image& image : images) {
            const auto log = expectedPageLog(image.bytes.size());
            expected.insert(expected.end(), log.begin(), log.end());
        }
        VERIFY_LOG(withoutResends(memoLines(form->FWUpdateOutput)), expected);
        QCOMPARE(form->FWUpdateProgressBar->maximum(), 1100 / 512 + 1);
        verifyEndState();
    }

    void aSensorThatDoesNotComeBackGetsNoFurtherImage() {
        const std::vector<Image> images{{"boot.bin", makeImage(2000, 9)}, {"app.bin", makeImage(3000, 10)}};
        netns::ChildProcess sim;
        prepareUpdate(sim, images, {"--loader-return-ms", "600000"}, "lang/cn.po");
        if (QTest::currentTestFailed()) return;
        form->firmwareUpdateSettings.sensorReturnWait = 2s;

        TickCounter ticks;
        form->FWUpdateBtn->click();

        QVERIFY(sim.waitForLine("sensorsim: image stored, 2000 bytes", 10s));
        auto expected = expectedPageLog(2000);
        expected.push_back(
            TStelvaneForm::Translate("The sensor did not come back after the last image. Update stopped.")
                .toStdString());
        QVERIFY(expected.back().rfind("传感器", 0) == 0);
        VERIFY_LOG(withoutResends(memoLines(form->FWUpdateOutput)), expected);
        // The probes ran beside the window: over 40 ticks in the two seconds and more when nothing blocks
        // it, at most one when something does.
        QVERIFY2(ticks.ticks >= 4, qPrintable(QString::number(ticks.ticks)));
        sim.stop();
        for (const std::string& line : sim.outputLines()) {
            QVERIFY(line != "sensorsim: image stored, 3000 bytes");
            QVERIFY(line != "sensorsim: command 17 ignored: restarting");
        }
        verifyEndState();
    }

    // A refused image is only its memo lines: the sensor, which takes no command 17 while it is on its
    // way back from its loader, is not sent into its loader for it, and the next image goes out.
    void anImageTheSensorCannotTakeIsSkippedAndTheNextGoesOut() {
        const std::vector<Image> images{{"boot.bin", makeImage(3000, 13)},
                                        {"other.bin", makeImage(1500, 14), "0x11111111"},
                                        {"app.bin", makeImage(4000, 15)}};
        // Each image the loader stores is kept in a file of its own.
        imagePath = dir->path().toStdString() + "/received-%n.bin";
        netns::ChildProcess sim;
        prepareUpdate(sim, images, {"--loader-return-ms", "1500"});
        if (QTest::currentTestFailed()) return;
        form->FWUpdateBtn->click();

        QVERIFY(sim.waitForLine("sensorsim: image stored, 4000 bytes", 10s));
        sim.stopAndReadAll();
        const std::string received = dir->path().toStdString() + "/received-";
        QVERIFY(readFile(received + "1.bin") == images[0].bytes);
        QVERIFY(readFile(received + "2.bin") == images[2].bytes);
        QVERIFY(!QFile::exists(QString::fromStdString(received + "3.bin")));
        const std::vector<std::string>& simLines = sim.outputLines();
        QCOMPARE(std::count(simLines.begin(), simLines.end(), std::string("sensorsim: loader started")), 2);
        QCOMPARE(std::count(simLines.begin(), simLines.end(),
                            std::string("sensorsim: command 17 ignored: restarting")),
                 0);

        std::vector<std::string> expected = expectedPageLog(3000);
        for (const char* line : {"fw file doesn't support connected sensor. ErrorCode 0x554944", "DONE"})
            expected.push_back(line);
        const auto last = expectedPageLog(4000);
        expected.insert(expected.end(), last.begin(), last.end());
        VERIFY_LOG(withoutResends(memoLines(form->FWUpdateOutput)), expected);
        verifyEndState();
    }

    // While the page waits for the sensor's address request, the memo already shows what the server
    // and the page have logged, the page's wait among it.
    void theMemoShowsEachLineWhileTheSensorIsAwaited() {
        netns::ChildProcess sim;
        prepareUpdate(sim, {{"app.bin", makeImage(1000, 16)}}, {"--loader-fault", "no-bootp"});
        if (QTest::currentTestFailed()) return;
        form->firmwareUpdateSettings.bootpWait = 3s;

        const std::string waitLine = addressRequestWaitLine(3s);
        std::vector<std::string> whileWaiting;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const std::vector<std::string> lines = memoLines(form->FWUpdateOutput);
            if (whileWaiting.empty() && std::find(lines.begin(), lines.end(), waitLine) != lines.end())
                whileWaiting = lines;
        });
        watch.start(20);
        form->FWUpdateBtn->click();
        watch.stop();

        const std::vector<std::string> expected{"=TFTP Protocol - Server Side=", "",
                                                "=============================", "Winsock is started",
                                                "Listening to port 69",          waitLine};
        VERIFY_LOG(whileWaiting, expected);
        const std::vector<std::string> lines = memoLines(form->FWUpdateOutput);
        QCOMPARE(QString::fromStdString(lines.back()),
                 TStelvaneForm::Translate("The sensor did not ask for its address. Update stopped."));
    }

    void aTakenPortStopsTheUpdateWithOneMemoLine_data() {
        QTest::addColumn<int>("port");
        QTest::newRow("BOOTP") << 67;
        QTest::newRow("TFTP") << 69;
    }
    void aTakenPortStopsTheUpdateWithOneMemoLine() {
        QFETCH(int, port);
        netns::ChildProcess sim;
        prepareUpdate(sim, {{"boot.bin", makeImage(2000, 11)}, {"app.bin", makeImage(3000, 12)}}, {});
        if (QTest::currentTestFailed()) return;
        // Another program holds the port on every adapter of the host side.
        UdpSocket holder;
        QVERIFY(holder.valid());
        QVERIFY(holder.bind(UdpEndpoint{0, static_cast<std::uint16_t>(port)}));

        form->FWUpdateBtn->click();

        // Neither the BOOTP wait nor the TFTP server's wait for a request is sat out: the taken port
        // ends the update before either begins, so neither wait's end is reported.
        const std::vector<std::string> lines = memoLines(form->FWUpdateOutput);
        QVERIFY(std::find(lines.begin(), lines.end(),
                          TStelvaneForm::Translate("The sensor did not ask for its address. Update stopped.")
                              .toStdString()) == lines.end());
        const auto mentionsPort = [](const std::string& line) {
            return line.find("in use") != std::string::npos;
        };
        QCOMPARE(std::count_if(lines.begin(), lines.end(), mentionsPort), 1);
        QVERIFY(std::find(lines.begin(), lines.end(), portInUseLine(static_cast<std::uint16_t>(port))) !=
                lines.end());
        // The first image's worker ended, and no second image was started.
        QCOMPARE(std::count(lines.begin(), lines.end(), std::string("DONE")), 1);
        QCOMPARE(QString::fromStdString(lines.back()), QStringLiteral("DONE"));
        verifyEndState();
        // Neither port held, the sensor is not even sent into its loader.
        sim.stopAndReadAll();
        for (const std::string& line : sim.outputLines()) {
            QVERIFY(line.rfind("sensorsim: image stored", 0) != 0);
            QVERIFY(line != "sensorsim: loader started");
        }
    }

    void aLargeImagesLogKeepsUpWithTheWire() {
        const std::size_t size = 32u << 20;
        const auto image = makeImage(size, 5);
        // Kept in memory only, so that the sensor's line comes right at the transfer's end.
        imagePath.clear();
        netns::ChildProcess sim;
        prepareUpdate(sim, {{"big.bin", image}}, {});
        if (QTest::currentTestFailed()) return;

        // The sensor's line that it stored the image marks the transfer's end.
        Clock::time_point storedAt{};
        bool stored = false;
        std::thread reader([&] {
            stored = sim.waitForLine("sensorsim: image stored, " + std::to_string(size) + " bytes", 120s);
            storedAt = Clock::now();
        });
        // The first moment the memo shows the transfer's end.
        Clock::time_point shownAt{};
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (shownAt == Clock::time_point{} &&
                form->FWUpdateOutput->document()->lastBlock().text() == QLatin1String("DONE"))
                shownAt = Clock::now();
        });
        watch.start(10);
        BarRecorder bar(form->FWUpdateProgressBar);
        form->FWUpdateBtn->click();
        watch.stop();
        // The last lines may come in the handler's last pass, after which no timer runs inside it.
        if (shownAt == Clock::time_point{}) shownAt = Clock::now();
        reader.join();

        QVERIFY(stored);
        const auto lag = std::chrono::duration_cast<std::chrono::milliseconds>(shownAt - storedAt);
        qInfo("memo complete %lld ms after the sensor stored the image", static_cast<long long>(lag.count()));
        // Quiet, the memo shows the end within a few tens of milliseconds; a memo that took one of the
        // 65537 block lines per 5 ms pass trailed the wire by minutes. The bound leaves a loaded machine
        // room.
        QVERIFY(lag < 10s);
        VERIFY_LOG(withoutResends(memoLines(form->FWUpdateOutput)), expectedPageLog(size));
        const int blocks = static_cast<int>(size / 512 + 1);
        QCOMPARE(form->FWUpdateProgressBar->maximum(), blocks);
        QCOMPARE(form->FWUpdateProgressBar->value(), blocks);
        QVERIFY(bar.monotonic());
        QVERIFY(bar.values.back() > 65535);
    }

    void aFailedProbeShowsItsMessageAndSendsNothing() {
        netns::ChildProcess sim;
        prepareUpdate(sim, {{"app.bin", makeImage(1000, 6)}}, {"--probe-reply", "none"}, "lang/de_DE.po");
        if (QTest::currentTestFailed()) return;

        QString boxText;
        bool seen = false;
        onNextMessageBox(&boxText, &seen);
        form->FWUpdateBtn->click();
        QVERIFY(seen);
        QCOMPARE(boxText,
                 TStelvaneForm::Translate("Device not connected, try forced mode if device is not found."));
        QVERIFY(boxText.startsWith(QStringLiteral("Gerät nicht verbunden")));
        QVERIFY(form->FWUpdateOutput->toPlainText().isEmpty());
        verifyEndState();
        sim.stopAndReadAll();
        for (const std::string& line : sim.outputLines()) QVERIFY(line != "sensorsim: loader started");
    }

    void aRefusedPackageShowsTheLoadersTextAndLeavesNoMethodChosen() {
        const std::string package = writePackage(dir->path(), {{"app.bin", makeImage(1000, 7)}});
        QVERIFY(!package.empty());
        selectSensor();
        loadPackage(package);
        // The methods are listed, none chosen yet.
        QCOMPARE(form->MethodSelectionCombo->count(), 2);
        QCOMPARE(form->MethodSelectionCombo->currentIndex(), -1);
        QVERIFY(!form->FWUpdateBtn->isEnabled());
        chooseMethod(QStringLiteral("all"));

        const std::string damaged = dir->path().toStdString() + "/damaged.kfu";
        std::ofstream(damaged, std::ios::binary) << "no zip archive at all";
        QString boxText;
        loadPackage(damaged, &boxText);
        QCOMPARE(boxText, QStringLiteral("KFU file is out of date."));
        QCOMPARE(form->MethodSelectionCombo->count(), 0);
        QVERIFY(form->MethodSelectionCombo->isEnabled());
        QVERIFY(!form->FWUpdateBtn->isEnabled());

        // With no method selected an update does nothing at all.
        form->FWUpdateOutput->setPlainText(QStringLiteral("earlier log"));
        form->FWUpdateBtnClick(form->FWUpdateBtn);
        QCOMPARE(form->FWUpdateOutput->toPlainText(), QStringLiteral("earlier log"));
        QVERIFY(form->FWLoadBtn->isEnabled());
        QVERIFY(form->NodeIDCombo->isEnabled());
    }

    void aLoaderThatNeverAsksEndsWithinTheBoundWhileTheWindowPaints() {
        netns::ChildProcess sim;
        prepareUpdate(sim, {{"app.bin", makeImage(1000, 8)}}, {"--loader-fault", "no-bootp"},
                      "lang/de_DE.po");
        if (QTest::currentTestFailed()) return;
        form->firmwareUpdateSettings.bootpWait = 3s;

        TickCounter ticks;
        const auto started = Clock::now();
        form->FWUpdateBtn->click();
        const auto took = Clock::now() - started;

        // The TFTP server would wait 90 s for a read request; it stops with the BOOTP wait instead, as
        // its line below says.
        QVERIFY(took >= 3s);
        // 60 at 50 ms when nothing blocks the window, at most one when something does.
        QVERIFY2(ticks.ticks >= 6, qPrintable(QString::number(ticks.ticks)));
        const std::vector<std::string> lines = memoLines(form->FWUpdateOutput);
        QVERIFY(!lines.empty());
        QCOMPARE(QString::fromStdString(lines.back()),
                 TStelvaneForm::Translate("The sensor did not ask for its address. Update stopped."));
        QVERIFY(lines.back().rfind("Der Sensor hat nicht", 0) == 0);
        QVERIFY(std::find(lines.begin(), lines.end(), "server stopped") != lines.end());
        QVERIFY(std::find(lines.begin(), lines.end(), "DONE") != lines.end());
        verifyEndState();
    }
};

STELVANE_UI_TEST_MAIN(FirmwarePageTest)
#include "FirmwarePageTest.moc"
