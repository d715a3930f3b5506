// The bottom row of the main window, its controls and their wiring: adapter choice, node search, node
// choice with address assignment and identity read.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "net/AdapterTable.h"
#include "net/Addresses.h"
#include "net/ArpCache.h"
#include "net/NodeSearch.h"
#include "net/Platform.h"
#include "net/SensorIdentity.h"
#include "ui/DropDownComboBox.h"
#include "ui/FormLayout.h"
#include "ui/StelvaneApplication.h"
#include "ui/TextConversion.h"
#include "ui/UserRights.h"
#include "ui/ViewController.h"
#include "ui/WindowWait.h"

namespace {

using namespace std::chrono_literals;

// A sniffer whose socket is not receiving within this bound has failed its set-up or is starved; the
// search datagram goes out anyway, as it did before the sniffer could report.
constexpr auto snifferReadyBound = 3s;
constexpr auto assignmentPause = 500ms;

// One octet of the device address as the conversion reads it: base 10, low 8 bits. A text that is no
// number throws the conversion's error, which the handler does not catch.
std::uint32_t octetOf(const QLineEdit* digit) {
    return static_cast<std::uint32_t>(std::stoi(toStdString(digit->text()), nullptr, 10)) & 0xFFu;
}

}  // namespace

void TStelvaneForm::buildNodeRow(QWidget* client) {
    NetworkAdapterLabel = label(client, "NetworkAdapterLabel", "Network adapter:", 8, 355);
    NetworkAdapterCombo =
        place(new DropDownComboBox(client), "NetworkAdapterCombo", 109, 352, 176, editHeight);
    IPDigit1 = edit(client, "IPDigit1", 318, 352, 33);
    IPDigit2 = edit(client, "IPDigit2", 357, 352, 33);
    IPDigit3 = edit(client, "IPDigit3", 396, 352, 33);
    IPDigit4 = edit(client, "IPDigit4", 435, 352, 33);
    for (QLineEdit* digit : {IPDigit1, IPDigit2, IPDigit3, IPDigit4}) digitsOnly(digit);
    for (QLineEdit* digit : {IPDigit1, IPDigit2, IPDigit3}) digit->setReadOnly(true);
    NodeIdLabel = label(client, "NodeIdLabel", "MAC Addr:", 481, 355);
    NodeIDCombo = place(new DropDownComboBox(client), "NodeIDCombo", 546, 352, 135, editHeight);
    SearchNodesBtn = button(client, "SearchNodesBtn", "Search", 687, 351, 47, 25);
}

void TStelvaneForm::connectNodeRow() {
    wire(this, NetworkAdapterCombo, &DropDownComboBox::dropDown,
         &TStelvaneForm::NetworkAdapterCombo_OnDropdown);
    wire(this, NetworkAdapterCombo, &QComboBox::activated, &TStelvaneForm::NetworkAdapterCombo_OnSelect);
    wire(this, NodeIDCombo, &DropDownComboBox::dropDown, &TStelvaneForm::NodeIDCombo_OnDropdown);
    wire(this, NodeIDCombo, &DropDownComboBox::closeUp, &TStelvaneForm::NodeIDCombo_OnCloseUp);
    wire(this, NodeIDCombo, &QComboBox::activated, &TStelvaneForm::NodeIDCombo_OnSelect);
    wire(this, SearchNodesBtn, &QPushButton::clicked, &TStelvaneForm::SearchNodesBtnClick);
}

std::string TStelvaneForm::deviceAddressFromDigits() const {
    return toStdString(IPDigit1->text()) + "." + toStdString(IPDigit2->text()) + "." +
           toStdString(IPDigit3->text()) + "." + toStdString(IPDigit4->text());
}

void TStelvaneForm::NetworkAdapterCombo_OnDropdown(QObject*) {
    ResetDeviceUi();
    // The box shows the adapter in use (the address row and the status bar are its) as long as the fresh
    // list still holds it; otherwise none is chosen until one is picked.
    const QString inUse =
        NetworkAdapterCombo->currentIndex() >= 0 ? NetworkAdapterCombo->currentText() : QString();
    NetworkAdapterCombo->clear();
    for (const std::string& description : adapterDescriptions())
        addEntryUnchosen(NetworkAdapterCombo, QString::fromLocal8Bit(description));
    NetworkAdapterCombo->setCurrentIndex(inUse.isEmpty() ? -1 : NetworkAdapterCombo->findText(inUse));
    if (NetworkAdapterCombo->currentIndex() < 0)
        applyDeviceControls(DeviceControls::Event::adapterListOpened);
}

