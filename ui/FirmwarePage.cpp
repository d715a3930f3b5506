// The firmware update page: a KFU package is loaded, one of its update methods chosen, and every image
// of the method handed to the selected sensor (command 17, the BOOTP answer, the TFTP transfer) with
// the update's log in the memo and its progress in the bar.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <thread>
#include <utility>

#include "firmware/BootHandOver.h"
#include "firmware/Bootpd.h"
#include "firmware/FirmwarePackage.h"
#include "firmware/UpdateFirmware.h"
#include "net/NodeProbe.h"
#include "net/Platform.h"
#include "net/SensorIdentity.h"
#include "ui/DropDownComboBox.h"
#include "ui/FormLayout.h"
#include "ui/TextConversion.h"
#include "ui/ViewController.h"

namespace {

constexpr std::uint64_t blockSize = 512;
// Between two probes of a sensor that is on its way back.
constexpr auto probePause = std::chrono::milliseconds(100);

// The DATA blocks an image goes out in: full ones, then one shorter than 512 bytes (possibly empty).
int blockCount(const std::string& imageName) {
    const auto found = std::find_if(firmwareFiles.begin(), firmwareFiles.end(),
                                    [&](const FirmwareFile& file) { return file.name == imageName; });
    const std::uint64_t size = found == firmwareFiles.end() ? 0 : found->size;
    return static_cast<int>(std::min<std::uint64_t>(size / blockSize + 1, std::numeric_limits<int>::max()));
}

// The server's line for a block sent for the first time, "Send packets No.7 = 516B"; its resends end
// in "." instead.
bool isNewBlockLine(const std::string& line) {
    static const std::string prefix = "Send packets No.";
    return line.size() > prefix.size() && line.compare(0, prefix.size(), prefix) == 0 && line.back() == 'B';
}

// Off for the whole update: the controls that LockUiForUpdate leaves on although they could reset the
// page, pick another adapter or node, or change the address the sensor is offered. Each gets its state
// back when the handler ends, by any way.
class UpdateLock {
  public:
    explicit UpdateLock(TStelvaneForm& form) : form(form) {
        form.applyDeviceControls(DeviceControls::Event::updateStarted);
    }
    ~UpdateLock() { form.applyDeviceControls(DeviceControls::Event::updateLockReleased); }
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

  private:
    TStelvaneForm& form;
};

// Runs `body` on a thread of its own while the window goes on painting and handling events, as it
// does while a worker is polled; returns once the body has ended and passes on what it threw.
template <class Body>
void runBeside(TStelvaneForm& form, Body&& body) {
    GUIProgress waiting;
    waiting.running = true;
    std::exception_ptr error;
    std::thread thread([&] {
        try {
            body();
        } catch (...) {
            error = std::current_exception();
        }
        waiting.running = false;
    });
    std::int32_t shown = 0;
    form.PollWorker(waiting, thread, nullptr, shown);
    if (error) std::rethrow_exception(error);
}

// The worker of one image. Its TFTP server sets `running` again when it starts, so stopping it early
// means clearing the flag until the worker has ended. A worker still running when the handler is left
// by an exception is stopped that way and joined.
class ImageWorker {
  public:
    ImageWorker(std::string imageName, bool skipUiCheck, GUIProgress& progress,
                const TftpServerSettings& settings)
        : progress(progress) {
        progress.running = true;
        thread = std::thread([this, imageName = std::move(imageName), skipUiCheck, settings] {
            updateFirmware(imageName, skipUiCheck, &this->progress, settings);
            ended = true;
        });
    }
    ~ImageWorker() {
        if (!thread.joinable()) return;
        stopRunning();
        thread.join();
    }
    ImageWorker(const ImageWorker&) = delete;
    ImageWorker& operator=(const ImageWorker&) = delete;

