#include "ui/ViewController.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <stdexcept>
#include <string>

#include "ui/AboutForm.h"
#include "ui/Crc.h"
#include "ui/DropDownComboBox.h"
#include "ui/FormFont.h"
#include "ui/StelvaneApplication.h"
#include "ui/TextConversion.h"

TStelvaneForm* StelvaneForm = nullptr;
std::uint32_t hostIp = 0;
std::string hostIpText;
std::string serverIpText;
std::string selectedDeviceIp;
std::unique_ptr<GUIProgress> snifferProgress;
std::unique_ptr<GUIProgress> debugProgress;
std::wstring appDirectory;

namespace {

constexpr int clientWidth = 749;
constexpr int clientHeight = 403;
constexpr int statusBarHeight = 19;
constexpr int buttonWidth = 75;
constexpr int buttonHeight = 25;
constexpr int editHeight = 23;

template <class Widget>
Widget* place(Widget* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* label(QWidget* parent, const char* name, const char* caption, int left, int top) {
    auto* widget = new QLabel(QString::fromUtf8(caption), parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->move(left, top);
    widget->adjustSize();
    return widget;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, int left, int top,
                    int width = buttonWidth, int height = buttonHeight) {
    return place(new QPushButton(QString::fromUtf8(caption), parent), name, left, top, width, height);
}

QLineEdit* edit(QWidget* parent, const char* name, int left, int top, int width) {
    return place(new QLineEdit(parent), name, left, top, width, editHeight);
}

void digitsOnly(QLineEdit* edit) {
    static const QRegularExpression digits(QStringLiteral("[0-9]*"));
    edit->setValidator(new QRegularExpressionValidator(digits, edit));
}

QWidget* card(QStackedWidget* tabs, const char* name) {
    auto* widget = new QWidget(tabs);
    widget->setObjectName(QString::fromLatin1(name));
    widget->resize(626, 333);
    tabs->addWidget(widget);
    return widget;
}

// Runs a handler of the form when `signal` fires; exceptions stop at the handler's edge.
template <class Source, class Signal>
void wire(TStelvaneForm* form, Source* source, Signal signal, void (TStelvaneForm::*handler)(QObject*)) {
    QObject::connect(source, signal, form, [form, source, handler] {
        StelvaneApplication::runHandler([&] { (form->*handler)(source); });
    });
}

}  // namespace

TStelvaneForm::TStelvaneForm(QWidget* owner) : QMainWindow(owner) {
    setObjectName(QStringLiteral("StelvaneForm"));
    setWindowTitle(QStringLiteral("KORVA Stelvane"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(formFont());
    // The window colour, not the button face, behind the cards and labels.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setFixedSize(clientWidth, clientHeight - statusBarHeight);
    setCentralWidget(client);
    buildFrame(client);
    buildBasicTab();
    buildFWUpdateTab();
    buildErrorLogTab();
    buildDebugTab();
    buildStatusTab();
    buildMenu();
    findDeviceControls();
    connectHandlers();
    Tabs->setCurrentWidget(BasicTab);
    // Fixed size: menu bar, client area and status bar exactly; no maximise box.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    layout()->activate();

    debugProgress = std::make_unique<GUIProgress>();
    debugProgress->running = true;
    QCoreApplication::processEvents();
    selectStartupLanguage();
    appDirectory = QString::fromLocal8Bit(toStdString(QCoreApplication::applicationDirPath())).toStdWString();
}

TStelvaneForm::~TStelvaneForm() {
    // Closing the window hides its children, and a combo box whose list closes says so: no handler may
    // run once this form's own members are gone.
    for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

void TStelvaneForm::findDeviceControls() {
    const DeviceControls::States initial = DeviceControls::initialStates();
    for (std::size_t at = 0; at < deviceControlWidgets.size(); ++at) {
        const char* name = DeviceControls::objectName(static_cast<DeviceControls::Control>(at));
        QWidget* widget = findChild<QWidget*>(QString::fromLatin1(name));
        if (!widget) throw std::logic_error(std::string("no device control named ") + name);
        widget->setEnabled(initial[at]);
        deviceControlWidgets[at] = widget;
    }
}

void TStelvaneForm::applyDeviceControls(DeviceControls::Event event, bool methodSelected) {
    DeviceControls::States current{};
    for (std::size_t at = 0; at < deviceControlWidgets.size(); ++at)
        current[at] = deviceControlWidgets[at]->isEnabled();
    for (const DeviceControls::Change& change : deviceControls.changes(event, current, methodSelected))
        deviceControlWidgets[DeviceControls::index(change.control)]->setEnabled(change.enabled);
}

void TStelvaneForm::buildFrame(QWidget* client) {
    TabTreeView = place(new QTreeWidget(client), "TabTreeView", 3, 5, 89, 335);
    TabTreeView->setHeaderHidden(true);
    TabTreeView->setRootIsDecorated(false);
    TabTreeView->setIndentation(5);
    TabTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TabTreeView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (const char* page : {"Basic", "FW Update", "Error Log", "Status"}) {
        TabTreeView->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromLatin1(page)}));
    }

    Tabs = place(new QStackedWidget(client), "Tabs", 109, 5, 628, 335);
    Tabs->setFrameStyle(QFrame::Box | QFrame::Plain);
    Tabs->setLineWidth(1);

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

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setFixedHeight(statusBarHeight);
    StatusBar->setSizeGripEnabled(false);
    StatusBar->setAutoFillBackground(true);  // the bar keeps the button face under the window colour
    StatusBar->setBackgroundRole(QPalette::Window);
    StatusPanel = new QLabel(StatusBar);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    StatusPanel->setMinimumWidth(50);
    StatusBar->addWidget(StatusPanel, 1);
    setStatusBar(StatusBar);
}

void TStelvaneForm::buildBasicTab() {
    BasicTab = card(Tabs, "BasicTab");

    DeviceNameGroupBox =
        place(new QGroupBox(QStringLiteral("Device Name"), BasicTab), "DeviceNameGroupBox", 8, 8, 300, 106);
    DeviceNameCurrentValueLabel =
        label(DeviceNameGroupBox, "DeviceNameCurrentValueLabel", "Current Value:", 10, 26);
    CurrentNodeIdLabel = label(DeviceNameGroupBox, "CurrentNodeIdLabel", "n/a", 110, 26);
    DeviceNameInput = edit(DeviceNameGroupBox, "DeviceNameInput", 10, 60, 196);
    DeviceNameInput->setMaxLength(240);
    ChangeDeviceNameBtn = button(DeviceNameGroupBox, "ChangeDeviceNameBtn", "Set", 214, 59);

    FAddressGroupBox =
        place(new QGroupBox(QStringLiteral("F-Address"), BasicTab), "FAddressGroupBox", 314, 8, 300, 106);
    FAddressCurrentValueLabel =
        label(FAddressGroupBox, "FAddressCurrentValueLabel", "Current Value:", 10, 26);
    CurrentFAddressLabel = label(FAddressGroupBox, "CurrentFAddressLabel", "n/a", 110, 26);
    FAddressInput = edit(FAddressGroupBox, "FAddressInput", 10, 60, 196);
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
    CRCValueDropdown->setCurrentIndex(-1);
    CRCValueOutput = edit(CRCCalculatorGroupBox, "CRCValueOutput", 7, 64, 286);
    CRCValueOutput->setReadOnly(true);

    UIDLabel = label(BasicTab, "UIDLabel", "UID:", 8, 168);
    FWVersionLabel = label(BasicTab, "FWVersionLabel", "FW Version:", 8, 197);
    ItemNumberLabel = label(BasicTab, "ItemNumberLabel", "Item number:", 8, 227);
    SerialNumberLabel = label(BasicTab, "SerialNumberLabel", "Serial number:", 8, 261);
    UIDInput = edit(BasicTab, "UIDInput", 96, 165, 121);
    FWVersionInput = edit(BasicTab, "FWVersionInput", 96, 194, 121);
    ItemNumberInput = edit(BasicTab, "ItemNumberInput", 96, 224, 121);
    SerialNumberInput = edit(BasicTab, "SerialNumberInput", 96, 258, 121);
    for (QLineEdit* field : {UIDInput, FWVersionInput, ItemNumberInput, SerialNumberInput}) {
        field->setReadOnly(true);
        field->setEnabled(false);
    }
}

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
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Interactive);
    header->resizeSection(2, 320);
    ErrorLogLoadBtn = button(ErrorLogTab, "ErrorLogLoadBtn", "Open", 8, 300);
    ErrorLogReadBtn = button(ErrorLogTab, "ErrorLogReadBtn", "Read", 100, 300);
    ErrorLogSaveBtn = button(ErrorLogTab, "ErrorLogSaveBtn", "Save", 192, 300);
}

