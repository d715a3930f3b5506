// The identity card ("Basic"): the selected sensor's identity, its device name and F-address written
// anew, and the CRC calculator.
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "net/NodeProbe.h"
#include "net/SensorIdentity.h"
#include "ui/Crc.h"
#include "ui/FormLayout.h"
#include "ui/TextConversion.h"
#include "ui/ViewController.h"

namespace {

// The F-address range that ChangeFAddressBtnClick enforces; FAddressInput_OnKeyUp clamps only the
// upper end.
constexpr std::uint32_t lowestFAddress = 1;
constexpr std::uint32_t highestFAddress = 65534;

// Only lowercase ASCII letters, digits and the hyphen; an uppercase 'A' fails the test.
bool isNameCharacter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'; }

// The only character outside the name set that DeviceNameInputChange keeps.
constexpr char16_t backspace = 8;

// A probe and a write take up to about a second; they run off the UI thread so that the window keeps
// painting, while input waits in the queue as it would for a blocked window. Errors reach the caller.
template <class Operation>
auto whilePainting(Operation operation) {
    // launch::async forces a new thread, so the operation never runs deferred on the UI thread.
    auto result = std::async(std::launch::async, std::move(operation));
    // Polls every 5 ms. Timers and paints are processed, but keys and clicks stay queued until the
    // operation ends.
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // get() rethrows whatever the operation threw, so the error surfaces on the UI thread.
    return result.get();
}

// Texts from the sensor are shown as they are, never read as markup.
void showPlain(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->adjustSize();
}

// What either "Set" does once its value is checked: probe the sensor (no answer: the device controls go
// back to the state without a device), write, and on success take the field's text as the current value.
template <class Write>
void probeAndWrite(TStelvaneForm& form, Write write, QLabel* current, QLineEdit* input,
                   DeviceControls::Event emptied) {
    // A scoped hold, so it is destroyed on each of the three returns below.
    const TStelvaneForm::ControlHold hold(form, DeviceControls::Event::sensorWorkStarted,
                                          DeviceControls::Event::sensorWorkEnded);
    // Copied before the wait, so the worker thread reads values that were fixed when the click was
    // handled.
    const std::string device = selectedDeviceIp;
    const std::string local = hostIpText;
    if (!whilePainting([&] { return pingNode(device, local, TStelvaneForm::probeTimeoutMs); })) {
        form.ShowMessage(TStelvaneForm::Translate("No connection. Please reconnect."));
        // A sensor that does not answer leaves nothing selected; the write is not attempted.
        form.ResetDeviceUi();
        return;
    }
    // A failed write keeps the field's text and the device controls as they were, so the user can
    // retry.
    if (!whilePainting(std::move(write))) {
        form.ShowMessage(TStelvaneForm::Translate("Error occured. Try again."));
        return;
    }
    form.ShowMessage(TStelvaneForm::Translate("Successful."));
    // The label shows what was typed, not a value read back from the sensor.
    showPlain(current, input->text());
    input->setText(QString());
    // The field was just cleared, so the controls get the same event that an emptied field gives.
    form.applyDeviceControls(emptied);
}

}  // namespace