    void stopRunning() {
        while (!ended) {
            progress.running = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::thread thread;

  private:
    GUIProgress& progress;
    std::atomic<bool> ended{false};
};

// Sends one image: starts its worker, sends command 17, answers the sensor's BOOTP request and shows
// the worker's log and progress until it has ended. False when the update must stop.
bool sendImage(TStelvaneForm& form, const std::string& imageName, bool force, GUIProgress& progress,
               std::int32_t& shown) {
    const FirmwareUpdateSettings& settings = form.firmwareUpdateSettings;
    const std::string targetIp = form.deviceAddressFromDigits();
    // The responder and the server of this image tell each other when the sensor has asked for its
    // image; declared before the worker, so it outlives the worker's thread.
    BootHandOver handOver;
    // Served on the sensor's adapter only, and to the sensor only: the address its BOOTP answer gives it.
    TftpServerSettings serverSettings = settings.tftpServer;
    serverSettings.interfaceAddress = ipv4FromText(serverIpText);
    serverSettings.clientAddress = ipv4FromText(targetIp);
    serverSettings.handOver = &handOver;
    ImageWorker worker(imageName, force, progress, serverSettings);

    Bootpd bootpd;
    bootpd.m_broadcastIp = "255.255.255.255";
    bootpd.m_interfaceIp = serverIpText;
    bootpd.m_targetIp = targetIp;
    bootpd.m_targetMac = toStdString(form.NodeIDCombo->currentText());
    bootpd.m_handOver = &handOver;
    // The sensor may take its time to ask; the window keeps painting meanwhile.
    Bootpd::Result answer = Bootpd::Result::failed;
    runBeside(form, [&] {
        sendCommand17(&progress);
        answer = bootpd.run(settings.bootpWait);
    });

    if (answer != Bootpd::Result::answered) {
        // Without the sensor's request its TFTP server would only sit out its own wait.
        handOver.stopRequested = true;
        if (answer == Bootpd::Result::portInUse) progress.addMessage(portInUseLine(Bootpd::serverPort));
        runBeside(form, [&] { worker.stopRunning(); });
        form.PollWorker(progress, worker.thread, form.FWUpdateOutput, shown);
        // A server that ended before the sensor asked has said why in the memo already.
        if (answer == Bootpd::Result::timedOut)
            form.FWUpdateOutput->appendPlainText(
                TStelvaneForm::Translate("The sensor did not ask for its address. Update stopped."));
        else if (answer == Bootpd::Result::failed)
            form.FWUpdateOutput->appendPlainText(
                TStelvaneForm::Translate("The BOOTP server could not be started. Update stopped."));
        // An image that its worker refused (or could not serve) is only a line of the memo, and the
        // next image goes out; a port that another program holds stops every further image too.
        return answer == Bootpd::Result::stopped && !handOver.serverPortInUse;
    }

    // The bar counts the blocks sent: the block number that the server reports starts again at 1
    // after 65535, and a transfer asked for anew starts again at block 1.
    const int blocks = blockCount(imageName);
    QProgressBar* bar = form.FWUpdateProgressBar;
    int transferBlocks = 0;
    const auto followBlocks = [&](const std::string& line) {
        if (line == "The opcode is RRQ") {
            transferBlocks = 0;
        } else if (isNewBlockLine(line) && transferBlocks < blocks) {
            ++transferBlocks;
            if (transferBlocks > bar->value()) bar->setValue(transferBlocks);
        }
    };
    form.setCursor(Qt::WaitCursor);
    bar->setRange(0, blocks);
    bar->setValue(0);
    form.PollWorker(progress, worker.thread, form.FWUpdateOutput, shown, followBlocks);
    // Port 69 held by another program: the memo has the server's line, and no further image can go.
    return !handOver.serverPortInUse;
}

// After an image the sensor stays in its loader for a while and then restarts; command 17 for the
// next image only reaches it once it answers the probe at its address again.
bool sensorCameBack(TStelvaneForm& form) {
    const std::string device = selectedDeviceIp;
    const std::string local = hostIpText;
    const auto deadline = std::chrono::steady_clock::now() + form.firmwareUpdateSettings.sensorReturnWait;
    bool back = false;
    runBeside(form, [&] {
        for (;;) {
            if (pingNode(device, local, TStelvaneForm::probeTimeoutMs)) {
                back = true;
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(probePause);
        }
    });
    return back;
}

}  // namespace

void TStelvaneForm::buildFWUpdateTab() {
    FWUpdateTab = card(Tabs, "FWUpdateTab");
    FWUpdateOutput = place(new QPlainTextEdit(FWUpdateTab), "FWUpdateOutput", 8, 7, 609, 266);
    FWUpdateOutput->setReadOnly(true);
    FWUpdateProgressBar = place(new QProgressBar(FWUpdateTab), "FWUpdateProgressBar", 8, 279, 609, 17);
    FWUpdateProgressBar->setTextVisible(false);
    FWUpdateProgressBar->setRange(0, 100);
    FWUpdateProgressBar->setValue(0);
    FWLoadBtn = button(FWUpdateTab, "FWLoadBtn", "Open", 8, 300);
    MethodLabel = label(FWUpdateTab, "MethodLabel", "Method:", 87, 304);
    MethodSelectionCombo =
        place(new QComboBox(FWUpdateTab), "MethodSelectionCombo", 144, 301, 289, editHeight);
    FWUpdateBtn = button(FWUpdateTab, "FWUpdateBtn", "Update", 439, 300);
    FWForceCheckbox = new QCheckBox(QStringLiteral("Force"), FWUpdateTab);
    FWForceCheckbox->setObjectName(QStringLiteral("FWForceCheckbox"));
    FWForceCheckbox->move(533, 304);
    FWForceCheckbox->adjustSize();
}

void TStelvaneForm::connectFWUpdateTab() {
    wire(this, FWLoadBtn, &QPushButton::clicked, &TStelvaneForm::FWLoadBtnClick);
    wire(this, MethodSelectionCombo, &QComboBox::activated, &TStelvaneForm::MethodSelectionCombo_OnSelect);
    wire(this, FWUpdateBtn, &QPushButton::clicked, &TStelvaneForm::FWUpdateBtnClick);
}

void TStelvaneForm::FWLoadBtnClick(QObject*) {
    ensureFileDialogs();
    const std::optional<std::string> path = chosenFile(OpenFWUpdate);
    if (!path) return;
    MethodSelectionCombo->clear();
    // The method chosen before belonged to the previous package: "Update" waits for a new choice.
    applyDeviceControls(DeviceControls::Event::packageChosen);
    const std::string refusal = loadFirmwarePackage(*path);
    if (refusal.empty()) {
        applyDeviceControls(DeviceControls::Event::packageLoaded);
        ListUpdateMethods();
    } else {
        ShowMessage(QString::fromLocal8Bit(refusal));
    }
}

void TStelvaneForm::ListUpdateMethods() {
    for (const UpdateMethod& method : updateMethods)
        MethodSelectionCombo->addItem(QString::fromLocal8Bit(method.name));
    // A list box selects its first entry when it gets one; no method counts as chosen until picked.
    MethodSelectionCombo->setCurrentIndex(-1);
}

void TStelvaneForm::MethodSelectionCombo_OnSelect(QObject*) {
    applyDeviceControls(DeviceControls::Event::methodChosen);
}

void TStelvaneForm::FWUpdateBtnClick(QObject*) {
    // A failed probe resets the row, which would empty the node list under a running search or read.
    if (deviceControls.busy()) return;
    // "Update" can be on while no method is selected (a package loaded after a choice).
    const int methodIndex = MethodSelectionCombo->currentIndex();
    if (methodIndex < 0 || methodIndex >= static_cast<int>(updateMethods.size())) return;

    FWUpdateOutput->clear();
    LockUiForUpdate();
    const UpdateLock lock(*this);

    GUIProgress progress;
    progress.running = true;
    std::int32_t shown = 0;

    const bool force = FWForceCheckbox->isChecked();
    if (!force) {
        if (!pingNode(selectedDeviceIp, hostIpText, probeTimeoutMs)) {
            ShowMessage(Translate("Device not connected, try forced mode if device is not found."));
            ResetDeviceUi();
        } else {
            const UpdateMethod method = updateMethods[static_cast<std::size_t>(methodIndex)];
            for (std::size_t image = 0; image < method.lines.size(); ++image) {
                if (serverIpText.empty()) {
                    ShowMessage(Translate("IP address is not configured correctly."));
                    return;
                }
                if (image > 0 && !sensorCameBack(*this)) {
                    FWUpdateOutput->appendPlainText(
                        Translate("The sensor did not come back after the last image. Update stopped."));
                    break;
                }
                if (!sendImage(*this, method.lines[image], force, progress, shown)) break;
            }
        }
    }

    unsetCursor();
    applyDeviceControls(DeviceControls::Event::updateEnded);
    ResetDeviceUi();
}