void TStelvaneForm::buildDebugTab() {
    DebugTab = card(Tabs, "DebugTab");
    DebugTab->setEnabled(false);
    DebugOutput = place(new QPlainTextEdit(DebugTab), "DebugOutput", 10, 9, 609, 272);
    DebugOutput->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DemoBtn1 = button(DebugTab, "DemoBtn1", "Demo1", 10, 287, 55, 33);
    DemoBtn1->setEnabled(false);
    DemoBtn2 = button(DebugTab, "DemoBtn2", "Demo2", 90, 287, 55, 33);
    DemoBtn2->setEnabled(false);
}

void TStelvaneForm::buildStatusTab() {
    StatusTab = card(Tabs, "StatusTab");
    WebBrowserPlace = place(new QFrame(StatusTab), "WebBrowserPlace", 0, 0, 625, 297);
    WebBrowserPlace->setAutoFillBackground(true);
    WebBrowserPlace->setBackgroundRole(QPalette::Base);
    ReloadWebviewBtn = button(StatusTab, "ReloadWebviewBtn", "Reload", 480, 303, 139, 25);
}

void TStelvaneForm::buildMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    File1 = bar->addMenu(QStringLiteral("File"));
    File1->setObjectName(QStringLiteral("File1"));
    Language1 = File1->addMenu(QStringLiteral("Language"));
    Language1->setObjectName(QStringLiteral("Language1"));
    // One radio group in which a click on the ticked item takes its tick away, as the language handlers
    // expect of a self-ticking radio item.
    LanguageGroup = new QActionGroup(this);
    LanguageGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    auto languageItem = [this](const char* name, const char* caption) {
        QAction* item = Language1->addAction(QString::fromUtf8(caption));
        item->setObjectName(QString::fromLatin1(name));
        item->setCheckable(true);
        LanguageGroup->addAction(item);
        return item;
    };
    German1 = languageItem("German1", "Deutsch");
    English1 = languageItem("English1", "English");
    Chinese1 = languageItem("Chinese1", "Chinese");
    Japanese1 = languageItem("Japanese1", "Japanese");
    Japanese1->setEnabled(false);
    N1 = File1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    File2 = File1->addAction(QStringLiteral("Close"));
    File2->setObjectName(QStringLiteral("File2"));

    Help1 = bar->addMenu(QStringLiteral("Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Manual1 = Help1->addAction(QStringLiteral("Manual"));
    Manual1->setObjectName(QStringLiteral("Manual1"));
    Help2 = Help1->addAction(QStringLiteral("About"));
    Help2->setObjectName(QStringLiteral("Help2"));
}

void TStelvaneForm::ensureFileDialogs() {
    if (OpenFWUpdate) return;
    auto dialog = [this](const char* name, const char* filter, QFileDialog::AcceptMode mode) {
        auto* result = new QFileDialog(this);
        result->setObjectName(QString::fromLatin1(name));
        result->setNameFilter(QString::fromLatin1(filter));
        result->setAcceptMode(mode);
        result->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                            : QFileDialog::AnyFile);
        return result;
    };
    OpenFWUpdate = dialog("OpenFWUpdate", "kfu (*.kfu)", QFileDialog::AcceptOpen);
    OpenErrorLogDialog = dialog("OpenErrorLogDialog", "kel (*.kel)", QFileDialog::AcceptOpen);
    SaveErrorLogDialog = dialog("SaveErrorLogDialog", "kel (*.kel)", QFileDialog::AcceptSave);
    SaveErrorLogDialog->setWindowTitle(QStringLiteral("Save ErrorLog"));
    SaveErrorLogDialog->selectFile(QStringLiteral("errorlog.kel"));
}