void TStelvaneForm::buildBasicTab() {
    BasicTab = card(Tabs, "BasicTab");

    DeviceNameGroupBox =
        place(new QGroupBox(QStringLiteral("Device Name"), BasicTab), "DeviceNameGroupBox", 8, 8, 300, 106);
    DeviceNameCurrentValueLabel =
        label(DeviceNameGroupBox, "DeviceNameCurrentValueLabel", "Current Value:", 10, 26);
    CurrentNodeIdLabel = label(DeviceNameGroupBox, "CurrentNodeIdLabel", "n/a", 110, 26);
    DeviceNameInput = edit(DeviceNameGroupBox, "DeviceNameInput", 10, 60, 196);
    // Caps the name at 240 characters; the filters below restrict which characters are allowed.
    DeviceNameInput->setMaxLength(240);
    ChangeDeviceNameBtn = button(DeviceNameGroupBox, "ChangeDeviceNameBtn", "Set", 214, 59);

    FAddressGroupBox =
        place(new QGroupBox(QStringLiteral("F-Address"), BasicTab), "FAddressGroupBox", 314, 8, 300, 106);
    FAddressCurrentValueLabel =
        label(FAddressGroupBox, "FAddressCurrentValueLabel", "Current Value:", 10, 26);
    CurrentFAddressLabel = label(FAddressGroupBox, "CurrentFAddressLabel", "n/a", 110, 26);
    FAddressInput = edit(FAddressGroupBox, "FAddressInput", 10, 60, 196);
    // Five digits are enough for 65534. Larger values are clamped on key release.
    FAddressInput->setMaxLength(5);
    digitsOnly(FAddressInput);
    FAddressInput->setToolTip(QStringLiteral("1 - 65534"));
    ChangeFAddressBtn = button(FAddressGroupBox, "ChangeFAddressBtn", "Set", 214, 59);

    CRCCalculatorGroupBox = place(new QGroupBox(QStringLiteral("CRC Calculator"), BasicTab),
                                  "CRCCalculatorGroupBox", 316, 120, 300, 106);
    CRCValueDropdown =
        place(new QComboBox(CRCCalculatorGroupBox), "CRCValueDropdown", 7, 28, 286, editHeight);
    CRCValueDropdown->addItems({QStringLiteral("Float"), QStringLiteral("DINT"),
                                QStringLiteral("DINT rounded to one decimal place"),
                                QStringLiteral("DINT rounded to two decimal places"),
                                QStringLiteral("DINT rounded to three decimal places")});
    // Nothing is chosen at start, so the output stays empty until the user picks an entry.
    CRCValueDropdown->setCurrentIndex(-1);
    CRCValueOutput = edit(CRCCalculatorGroupBox, "CRCValueOutput", 7, 64, 286);
    // Shows computed results only.
    CRCValueOutput->setReadOnly(true);
    digitsOnly(CRCValueOutput);

    UIDLabel = label(BasicTab, "UIDLabel", "UID:", 8, 168);
    FWVersionLabel = label(BasicTab, "FWVersionLabel", "FW Version:", 8, 197);
    ItemNumberLabel = label(BasicTab, "ItemNumberLabel", "Item number:", 8, 227);
    SerialNumberLabel = label(BasicTab, "SerialNumberLabel", "Serial number:", 8, 261);
    UIDInput = edit(BasicTab, "UIDInput", 96, 165, 121);
    FWVersionInput = edit(BasicTab, "FWVersionInput", 96, 194, 121);
    ItemNumberInput = edit(BasicTab, "ItemNumberInput", 96, 224, 121);
    SerialNumberInput = edit(BasicTab, "SerialNumberInput", 96, 258, 121);
    // The identity fields are filled only by ShowSensorInfo. Being disabled, they cannot be
    // focused or edited.
    for (QLineEdit* field : {UIDInput, FWVersionInput, ItemNumberInput, SerialNumberInput}) {
        field->setReadOnly(true);
        field->setEnabled(false);
    }
}

void TStelvaneForm::connectBasicTab() {
    wire(this, DeviceNameInput, &QLineEdit::textChanged, &TStelvaneForm::DeviceNameInputChange);
    wire(this, ChangeDeviceNameBtn, &QPushButton::clicked, &TStelvaneForm::ChangeDeviceNameBtnClick);
    wire(this, ChangeFAddressBtn, &QPushButton::clicked, &TStelvaneForm::ChangeFAddressBtnClick);
    // activated fires only on a user's choice, not when the index is set in code.
    wire(this, CRCValueDropdown, &QComboBox::activated, &TStelvaneForm::CRCValueDropdownSelect);
    // Routes the key events of both inputs to eventFilter below.
    DeviceNameInput->installEventFilter(this);
    FAddressInput->installEventFilter(this);
}

