#pragma once

#include <QMainWindow>
#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/GUIProgress.h"
#include "net/MacAddress.h"
#include "net/NodeList.h"
#include "ui/DeviceControls.h"
#include "ui/FirmwareUpdateSettings.h"

class DropDownComboBox;
class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QStatusBar;
class QTableWidget;
class QTreeWidget;
class QWidget;
class WindowWait;

// The main window: page tree, card panel, bottom row (adapter, device address, node), status bar and
// main menu. Every component carries its own name as object name.
class TStelvaneForm : public QMainWindow {
    Q_OBJECT
  public:
    explicit TStelvaneForm(QWidget* owner = nullptr);
    ~TStelvaneForm() override;

    // Window frame.
    QTreeWidget* TabTreeView = nullptr;
    QStackedWidget* Tabs = nullptr;
    QLabel* NetworkAdapterLabel = nullptr;
    DropDownComboBox* NetworkAdapterCombo = nullptr;
    QLineEdit* IPDigit1 = nullptr;
    QLineEdit* IPDigit2 = nullptr;
    QLineEdit* IPDigit3 = nullptr;
    QLineEdit* IPDigit4 = nullptr;
    QLabel* NodeIdLabel = nullptr;
    DropDownComboBox* NodeIDCombo = nullptr;
    QPushButton* SearchNodesBtn = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusPanel = nullptr;  // the status bar's one panel

    // Card "Basic".
    QWidget* BasicTab = nullptr;
    QGroupBox* DeviceNameGroupBox = nullptr;
    QLabel* DeviceNameCurrentValueLabel = nullptr;
    QLabel* CurrentNodeIdLabel = nullptr;
    QLineEdit* DeviceNameInput = nullptr;
    QPushButton* ChangeDeviceNameBtn = nullptr;
    QGroupBox* FAddressGroupBox = nullptr;
    QLabel* FAddressCurrentValueLabel = nullptr;
    QLabel* CurrentFAddressLabel = nullptr;
    QLineEdit* FAddressInput = nullptr;
    QPushButton* ChangeFAddressBtn = nullptr;
    QGroupBox* CRCCalculatorGroupBox = nullptr;
    QComboBox* CRCValueDropdown = nullptr;
    QLineEdit* CRCValueOutput = nullptr;
    QLabel* UIDLabel = nullptr;
    QLabel* FWVersionLabel = nullptr;
    QLabel* ItemNumberLabel = nullptr;
    QLabel* SerialNumberLabel = nullptr;
    QLineEdit* UIDInput = nullptr;
    QLineEdit* FWVersionInput = nullptr;
    QLineEdit* ItemNumberInput = nullptr;
    QLineEdit* SerialNumberInput = nullptr;

    // Card "FW Update".
    QWidget* FWUpdateTab = nullptr;
    QPlainTextEdit* FWUpdateOutput = nullptr;
    QProgressBar* FWUpdateProgressBar = nullptr;
    QPushButton* FWLoadBtn = nullptr;
    QLabel* MethodLabel = nullptr;
    QComboBox* MethodSelectionCombo = nullptr;
    QPushButton* FWUpdateBtn = nullptr;
    QCheckBox* FWForceCheckbox = nullptr;

    // Card "Error Log".
    QWidget* ErrorLogTab = nullptr;
    QTableWidget* ErrorOutput = nullptr;
    QPushButton* ErrorLogLoadBtn = nullptr;
    QPushButton* ErrorLogReadBtn = nullptr;
    QPushButton* ErrorLogSaveBtn = nullptr;

    // Debug card: no tree node selects it, so it is never shown.
    QWidget* DebugTab = nullptr;
    QPlainTextEdit* DebugOutput = nullptr;
    QPushButton* DemoBtn1 = nullptr;
    QPushButton* DemoBtn2 = nullptr;

    // Card "Status". The web view starts Chromium (about 0.35 s and 200 MiB), so it is made, from the web
    // view module, when the card is first navigated; WebBrowserPlace marks where it goes.
    QWidget* StatusTab = nullptr;
    QWidget* WebBrowserPlace = nullptr;
    QWidget* WebBrowser1 = nullptr;
    QPushButton* ReloadWebviewBtn = nullptr;