void TStelvaneForm::NetworkAdapterCombo_OnSelect(QObject*) {
    applyDeviceControls(DeviceControls::Event::adapterChosen);
    hostIp = adapterIpByDescription(toStdString(NetworkAdapterCombo->currentText()));
    hostIpText = ipToString(hostIp);
    IPDigit1->setText(QString::number(hostIp & 0xFFu));
    IPDigit2->setText(QString::number((hostIp >> 8) & 0xFFu));
    IPDigit3->setText(QString::number((hostIp >> 16) & 0xFFu));
    IPDigit4->setText(QString::number(((hostIp >> 24) & 0xFFu) + 1));
    StatusPanel->setText(QStringLiteral("IP Address: ") + QString::fromLocal8Bit(hostIpText));
}

void TStelvaneForm::SearchNodesBtnClick(QObject*) {
    if (NetworkAdapterCombo->currentIndex() < 0) return;
    ResetDeviceUi();
    if (!isUserAdmin()) {
        // Below it, as below a refusal, why the rights helper is missing, when it did not start.
        const std::string why = rightsHelperStartFailure();
        ShowMessage(Translate("Application must be run in admin mode!") +
                    (why.empty() ? QString() : QStringLiteral("\n") + QString::fromStdString(why)));
        close();
        return;
    }
    // The search lasts until the node box is opened, so input goes on meanwhile; a close of the window
    // waits until the search has ended. Ended before a message box.
    std::optional<WindowWait> wait(std::in_place, *this, WaitInput::passed, WaitCursor::unchanged);
    // Only what the helper refuses for this search is shown.
    takeRightsHelperRefusal();
    serverIpText = ipToString(hostIp);
    deleteArpEntry(serverIpText);
    applyDeviceControls(DeviceControls::Event::searchStarted);
    if (!availableNodes) {
        availableNodes = std::make_unique<NodeList>();
        DebugOutput->appendPlainText(QStringLiteral("availablenodes new"));
    } else {
        availableNodes->clear();
        DebugOutput->appendPlainText(QStringLiteral("availablenodes clear"));
    }
    DebugOutput->appendPlainText(QStringLiteral("started demobtn1"));
    if (snifferProgress) {
        snifferProgress.reset();
        DebugOutput->appendPlainText(QStringLiteral("snifferprogress deleted and Nulled"));
    }
    snifferProgress = std::make_unique<GUIProgress>();
    snifferProgress->running = true;
    GUIProgress& progress = *snifferProgress;
    NodeList& nodes = *availableNodes;
    std::promise<bool> receiving;
    std::future<bool> ready = receiving.get_future();
    // What the sniffer throws ends it: its `running` is cleared so that the poll loop ends, and the
    // exception is handed to this handler once the sniffer has been joined.
    std::exception_ptr snifferFailure;
    std::thread sniffer(
        [&, sniff = nodeSniffer, adapterNumber = std::to_string(NetworkAdapterCombo->currentIndex() + 1)] {
            try {
                sniff(adapterNumber, &progress, &nodes, &receiving);
            } catch (...) {
                snifferFailure = std::current_exception();
                progress.running = false;
            }
        });
    DebugOutput->appendPlainText(QStringLiteral("snifferthread started"));
    // Another adapter chosen mid-search would leave this search's nodes under the wrong addresses.
    applyDeviceControls(DeviceControls::Event::snifferStarted);

    // The sniffer ends only when told as the node box tells it; a failure in the loop tells it the same
    // way, so that it can be joined and the window goes on.
    const auto stopSearch = [&progress, wake = ipToString(hostIp)] {
        progress.running = false;
        sendUdpTestMessage(wake);
    };
    std::exception_ptr failure;
    try {
        // The nodes answer within milliseconds: a datagram sent before the sniffer receives loses them.
        wait->until([&] { return ready.wait_for(0s) == std::future_status::ready || !progress.running; },
                    snifferReadyBound);
        // A sniffer that could not start finds nothing: the technician learns why now, not when the node
        // box opens empty.
        if (ready.wait_for(0s) == std::future_status::ready && !ready.get()) ShowRightsHelperRefusal();
        sendSearchBroadcast(adapterIpByDescription(toStdString(NetworkAdapterCombo->currentText())));

        std::size_t listed = 0;
        std::int32_t shown = 0;
        PollWorker(
            *wait, progress, sniffer, nullptr, shown,
            [&](const std::string& message) {
                DebugOutput->appendPlainText(QString::fromLocal8Bit(message));
                DebugOutput->appendPlainText(QStringLiteral("idx++"));
                if (message == "found node") {
                    // Listed greyed: a node is chosen once the search has ended, never in the middle of it.
                    addEntryUnchosen(NodeIDCombo, QString::fromLocal8Bit(nodes.at(listed).text), false);
                    ++listed;
                }
            },
            stopSearch);
        failure = snifferFailure;
    } catch (...) {
        failure = std::current_exception();
        if (sniffer.joinable()) {
            stopSearch();
            sniffer.join();
        }
    }
    wait.reset();

    DebugOutput->appendPlainText(QStringLiteral("snifferThread stopped"));
    enableEntries(NodeIDCombo, true);
    applyDeviceControls(DeviceControls::Event::searchEnded);
    ShowRightsHelperRefusal();
    if (failure)
        ShowMessage(Translate("The node search stopped on an error.") + QLatin1Char('\n') +
                    StelvaneApplication::describeException(failure));
}