std::optional<std::string> TStelvaneForm::chosenFile(QFileDialog* dialog) {
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return toStdString(files.front());
}

std::string TStelvaneForm::deviceAddressFromDigits() const {
    return toStdString(IPDigit1->text()) + "." + toStdString(IPDigit2->text()) + "." +
           toStdString(IPDigit3->text()) + "." + toStdString(IPDigit4->text());
}

void TStelvaneForm::connectHandlers() {
    wire(this, TabTreeView, &QTreeWidget::itemClicked, &TStelvaneForm::TabTreeView_OnClick);
    wire(this, NetworkAdapterCombo, &DropDownComboBox::dropDown,
         &TStelvaneForm::NetworkAdapterCombo_OnDropdown);
    wire(this, NetworkAdapterCombo, &QComboBox::activated, &TStelvaneForm::NetworkAdapterCombo_OnSelect);
    wire(this, NodeIDCombo, &DropDownComboBox::dropDown, &TStelvaneForm::NodeIDCombo_OnDropdown);
    wire(this, NodeIDCombo, &DropDownComboBox::closeUp, &TStelvaneForm::NodeIDCombo_OnCloseUp);
    wire(this, NodeIDCombo, &QComboBox::activated, &TStelvaneForm::NodeIDCombo_OnSelect);
    wire(this, SearchNodesBtn, &QPushButton::clicked, &TStelvaneForm::SearchNodesBtnClick);
    wire(this, DeviceNameInput, &QLineEdit::textChanged, &TStelvaneForm::DeviceNameInputChange);
    wire(this, ChangeDeviceNameBtn, &QPushButton::clicked, &TStelvaneForm::ChangeDeviceNameBtnClick);
    wire(this, ChangeFAddressBtn, &QPushButton::clicked, &TStelvaneForm::ChangeFAddressBtnClick);
    wire(this, CRCValueDropdown, &QComboBox::activated, &TStelvaneForm::CRCValueDropdownSelect);
    wire(this, FWLoadBtn, &QPushButton::clicked, &TStelvaneForm::FWLoadBtnClick);
    wire(this, MethodSelectionCombo, &QComboBox::activated, &TStelvaneForm::MethodSelectionCombo_OnSelect);
    wire(this, FWUpdateBtn, &QPushButton::clicked, &TStelvaneForm::FWUpdateBtnClick);
    wire(this, ErrorLogLoadBtn, &QPushButton::clicked, &TStelvaneForm::ErrorLogLoadBtnClick);
    wire(this, ErrorLogReadBtn, &QPushButton::clicked, &TStelvaneForm::ErrorLogReadBtnClick);
    wire(this, ErrorLogSaveBtn, &QPushButton::clicked, &TStelvaneForm::ErrorLogSaveBtnClick);
    wire(this, DemoBtn1, &QPushButton::clicked, &TStelvaneForm::DemoBtn1Click);
    wire(this, DemoBtn2, &QPushButton::clicked, &TStelvaneForm::DemoBtn2Click);
    wire(this, ReloadWebviewBtn, &QPushButton::clicked, &TStelvaneForm::ReloadWebviewBtnClick);
    wire(this, German1, &QAction::triggered, &TStelvaneForm::ChangeLanguage_DE);
    wire(this, English1, &QAction::triggered, &TStelvaneForm::ChangeLanguage_EN);
    wire(this, Chinese1, &QAction::triggered, &TStelvaneForm::ChangeLanguage_CN);
    wire(this, Japanese1, &QAction::triggered, &TStelvaneForm::ChangeLanguage_JP);
    wire(this, File2, &QAction::triggered, &TStelvaneForm::File2_OnClick);
    wire(this, Manual1, &QAction::triggered, &TStelvaneForm::Manual1Click);
    wire(this, Help2, &QAction::triggered, &TStelvaneForm::AboutMenuOnClick);
    DeviceNameInput->installEventFilter(this);
    FAddressInput->installEventFilter(this);
}

