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
#include <optional>
#include <thread>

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
#include "ui/WindowWait.h"

namespace {

// Between two probes of a sensor that is on its way back.
constexpr auto probePause = std::chrono::milliseconds(100);

// One image's hand-over, on a thread that the page polls: the update thread (check, TFTP server,
// "DONE") and, for an image that goes to the sensor, beside it the BOOTP side: command 17 once the
// BOOTP and TFTP ports are both held, then the answer to the sensor's request. The update's `running`
// flag is this class's alone: set while the thread runs. Leaving early, by any way, asks the image's
// server to stop (the responder follows it) and joins.
class ImageHandOver {
  public:
    ImageHandOver(TStelvaneForm& form, const std::string& imageName, bool force, bool served,
                  GUIProgress& progress)
        : progress(progress) {
        const FirmwareUpdateSettings& settings = form.firmwareUpdateSettings;
        const std::string targetIp = form.deviceAddressFromDigits();
        // Served on the sensor's adapter only, and to the sensor only: the address its BOOTP answer
        // gives it.
        TftpServerSettings serverSettings = settings.tftpServer;
        serverSettings.interfaceAddress = ipv4FromText(serverIpText);
        serverSettings.clientAddress = ipv4FromText(targetIp);
        serverSettings.handOver = &handOver;
        bootpd.m_broadcastIp = "255.255.255.255";
        bootpd.m_interfaceIp = serverIpText;
        bootpd.m_targetIp = targetIp;
        bootpd.m_targetMac = toStdString(form.NodeIDCombo->currentText());
        bootpd.m_handOver = &handOver;

        progress.running = true;
        thread = std::thread([this, imageName, force, served, serverSettings, wait = settings.bootpWait] {
            std::thread update([&] { updateFirmware(imageName, force, &this->progress, serverSettings); });
            // A refused image is only its memo lines: the sensor is not sent into its loader for it.
            if (served) answer = answerSensor(wait);
            update.join();
            this->progress.running = false;
        });
    }
    ~ImageHandOver() {
        if (!thread.joinable()) return;
        handOver.stopRequested = true;
        thread.join();
    }
    ImageHandOver(const ImageHandOver&) = delete;
    ImageHandOver& operator=(const ImageHandOver&) = delete;

    std::thread thread;
    BootHandOver handOver;
    // Read once `thread` has been joined.
    std::optional<Bootpd::Result> answer;  // none: the image did not go to the sensor
    bool commandSent = false;              // the sensor was sent into its loader

  private:
    Bootpd::Result answerSensor(std::chrono::milliseconds wait) {
        const Bootpd::Result result = bootpd.run(wait, [&] {
            progress.addMessage(addressRequestWaitLine(wait));
            commandSent = true;
            sendCommand17(&progress);
        });
        if (result == Bootpd::Result::portInUse) progress.addMessage(portInUseLine(Bootpd::serverPort));
        // Without the sensor's request its TFTP server would only sit out its own wait.
        if (result != Bootpd::Result::answered) handOver.stopRequested = true;
        return result;
    }