void TStelvaneForm::NodeIDCombo_OnDropdown(QObject*) {
    if (snifferProgress) snifferProgress->running = false;
    // The sniffer sees datagrams to the host's own address: this one ends its receive at once.
    sendUdpTestMessage(ipToString(hostIp));
}

void TStelvaneForm::NodeIDCombo_OnSelect(QObject*) {
    bool identityRead = false;
    {
        // The pause and the read paint the window with input held back: nothing typed meanwhile can
        // change the address the read goes to, and a close waits until the read is over.
        WindowWait wait(*this, WaitInput::heldBack);
        if (!availableNodes || availableNodes->empty()) return;
        DebugOutput->appendPlainText(QStringLiteral("onselect: wir sind im if"));
        DebugOutput->appendPlainText(QStringLiteral("onselect: nach for"));
        const std::uint32_t newIp =
            octetOf(IPDigit1) | octetOf(IPDigit2) << 8 | octetOf(IPDigit3) << 16 | octetOf(IPDigit4) << 24;
        const MacAddress node = availableNodes->at(static_cast<std::size_t>(NodeIDCombo->currentIndex()));

        // Until the read is over nothing else may talk to a sensor, nor change the address it goes to.
        ControlHold hold(*this, DeviceControls::Event::sensorWorkStarted,
                         DeviceControls::Event::sensorWorkEnded);

        sendAssignIpBroadcast(newIp, node.bytes.data(), hostIp);
        DebugOutput->appendPlainText(QStringLiteral("onselect: nach setsensorip"));
        wait.pause(assignmentPause);
        selectedDeviceIp = deviceAddressFromDigits();

        GUIProgress progress;
        progress.running = true;
        std::thread reader([&progress, &identityRead, address = selectedDeviceIp] {
            identityRead = getSensorInfo(address, &progress);
        });
        std::int32_t shown = 0;
        PollWorker(wait, progress, reader, DebugOutput, shown);
    }

    if (!identityRead) {
        // No value of another sensor may stay on the card while this one could not be read.
        ResetDeviceUi();
        ShowMessage(Translate("No connection. Please reconnect."));
        return;
    }
    ShowSensorInfo();
    EnableDeviceUi();
}

void TStelvaneForm::NodeIDCombo_OnCloseUp(QObject*) {}

void TStelvaneForm::ListFoundNodes(NodeList* nodes, std::atomic<bool>* running) {
    std::size_t listed = 0;
    WindowWait(*this, WaitInput::passed, WaitCursor::unchanged, 1ms)
        .until([&] { return !running->load() && nodes->size() <= listed; }, std::nullopt,
               [&] {
                   for (; listed < nodes->size(); ++listed) {
                       const QString text = QString::fromLocal8Bit(nodes->at(listed).text);
                       NodeIDCombo->addItem(text);
                       DebugOutput->appendPlainText(text);
                   }
               });
}
