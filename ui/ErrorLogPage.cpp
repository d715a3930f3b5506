// The "Error Log" card: reads the selected sensor's log, opens and saves .kel files, and lists the rows.
#include "ui/ErrorLogPage.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "errorlog/ErrorLogOperations.h"
#include "net/NodeProbe.h"
#include "ui/FormLayout.h"
#include "ui/TextConversion.h"
#include "ui/ViewController.h"

// Bit 31 is skipped, so every shift stays inside int32. For example, 0x80000003 has bits 0 and 1
// set, giving true; 0x80000000 gives false.
bool hasSeveralBits(std::int32_t code) {
    int count = 0;
    for (int bit = 0; bit < 31; ++bit) {
        if ((code & (std::int32_t{1} << bit)) != 0) ++count;
    }
    return count >= 2;
}

QString errorNumberText(std::uint32_t code) {
    // For example, 0x41 (bits 0 and 6) gives "0x41", while 0x10 gives "0x00000010". rightJustified
    // only pads and never cuts digits off.
    const int digits = hasSeveralBits(static_cast<std::int32_t>(code)) ? 2 : 8;
    return QStringLiteral("0x") +
           QString::number(code, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

namespace {

// The row is appended at the end, with its four cells in the header's column order. The table owns
// the items it is given.
void listRow(QTableWidget* list, const ErrorLogRow& row) {
    const int index = list->rowCount();
    list->insertRow(index);
    const QString cells[] = {QString::number(row.time), errorNumberText(row.code),
                             QString::fromStdWString(row.text), QString::fromStdWString(row.valueText)};
    for (int column = 0; column < 4; ++column)
        list->setItem(index, column, new QTableWidgetItem(cells[column]));
}

void debugLine(QPlainTextEdit* memo, const char* line) { memo->appendPlainText(QString::fromLatin1(line)); }

}  // namespace

void TStelvaneForm::buildErrorLogTab() {
    ErrorLogTab = card(Tabs, "ErrorLogTab");
    ErrorOutput = place(new QTableWidget(0, 4, ErrorLogTab), "ErrorOutput", 8, 8, 609, 265);
    ErrorOutput->setHorizontalHeaderLabels({QStringLiteral("Timestamp"), QStringLiteral("Error Number"),
                                            QStringLiteral("Error"), QStringLiteral("Value")});
    ErrorOutput->setShowGrid(true);
    ErrorOutput->setSelectionBehavior(QAbstractItemView::SelectRows);
    ErrorOutput->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ErrorOutput->verticalHeader()->hide();
    // The three auto-size columns share what the fixed "Error" column leaves of the list's width.
    QHeaderView* header = ErrorOutput->horizontalHeader();
    // All columns stretch first; then column 2 alone is made interactive and set to 320.
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Interactive);
    header->resizeSection(2, 320);
    ErrorLogLoadBtn = button(ErrorLogTab, "ErrorLogLoadBtn", "Open", 8, 300);
    ErrorLogReadBtn = button(ErrorLogTab, "ErrorLogReadBtn", "Read", 100, 300);
    ErrorLogSaveBtn = button(ErrorLogTab, "ErrorLogSaveBtn", "Save", 192, 300);
}

void TStelvaneForm::connectErrorLogTab() {
    wire(this, ErrorLogLoadBtn, &QPushButton::clicked, &TStelvaneForm::ErrorLogLoadBtnClick);
    wire(this, ErrorLogReadBtn, &QPushButton::clicked, &TStelvaneForm::ErrorLogReadBtnClick);
    wire(this, ErrorLogSaveBtn, &QPushButton::clicked, &TStelvaneForm::ErrorLogSaveBtnClick);
}

// Cancelling the dialog leaves the list and the controls as they were.
void TStelvaneForm::ErrorLogLoadBtnClick(QObject*) {
    ensureFileDialogs();
    const std::optional<std::string> path = chosenFile(OpenErrorLogDialog);
    if (!path) return;
    // Save is switched off and the rows are dropped before loading, so a failed load leaves an
    // empty list with nothing to save.
    applyDeviceControls(DeviceControls::Event::errorLogCleared);
    ErrorOutput->setRowCount(0);
    std::int32_t status = 0;
    const std::vector<ErrorLogRow> rows = loadErrorLogFile(*path, &status);
    // A status of -1 and a status of -2 each get their own message, and no rows are listed for
    // either.
    if (status == -1) {
        ShowMessage(Translate("Errorlog missing"));
        return;
    }
    if (status == -2) {
        ShowMessage(Translate("Errorlog not valid"));
        return;
    }
    // A loaded file is never saved again from here: "Save" stays off until the next read.
    for (const ErrorLogRow& row : rows) listRow(ErrorOutput, row);
}

void TStelvaneForm::ErrorLogReadBtnClick(QObject*) {
    // The hold lasts for the whole handler, so sensorWorkEnded is applied on every return below.
    const ControlHold hold(*this, DeviceControls::Event::sensorWorkStarted,
                           DeviceControls::Event::sensorWorkEnded);
    debugLine(DebugOutput, "el-> read button clicked");
    ErrorOutput->setRowCount(0);
    debugLine(DebugOutput, "el-> erroroutput clear");
    applyDeviceControls(DeviceControls::Event::errorLogCleared);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The selected device is probed from the host address, and only a device that answers is read.
    if (!pingNode(selectedDeviceIp, hostIpText, probeTimeoutMs)) {
        ShowMessage(Translate("Device not connected."));
        return;
    }
    bool read = false;
    const std::vector<ErrorLogRow> rows = readErrorLog(&read);
    debugLine(DebugOutput, "el-> korvaerrors filled");
    if (!read) {
        // An empty list alone would look like a sensor without errors.
        ShowMessage(Translate("Errorlog could not be read."));
        return;
    }
    if (rows.empty()) return;  // a log without entries: nothing to save
    debugLine(DebugOutput, "el-> in if");
    // Save is switched on only here, that is, only for a read that produced rows.
    applyDeviceControls(DeviceControls::Event::errorLogRead);
    for (const ErrorLogRow& row : rows) {
        debugLine(DebugOutput, "el-> for loop encounter");
        listRow(ErrorOutput, row);
    }
}

// Cancelling does nothing; only a failed save shows a message.
void TStelvaneForm::ErrorLogSaveBtnClick(QObject*) {
    ensureFileDialogs();
    const std::optional<std::string> path = chosenFile(SaveErrorLogDialog);
    if (!path) return;
    if (!saveErrorLogFile(*path)) ShowMessage(Translate("Errorlog could not be saved."));
}