    GUIProgress& progress;
    Bootpd bootpd;
};

// Sends one image: its hand-over runs while the memo shows every line as it is logged and the bar
// follows the blocks sent of the image's block count. False when the update must stop; `sensorAway`
// tells whether the sensor went into its loader.
bool sendImage(TStelvaneForm& form, WindowWait& wait, const std::string& imageName, bool force, bool served,
               GUIProgress& progress, std::int32_t& shown, bool& sensorAway) {
    QProgressBar* bar = form.FWUpdateProgressBar;
    ImageHandOver image(form, imageName, force, served, progress);
    // Until the sensor has its address the bar keeps the last image's end; then the image's block count
    // and none sent are set at once, so that no position is ever shown against another image's count.
    // The position counts the blocks of the transfer under way, which starts again at 1 when the sensor
    // asks anew: the bar keeps the furthest one.
    bool barIsThisImages = false;
    const auto followBlocks = [&](const std::string&) {
        if (!barIsThisImages) {
            if (!image.handOver.addressAnswered) return;
            const std::int32_t blocks = progress.max();
            if (blocks <= 0) return;
            bar->reset();
            bar->setRange(0, blocks);
            bar->setValue(0);
            barIsThisImages = true;
        }
        const std::int32_t sent = progress.position();
        if (sent > bar->value()) bar->setValue(sent);
    };
    form.PollWorker(wait, progress, image.thread, form.FWUpdateOutput, shown, followBlocks);
    sensorAway = image.commandSent;

    if (!image.answer) return true;  // refused or passed over: the next image goes on
    switch (*image.answer) {
        case Bootpd::Result::answered:
        case Bootpd::Result::stopped:
            // A port that another program holds stops every further image; the memo has its line. A
            // server that ended before the sensor asked for another reason has said why.
            return !image.handOver.serverPortInUse;
        case Bootpd::Result::timedOut:
            form.FWUpdateOutput->appendPlainText(
                TStelvaneForm::Translate("The sensor did not ask for its address. Update stopped."));
            return false;
        case Bootpd::Result::failed:
            form.FWUpdateOutput->appendPlainText(
                TStelvaneForm::Translate("The BOOTP server could not be started. Update stopped."));
            return false;
        case Bootpd::Result::portInUse:
            return false;
    }
    return false;
}

// After an image the sensor stays in its loader for a while and then restarts; command 17 for the
// next image only reaches it once it answers the probe at its address again.
bool sensorCameBack(TStelvaneForm& form, WindowWait& wait) {
    const std::string device = selectedDeviceIp;
    const std::string local = hostIpText;
    const auto deadline = std::chrono::steady_clock::now() + form.firmwareUpdateSettings.sensorReturnWait;
    return wait.beside([&] {
        for (;;) {
            if (pingNode(device, local, TStelvaneForm::probeTimeoutMs)) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(probePause);
        }
    });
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
    // No method counts as chosen until picked.
    for (const UpdateMethod& method : updateMethods)
        addEntryUnchosen(MethodSelectionCombo, QString::fromLocal8Bit(method.name));
}

void TStelvaneForm::MethodSelectionCombo_OnSelect(QObject*) {
    applyDeviceControls(DeviceControls::Event::methodChosen);
}

void TStelvaneForm::FWUpdateBtnClick(QObject*) {
    // "Update" can be on while no method is selected (a package loaded after a choice).
    const int methodIndex = MethodSelectionCombo->currentIndex();
    if (methodIndex < 0 || methodIndex >= static_cast<int>(updateMethods.size())) return;

    FWUpdateOutput->clear();
    FWUpdateProgressBar->reset();  // no image's blocks until the first image starts
    LockUiForUpdate();
    // Off for the whole update: the controls that LockUiForUpdate leaves on although they could reset
    // the page, pick another adapter or node, or change the address the sensor is offered. Each gets its
    // state back when the handler ends, by any way.
    const ControlHold lock(*this, DeviceControls::Event::updateStarted,
                           DeviceControls::Event::updateLockReleased);
    // The busy cursor for the whole update; the controls stay as the lock leaves them, and their events
    // go on meanwhile. Ended before a message box.
    std::optional<WindowWait> wait(std::in_place, *this, WaitInput::passed);

    GUIProgress progress;
    std::int32_t shown = 0;
    // Only what the helper refuses for this update (the BOOTP and TFTP ports) is shown at its end.
    takeRightsHelperRefusal();

    const bool force = FWForceCheckbox->isChecked();
    if (!force) {
        const std::string device = selectedDeviceIp;
        const std::string local = hostIpText;
        if (!wait->beside([&] { return pingNode(device, local, probeTimeoutMs); })) {
            wait.reset();
            ShowMessage(Translate("Device not connected, try forced mode if device is not found."));
            ResetDeviceUi();
        } else {
            const UpdateMethod method = updateMethods[static_cast<std::size_t>(methodIndex)];
            bool sensorAway = false;  // an earlier image sent it into its loader
            for (const std::string& imageName : method.lines) {
                if (serverIpText.empty()) {
                    wait.reset();
                    ShowMessage(Translate("IP address is not configured correctly."));
                    return;
                }
                // Checked before anything goes to the sensor: command 17 only for an image it takes.
                const bool served = checkImage(imageName, force).served;
                if (served && sensorAway) {
                    if (!sensorCameBack(*this, *wait)) {
                        FWUpdateOutput->appendPlainText(
                            Translate("The sensor did not come back after the last image. Update stopped."));
                        break;
                    }
                    sensorAway = false;
                }
                bool sentAway = false;
                const bool goOn =
                    sendImage(*this, *wait, imageName, force, served, progress, shown, sentAway);
                sensorAway = sensorAway || sentAway;
                if (!goOn) break;
            }
        }
    }

    wait.reset();
    applyDeviceControls(DeviceControls::Event::updateEnded);
    ResetDeviceUi();
    ShowRightsHelperRefusal();
}