    // Main menu.
    QMenu* File1 = nullptr;
    QMenu* Language1 = nullptr;
    QActionGroup* LanguageGroup = nullptr;
    QAction* German1 = nullptr;
    QAction* English1 = nullptr;
    QAction* Chinese1 = nullptr;
    QAction* Japanese1 = nullptr;
    QAction* N1 = nullptr;
    QAction* File2 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* Manual1 = nullptr;
    QAction* Help2 = nullptr;

    // File dialogs (title, filter and file name as the pages use them). Three of them cost as much as the
    // rest of the window to make, so they are made when a page first needs one (ensureFileDialogs).
    QFileDialog* OpenFWUpdate = nullptr;
    QFileDialog* OpenErrorLogDialog = nullptr;
    QFileDialog* SaveErrorLogDialog = nullptr;
    void ensureFileDialogs();
    // Runs `dialog`: the file the technician chose, in the 8-bit form the libraries take (open and save
    // convert alike, so a name that opens also saves); nothing when the dialog was cancelled.
    static std::optional<std::string> chosenFile(QFileDialog* dialog);

    // The address of the chosen device as the four fields of the bottom row spell it now.
    std::string deviceAddressFromDigits() const;
    // How long a page waits for the device to answer its probe before it gives up.
    static constexpr std::uint32_t probeTimeoutMs = 200;

    // Translations and language.
    static void LoadTranslation(const std::string& path);
    static QString Translate(const std::string& msgid);
    void ApplyTranslations();
    void ChangeLanguage_DE(QObject* source);
    void ChangeLanguage_EN(QObject* source);
    void ChangeLanguage_CN(QObject* source);
    void ChangeLanguage_JP(QObject* source);

    // Enabled state of the device-related controls.
    void ResetDeviceUi();
    void EnableDeviceUi();
    void LockUiForUpdate();
    // Every other change of a device control's enabled state, made by the rules of DeviceControls.
    void applyDeviceControls(DeviceControls::Event event, bool methodSelected = false);
    // Holds the device controls for the life of one piece of work: `started` now, `ended` however the
    // handler is left.
    class ControlHold {
      public:
        ControlHold(TStelvaneForm& form, DeviceControls::Event started, DeviceControls::Event ended);
        ~ControlHold();
        ControlHold(const ControlHold&) = delete;
        ControlHold& operator=(const ControlHold&) = delete;

      private:
        TStelvaneForm& form;
        DeviceControls::Event ended;
    };

    // Frame and menu handlers.
    void TabTreeView_OnClick(QObject* source);
    void File2_OnClick(QObject* source);
    void AboutMenuOnClick(QObject* source);

    // A modal message box with an OK button; the pages pass their texts through Translate first.
    void ShowMessage(const QString& text);
    // Shows what the rights helper did not carry out since the last look, with its reason in English
    // below, and writes the reason to stderr; nothing when it refused nothing.
    void ShowRightsHelperRefusal();

    // Status page: makes the web view on first use and loads the selected device's status page.
    void NavigateStatusPage();

    // The poll loop of a handler that started `worker` with `progress`, inside the handler's `wait`: every
    // pass every new message becomes a line of `memo` (and is handed to `onMessage`); the worker is joined
    // once it has cleared `running` and every message is shown. `shown` counts the messages shown so far
    // and may be kept over several workers. Left by an exception, the loop has `stopWorker` (when given)
    // tell the worker to end before it joins it, and passes the exception on.
    using MessageHook = std::function<void(const std::string&)>;
    void PollWorker(WindowWait& wait, GUIProgress& progress, std::thread& worker, QPlainTextEdit* memo,
                    std::int32_t& shown, const MessageHook& onMessage = {},
                    const std::function<void()>& stopWorker = {});

    // While one lives, a handler is waiting with the window painting (see WindowWait): a close of the
    // window then only waits, and is carried out once the outermost one is gone.
    class CloseDeferral {
      public:
        explicit CloseDeferral(TStelvaneForm& form);
        ~CloseDeferral();
        CloseDeferral(const CloseDeferral&) = delete;
        CloseDeferral& operator=(const CloseDeferral&) = delete;