bool TStelvaneForm::eventFilter(QObject* watched, QEvent* event) {
    // Unlike wire, this path does not check whether the field is enabled.
    if (event->type() == QEvent::KeyRelease) {
        if (watched == DeviceNameInput) {
            StelvaneApplication::runHandler([&] { DeviceNameInput_OnKeyUp(DeviceNameInput); });
        } else if (watched == FAddressInput) {
            StelvaneApplication::runHandler([&] { FAddressInput_OnKeyUp(FAddressInput); });
        }
    } else if (event->type() == QEvent::KeyPress && watched == DeviceNameInput) {
        const QString typed = static_cast<QKeyEvent*>(event)->text();
        // Only single-unit texts are inspected. Longer texts, such as composed input, are inserted
        // and then filtered by DeviceNameInputChange.
        if (typed.size() == 1) {
            // Passed by reference, so the handler can set it to 0.
            char16_t key = typed.at(0).unicode();
            StelvaneApplication::runHandler([&] { DeviceNameInputKeyPress(DeviceNameInput, key); });
            // Consuming the press keeps QLineEdit from inserting the character.
            if (key == 0) return true;  // the handler dropped the character
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TStelvaneForm::ShowSensorInfo() {
    // Reads one copy, so all six fields come from the same snapshot.
    const SensorInfo info = sensorInfoCopy();
    UIDInput->setText(QString::fromLocal8Bit(info.uid));
    FWVersionInput->setText(QString::fromLocal8Bit(info.fwVersion));
    SerialNumberInput->setText(QString::fromLocal8Bit(info.serialNumber));
    ItemNumberInput->setText(QString::fromLocal8Bit(info.itemNumber));
    // The device name and the F-address are sensor texts and go to labels as plain text.
    showPlain(CurrentNodeIdLabel, QString::fromLocal8Bit(info.deviceName));
    showPlain(CurrentFAddressLabel, QString::number(info.fAddress));
}

void TStelvaneForm::DeviceNameInputKeyPress(QObject*, char16_t& key) {
    // Control characters are no typed text: Ctrl+V, Tab and Return must keep their meaning.
    if (key < 0x20 || key == 0x7F) return;
    // For example, 'A' becomes 0 and eventFilter swallows the key press.
    if (!isNameCharacter(key)) key = 0;
}

// Catches text that arrives without a key press, such as pasted text. Pasting "Ab-1" leaves "b-1".
void TStelvaneForm::DeviceNameInputChange(QObject*) {
    const QString text = DeviceNameInput->text();
    QString kept;
    for (QChar c : text)
        if (isNameCharacter(c.unicode()) || c.unicode() == backspace) kept += c;
    // setText emits textChanged again, but on that second pass kept equals text, so the recursion
    // stops.
    if (kept != text) DeviceNameInput->setText(kept);
}

void TStelvaneForm::DeviceNameInput_OnKeyUp(QObject*) {
    // The event tells DeviceControls whether there is a name to send.
    applyDeviceControls(DeviceNameInput->text().isEmpty() ? DeviceControls::Event::deviceNameEmpty
                                                          : DeviceControls::Event::deviceNameFilled);
}

void TStelvaneForm::FAddressInput_OnKeyUp(QObject*) {
    const QString text = FAddressInput->text();
    if (text.isEmpty()) {
        applyDeviceControls(DeviceControls::Event::fAddressEmpty);
        return;
    }
    bool isNumber = false;
    // The digit validator normally guarantees a number here; otherwise the exception below goes to
    // runHandler.
    const qlonglong number = text.toLongLong(&isNumber);
    if (!isNumber) throw std::invalid_argument("'" + toStdString(text) + "' is not a valid integer value");
    // Both "0" and "00000" count as no address, and the field is cleared.
    if (number == 0) {
        FAddressInput->setText(QString());
        applyDeviceControls(DeviceControls::Event::fAddressEmpty);
        return;
    }
    // For example, 99999 becomes 65534. Values from 1 to 65534 stay as typed.
    if (number > highestFAddress) FAddressInput->setText(QString::number(highestFAddress));
    applyDeviceControls(DeviceControls::Event::fAddressFilled);
}

void TStelvaneForm::ChangeDeviceNameBtnClick(QObject*) {
    // The name is captured by value, because the write runs on another thread.
    const std::string name = toStdString(DeviceNameInput->text());
    probeAndWrite(
        *this, [name] { return writeDeviceName(name); }, CurrentNodeIdLabel, DeviceNameInput,
        DeviceControls::Event::deviceNameEmpty);
}

void TStelvaneForm::ChangeFAddressBtnClick(QObject*) {
    // Read as the C conversion does (blanks, sign, leading digits); a text that does not begin with a
    // number cannot be written, which is what "Out of range." says.
    long long value = 0;
    try {
        // "abc" throws invalid_argument and an overflowing number throws out_of_range; both derive
        // from logic_error.
        value = std::stoll(toStdString(FAddressInput->text()), nullptr, 10);
    } catch (const std::logic_error&) {
        ShowMessage(Translate("Out of range."));
        return;
    }
    // For example, "0" or "70000" is rejected before any probe is made.
    if (value < lowestFAddress || value > highestFAddress) {
        ShowMessage(Translate("Out of range."));
        return;
    }
    probeAndWrite(
        *this, [value] { return writeFAddress(static_cast<std::uint32_t>(value)); }, CurrentFAddressLabel,
        FAddressInput, DeviceControls::Event::fAddressEmpty);
}

void TStelvaneForm::CRCValueDropdownSelect(QObject*) {
    // The chosen entry (0 to 4) becomes the single input byte.
    const auto byte = static_cast<std::uint8_t>(CRCValueDropdown->currentIndex() & 0xFF);
    const std::uint32_t crc = crc32(1, 0, &byte, 'g');
    // The same value is shown twice: as eight uppercase hex digits and as an unsigned decimal.
    CRCValueOutput->setText(QString::asprintf("HEX: 0x%08X / DEZ: %u", crc, crc));
}
