/*
 * Builds the fixed-size main window: a page list, a stack of cards, a node row and a status bar in
 * the client area, plus the menu. It then wires the handlers and selects the startup language from
 * the settings file. Process-wide globals hold the window pointer, the host, server and device
 * addresses, two progress objects and the program's folder. Clicks in the page list switch the
 * cards, a close request is held back while a handler polls its worker, and the destructor cuts
 * the children's signals to this form before its members go.
 */
#include "ui/ViewController.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTreeWidget>
#include <cstdio>
#include <string>

#include "net/NodeSearch.h"
#include "net/Platform.h"
#include "ui/AboutForm.h"
#include "ui/FormFont.h"
#include "ui/FormLayout.h"
#include "ui/TextConversion.h"
#include "ui/WindowWait.h"

TStelvaneForm* StelvaneForm = nullptr;
std::uint32_t hostIp = 0;
std::string hostIpText;
std::string serverIpText;
// Empty until a device is chosen; the Status page navigates only when this is set.
std::string selectedDeviceIp;
std::unique_ptr<GUIProgress> snifferProgress;
std::unique_ptr<GUIProgress> debugProgress;
std::wstring appDirectory;

namespace {

// The client area is fixed at 749 by 384 (403 less the 19-pixel status bar), so the client area
// and the bar together are 403 high below the menu bar.
constexpr int clientWidth = 749;
constexpr int clientHeight = 403;
constexpr int statusBarHeight = 19;

}  // namespace

TStelvaneForm::TStelvaneForm(QWidget* owner) : QMainWindow(owner), nodeSniffer(sniffNodesTellingReady) {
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
    // Order matters: buildFrame creates the Tabs stack that the card builders add to, and
    // connectHandlers needs the widgets and menu items it wires to exist.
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
    WindowWait::handlePending();
    // Runs after buildMenu and the card builders, because it ticks the language items and applies
    // captions to the widgets.
    selectStartupLanguage();
    // Passes through toStdString, so the folder path is cut at any NUL and goes through the local
    // 8-bit encoding before it is widened.
    appDirectory = QString::fromLocal8Bit(toStdString(QCoreApplication::applicationDirPath())).toStdWString();
}

TStelvaneForm::~TStelvaneForm() {
    // Closing the window hides its children, and a combo box whose list closes says so: no handler may
    // run once this form's own members are gone.
    for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

void TStelvaneForm::buildFrame(QWidget* client) {
    TabTreeView = place(new QTreeWidget(client), "TabTreeView", 3, 5, 89, 335);
    TabTreeView->setHeaderHidden(true);
    TabTreeView->setRootIsDecorated(false);
    TabTreeView->setIndentation(5);
    TabTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TabTreeView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // TabTreeView_OnClick compares these captions literally, so renaming a page means changing
    // both places.
    for (const char* page : {"Basic", "FW Update", "Error Log", "Status"}) {
        TabTreeView->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromLatin1(page)}));
    }

    Tabs = place(new QStackedWidget(client), "Tabs", 109, 5, 628, 335);
    Tabs->setFrameStyle(QFrame::Box | QFrame::Plain);
    Tabs->setLineWidth(1);

    buildNodeRow(client);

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
    // At most one language item is ticked, and a click may leave none ticked.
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

void TStelvaneForm::connectHandlers() {
    wire(this, TabTreeView, &QTreeWidget::itemClicked, &TStelvaneForm::TabTreeView_OnClick);
    connectNodeRow();
    connectBasicTab();
    connectFWUpdateTab();
    connectErrorLogTab();
    connectDebugTab();
    connectStatusTab();
    wire(this, German1, &QAction::triggered, &TStelvaneForm::ChangeLanguage_DE);
    wire(this, English1, &QAction::triggered, &TStelvaneForm::ChangeLanguage_EN);
    wire(this, Chinese1, &QAction::triggered, &TStelvaneForm::ChangeLanguage_CN);
    wire(this, Japanese1, &QAction::triggered, &TStelvaneForm::ChangeLanguage_JP);
    wire(this, File2, &QAction::triggered, &TStelvaneForm::File2_OnClick);
    wire(this, Manual1, &QAction::triggered, &TStelvaneForm::Manual1Click);
    wire(this, Help2, &QAction::triggered, &TStelvaneForm::AboutMenuOnClick);
}

void TStelvaneForm::closeEvent(QCloseEvent* event) {
    // While pollDepth is above zero a handler is still polling; ignoring the event keeps the
    // window open, and closePending records that a close is still to come.
    if (pollDepth > 0) {
        // The handler polling its worker must finish first; the window closes when it returns.
        closePending = true;
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TStelvaneForm::TabTreeView_OnClick(QObject*) {
    // Reads the current item, not the item passed with the signal; with no current item nothing
    // changes.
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
        // The device page is loaded again each time Status is chosen, as long as a device address
        // is set.
        if (!selectedDeviceIp.empty()) NavigateStatusPage();
        Tabs->setCurrentWidget(StatusTab);
    }
}

// close() goes through closeEvent, so it too waits while a handler is polling.
void TStelvaneForm::File2_OnClick(QObject*) { close(); }

void TStelvaneForm::AboutMenuOnClick(QObject*) {
    // The code is copied before the modal loop starts, so the dialog can see the language in use.
    AboutDialog->languageCode = currentLanguage;
    AboutDialog->exec();
}

void TStelvaneForm::ShowMessage(const QString& text) {
    // Unlike the free ShowMessage, the box is parented to this window and takes its title from it.
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("MessageBox"));
    // Plain text, so any markup in a device's or helper's text is shown as it is.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TStelvaneForm::ShowRightsHelperRefusal() {
    const std::string reason = takeRightsHelperRefusal();
    // An empty reason means there is nothing to report, and no box appears.
    if (reason.empty()) return;
    // The reason goes to stderr as well as to the box; in the box it appears untranslated under
    // the translated sentence.
    std::fprintf(stderr, "stelvane: the rights helper did not carry out a request: %s\n", reason.c_str());
    ShowMessage(Translate("The rights helper did not carry out the request.") + QStringLiteral("\n") +
                QString::fromStdString(reason));
}