bool TStelvaneForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyRelease) {
        if (watched == DeviceNameInput) {
            StelvaneApplication::runHandler([&] { DeviceNameInput_OnKeyUp(DeviceNameInput); });
        } else if (watched == FAddressInput) {
            StelvaneApplication::runHandler([&] { FAddressInput_OnKeyUp(FAddressInput); });
        }
    } else if (event->type() == QEvent::KeyPress && watched == DeviceNameInput) {
        const QString typed = static_cast<QKeyEvent*>(event)->text();
        if (typed.size() == 1) {
            char16_t key = typed.at(0).unicode();
            StelvaneApplication::runHandler([&] { DeviceNameInputKeyPress(DeviceNameInput, key); });
            if (key == 0) return true;  // the handler dropped the character
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TStelvaneForm::closeEvent(QCloseEvent* event) {
    if (pollDepth > 0) {
        // The handler polling its worker must finish first; the window closes when it returns.
        closePending = true;
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TStelvaneForm::ResetDeviceUi() {
    FAddressInput->setText(QString());
    DeviceNameInput->setText(QString());
    NodeIDCombo->setCurrentIndex(-1);
    NodeIDCombo->clear();
    for (QLineEdit* field : {UIDInput, FWVersionInput, SerialNumberInput, ItemNumberInput})
        field->setText(QString());
    CurrentNodeIdLabel->setText(QStringLiteral("n/a"));
    CurrentNodeIdLabel->adjustSize();
    CurrentFAddressLabel->setText(QStringLiteral("n/a"));
    CurrentFAddressLabel->adjustSize();
    ErrorOutput->setRowCount(0);
    applyDeviceControls(DeviceControls::Event::reset);
    selectedDeviceIp.clear();
}

void TStelvaneForm::EnableDeviceUi() {
    applyDeviceControls(DeviceControls::Event::deviceRead, MethodSelectionCombo->currentIndex() >= 0);
}

void TStelvaneForm::LockUiForUpdate() { applyDeviceControls(DeviceControls::Event::updateLocked); }

void TStelvaneForm::TabTreeView_OnClick(QObject*) {
    QTreeWidgetItem* node = TabTreeView->currentItem();
    if (!node) return;
    const QString text = node->text(0);
    if (text == QLatin1String("Basic")) {
        Tabs->setCurrentWidget(BasicTab);
    } else if (text == QLatin1String("FW Update")) {
        Tabs->setCurrentWidget(FWUpdateTab);
    } else if (text == QLatin1String("Error Log")) {
        Tabs->setCurrentWidget(ErrorLogTab);
    } else if (text == QLatin1String("Status")) {
        if (!selectedDeviceIp.empty()) NavigateStatusPage();
        Tabs->setCurrentWidget(StatusTab);
    }
}

void TStelvaneForm::File2_OnClick(QObject*) { close(); }

void TStelvaneForm::AboutMenuOnClick(QObject*) {
    AboutDialog->languageCode = currentLanguage;
    AboutDialog->exec();
}

void TStelvaneForm::ShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

TStelvaneForm::CloseDeferral::CloseDeferral(TStelvaneForm& form) : form(form) { ++form.pollDepth; }

TStelvaneForm::CloseDeferral::~CloseDeferral() {
    if (--form.pollDepth == 0 && form.closePending) {
        form.closePending = false;
        QTimer::singleShot(0, &form, &QWidget::close);
    }
}

namespace {

// On leaving a poll loop by any way, joins the worker so that no thread outlives its handler; a close
// asked for meanwhile waits until then.
class PollScope {
  public:
    PollScope(TStelvaneForm& form, std::thread& worker) : deferral(form), worker(worker) {}
    ~PollScope() {
        if (worker.joinable()) worker.join();
    }
    PollScope(const PollScope&) = delete;
    PollScope& operator=(const PollScope&) = delete;

  private:
    TStelvaneForm::CloseDeferral deferral;
    std::thread& worker;
};

}  // namespace

void TStelvaneForm::PollWorker(GUIProgress& progress, std::thread& worker, QPlainTextEdit* memo,
                               std::int32_t& shown, const MessageHook& onMessage, QProgressBar* bar,
                               std::chrono::milliseconds pass) {
    PollScope scope(*this, worker);
    // Everything that is waiting goes into the memo in one append: a worker that logs a line per
    // datagram would otherwise leave the memo trailing far behind the wire.
    const auto showWaiting = [&] {
        const std::vector<std::string> waiting = progress.messagesFrom(shown);
        if (waiting.empty()) return;
        if (memo) {
            QString lines;
            for (const std::string& message : waiting) {
                if (!lines.isEmpty()) lines += QLatin1Char('\n');
                lines += QString::fromLocal8Bit(message);
            }
            memo->appendPlainText(lines);
        }
        for (const std::string& message : waiting) {
            ++shown;
            if (onMessage) onMessage(message);
        }
    };
    while (progress.running.load() || shown < progress.messageCount()) {
        std::this_thread::sleep_for(pass);
        showWaiting();
        if (bar) bar->setValue(progress.position());
        QCoreApplication::processEvents();
    }
    // A worker may clear `running` before its last lines (the TFTP server clears it when the transfer
    // ends, and the update thread logs on), so the loop can end before they come: they are shown once
    // the worker is joined.
    if (worker.joinable()) worker.join();
    showWaiting();
}

void TStelvaneForm::CRCValueDropdownSelect(QObject*) {
    const auto byte = static_cast<std::uint8_t>(CRCValueDropdown->currentIndex() & 0xFF);
    const std::uint32_t crc = crc32(1, 0, &byte, 'g');
    CRCValueOutput->setText(QString::asprintf("HEX: 0x%08X / DEZ: %u", crc, crc));
}