      private:
        TStelvaneForm& form;
    };

    // Handlers of the bottom row and the pages; their pages fill them in.
    void NetworkAdapterCombo_OnDropdown(QObject* source);
    void NetworkAdapterCombo_OnSelect(QObject* source);
    void SearchNodesBtnClick(QObject* source);
    // The node search's worker (tests put in one that fails); it ends when the search's `running` is
    // cleared and the host's own address is sent a datagram, and may throw.
    using NodeSniffer = void (*)(std::string adapterNumber, GUIProgress* progress, NodeList* nodes,
                                 std::promise<bool>* receiving);
    NodeSniffer nodeSniffer;
    void NodeIDCombo_OnDropdown(QObject* source);
    void NodeIDCombo_OnSelect(QObject* source);
    void NodeIDCombo_OnCloseUp(QObject* source);
    void ListFoundNodes(NodeList* nodes, std::atomic<bool>* running);
    void ShowSensorInfo();
    void DeviceNameInputKeyPress(QObject* source, char16_t& key);  // key 0 drops the character
    void DeviceNameInputChange(QObject* source);
    void DeviceNameInput_OnKeyUp(QObject* source);
    void FAddressInput_OnKeyUp(QObject* source);
    void ChangeDeviceNameBtnClick(QObject* source);
    void ChangeFAddressBtnClick(QObject* source);
    void CRCValueDropdownSelect(QObject* source);
    void FWLoadBtnClick(QObject* source);
    void MethodSelectionCombo_OnSelect(QObject* source);
    void FWUpdateBtnClick(QObject* source);
    void ListUpdateMethods();
    FirmwareUpdateSettings firmwareUpdateSettings;  // the TFTP server's settings and the update's bounds
    void ErrorLogLoadBtnClick(QObject* source);
    void ErrorLogReadBtnClick(QObject* source);
    void ErrorLogSaveBtnClick(QObject* source);
    void ReloadWebviewBtnClick(QObject* source);
    void Manual1Click(QObject* source);
    void DemoBtn1Click(QObject* source);
    void DemoBtn2Click(QObject* source);
    // Shows the messages of `debugProgress` in DebugOutput until its `running` flag is cleared.
    void PollDebugProgress();

  protected:
    void closeEvent(QCloseEvent* event) override;
    // The identity page's key filter on DeviceNameInput and FAddressInput.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildFrame(QWidget* client);
    // Each card's layout and wiring, in its page file; the bottom row's in NodeRow.cpp.
    void buildNodeRow(QWidget* client);
    void connectNodeRow();
    void buildBasicTab();
    void connectBasicTab();
    void buildFWUpdateTab();
    void connectFWUpdateTab();
    void buildErrorLogTab();
    void connectErrorLogTab();
    void buildDebugTab();
    void connectDebugTab();
    void buildStatusTab();
    void connectStatusTab();
    void buildMenu();
    void connectHandlers();
    void selectStartupLanguage();
    void changeLanguage(const std::string& code, const char* translationFile);

    // Nodes of the last search, in the order of NodeIDCombo's entries; null until the first search.
    std::unique_ptr<NodeList> availableNodes;

    // The rules of the device controls, and the widgets they apply to (found by object name). While work
    // talks to a sensor, its rules hold off every control that could start other such work.
    DeviceControls deviceControls;
    std::array<QWidget*, DeviceControls::controlCount> deviceControlWidgets{};
    void findDeviceControls();

    // Waits that paint running on the UI thread (nested ones count too), and a close asked for
    // meanwhile: the window closes only after the outermost handler has returned.
    int pollDepth = 0;
    bool closePending = false;
};

// Module globals, touched only by the UI thread.
extern TStelvaneForm* StelvaneForm;
extern std::uint32_t hostIp;  // first octet in the lowest byte
extern std::string hostIpText;
extern std::string serverIpText;
extern std::string selectedDeviceIp;
extern std::unique_ptr<GUIProgress> snifferProgress;
extern std::unique_ptr<GUIProgress> debugProgress;
extern std::map<std::string, std::string> translations;
extern std::string currentLanguage;
extern std::wstring appDirectory;
