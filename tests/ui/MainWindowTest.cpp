/*
 * Drives the main window as the program builds it: its layout and captions, the language read from
 * config/settings.ini and switched from the menu, which device controls each UI operation turns on
 * or off, tree navigation, the status card's web view, the CRC calculator and the digit-only
 * validators. The poll tests run real worker threads that log into a GUIProgress while PollWorker,
 * inside a WindowWait, shows each message, joins the thread and keeps a running count. The private
 * window-system header lets one test queue raw input and see whether a wait drops it or passes it
 * on. Module globals that a test sets are cleared by that test, because later tests share them.
 */
#include <qpa/qwindowsysteminterface.h>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QValidator>
#include <QWindow>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "UiTestSupport.h"
#include "ui/AboutForm.h"
#include "ui/DropDownComboBox.h"
#include "ui/ViewController.h"
#include "ui/WindowWait.h"

namespace {

// Same set-up as FormFixture, but hidden unless asked. translations and currentLanguage are
// cleared before the window exists, so the constructor takes the language from the settings the
// test wrote. The destructor nulls StelvaneForm and AboutDialog so no global points at the
// destroyed window.
struct Form {
    std::unique_ptr<TStelvaneForm> window;
    explicit Form(bool show = false) {
        translations.clear();
        currentLanguage.clear();
        window = std::make_unique<TStelvaneForm>();
        StelvaneForm = window.get();
        // The dialog is parented to the window and is destroyed with it; the destructor only
        // clears the pointer.
        AboutDialog = new TAboutDialog(window.get());
        if (show) {
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        }
    }
    ~Form() {
        StelvaneForm = nullptr;
        AboutDialog = nullptr;
    }
    TStelvaneForm* operator->() const { return window.get(); }
};

// Object name of the first ticked language action, or an empty string when none is ticked, as
// after storing jp or after picking the ticked language again.
QString checkedLanguage(TStelvaneForm* form) {
    for (QAction* item : {form->German1, form->English1, form->Chinese1, form->Japanese1}) {
        if (item->isChecked()) return item->objectName();
    }
    return QString();
}

// Clicks the centre of the single item with exactly this text through the tree's viewport, as a
// user would, so the window's own click handling picks the card. A missing or duplicated node
// fails the test before any click.
void clickNode(QTreeWidget* tree, const QString& text) {
    const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    const QRect rect = tree->visualItemRect(found.front());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
}

// Throws from inside Qt's event delivery, as a failing handler would.
class ThrowingObject : public QObject {
  public:
    // Only the User event throws. Every other event goes to QObject as usual, so the object can be
    // made and destroyed normally.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("event failed");
        return QObject::event(e);
    }
};

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void componentsHaveTheirNamesPlacesAndCaptions() {
        WorkDir dir;
        Form form;
        QCOMPARE(form->windowTitle(), QStringLiteral("KORVA Stelvane"));
        // The central widget plus the status bar make up the 749 by 403 client area.
        QCOMPARE(form->centralWidget()->size() + QSize(0, form->StatusBar->height()), QSize(749, 403));
        // With no maximize button and equal minimum and maximum sizes, the window stays at that
        // size.
        QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(form->minimumSize(), form->maximumSize());
        const struct {
            const char* name;
            QRect geometry;
        } places[] = {
            {"TabTreeView", {3, 5, 89, 335}},
            {"Tabs", {109, 5, 628, 335}},
            {"NetworkAdapterCombo", {109, 352, 176, 23}},
            {"IPDigit1", {318, 352, 33, 23}},
            {"IPDigit4", {435, 352, 33, 23}},
            {"NodeIDCombo", {546, 352, 135, 23}},
            {"SearchNodesBtn", {687, 351, 47, 25}},
            {"DeviceNameGroupBox", {8, 8, 300, 106}},
            {"FAddressGroupBox", {314, 8, 300, 106}},
            {"CRCCalculatorGroupBox", {316, 120, 300, 106}},
            {"FWUpdateOutput", {8, 7, 609, 266}},
            {"FWUpdateProgressBar", {8, 279, 609, 17}},
            {"ErrorOutput", {8, 8, 609, 265}},
            {"DebugOutput", {10, 9, 609, 272}},
            {"DemoBtn1", {10, 287, 55, 33}},
            {"WebBrowserPlace", {0, 0, 625, 297}},
            {"ReloadWebviewBtn", {480, 303, 139, 25}},
        };
        // Each geometry is relative to the widget's parent; a missing widget fails with its name.
        for (const auto& place : places) {
            auto* widget = form->findChild<QWidget*>(QLatin1String(place.name));
            QVERIFY2(widget, place.name);
            QCOMPARE(widget->geometry(), place.geometry);
        }
        const struct {
            const char* name;
            const char* caption;
        } captions[] = {
            {"NetworkAdapterLabel", "Network adapter:"},
            {"NodeIdLabel", "MAC Addr:"},
            {"SearchNodesBtn", "Search"},
            {"ChangeDeviceNameBtn", "Set"},
            {"ItemNumberLabel", "Item number:"},
            {"SerialNumberLabel", "Serial number:"},
            {"FWLoadBtn", "Open"},
            {"FWUpdateBtn", "Update"},
            {"ErrorLogLoadBtn", "Open"},
            {"ErrorLogReadBtn", "Read"},
            {"DemoBtn2", "Demo2"},
            {"ReloadWebviewBtn", "Reload"},
        };
        for (const auto& caption : captions) {
            auto* widget = form->findChild<QWidget*>(QLatin1String(caption.name));
            QVERIFY2(widget, caption.name);
            // Labels and buttons both expose a text property, so one read covers either kind.
            const QString text = widget->property("text").toString();
            QCOMPARE(text, QString::fromLatin1(caption.caption));
        }
        QCOMPARE(form->FAddressGroupBox->title(), QStringLiteral("F-Address"));
        // Five CRC entries, with none selected until one is picked.
        QCOMPARE(form->CRCValueDropdown->count(), 5);
        QCOMPARE(form->CRCValueDropdown->currentIndex(), -1);
        QCOMPARE(form->DeviceNameInput->maxLength(), 240);
        QCOMPARE(form->FAddressInput->maxLength(), 5);
        QCOMPARE(form->FAddressInput->toolTip(), QStringLiteral("1 - 65534"));
        QCOMPARE(form->ErrorOutput->horizontalHeaderItem(2)->text(), QStringLiteral("Error"));
        QCOMPARE(form->ErrorOutput->columnWidth(2), 320);
        QVERIFY(!form->Japanese1->isEnabled());
        QCOMPARE(form->Language1->actions().size(), 4);
        QCOMPARE(form->File1->actions().size(), 3);  // Language, separator, Close
        // The file dialogs are made on demand. None exists yet, and two calls of ensureFileDialogs
        // still leave three, so the second call makes none.
        QVERIFY(!form->OpenFWUpdate);
        form->ensureFileDialogs();
        form->ensureFileDialogs();
        QCOMPARE(form->findChildren<QFileDialog*>().size(), 3);
        // The firmware dialog is found by object name; the error-log dialogs are reached through
        // their members.
        QCOMPARE(form->findChild<QFileDialog*>("OpenFWUpdate")->nameFilters(), QStringList{"kfu (*.kfu)"});
        QCOMPARE(form->OpenErrorLogDialog->nameFilters(), QStringList{"kel (*.kel)"});
        QCOMPARE(form->SaveErrorLogDialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(form->SaveErrorLogDialog->windowTitle(), QStringLiteral("Save ErrorLog"));
        QCOMPARE(form->Tabs->currentWidget(), form->BasicTab);
        QVERIFY(!form->DebugTab->isEnabled());
        // debugProgress already exists and is running once the window is built.
        QVERIFY(debugProgress && debugProgress->running);
        // The web view is made on first navigation only.
        QVERIFY(!form->WebBrowser1);
        QVERIFY(!form->findChild<QWidget*>("WebBrowser1"));
    }

    // The window colour (the palette's base colour), not the button face, behind the frame and the cards;
    // the status bar keeps the button face.
    void backgroundIsTheWindowColour() {
        WorkDir dir;
        Form form(true);
        const QColor base = form->palette().color(QPalette::Base);
        // Base and Button must differ, or the pixel checks could not tell the window colour from
        // the button face.
        QVERIFY(base != form->palette().color(QPalette::Button));
        for (QWidget* card : {form->BasicTab, form->ErrorLogTab}) {
            form->Tabs->setCurrentWidget(card);
            const QImage picture = form->grab().toImage();
            // One point on the frame outside the cards and one near the lower right of each card,
            // both mapped into the coordinates of the grabbed picture.
            const QPoint frame = form->centralWidget()->mapTo(form.window.get(), QPoint(100, 200));
            const QPoint inCard = card->mapTo(form.window.get(), QPoint(600, 320));
            QCOMPARE(picture.pixelColor(frame), base);
            QCOMPARE(picture.pixelColor(inCard), base);
            const QPoint inStatusBar =
                form->StatusBar->mapTo(form.window.get(), QPoint(form->StatusBar->width() - 100, 9));
            QCOMPARE(picture.pixelColor(inStatusBar), form->palette().color(QPalette::Window));
        }
    }

    void firstStartWithoutSettingsKeepsBuiltInCaptions() {
        WorkDir dir;
        Form form;
        // The built-in captions differ from en.po's, as the storedLanguage rows show ("Open"
        // against "Load", "adapter" against "Adapter"). These checks therefore prove that no .po
        // file was read, although English is ticked and en is written back.
        QCOMPARE(form->NetworkAdapterLabel->text(), QStringLiteral("Network adapter:"));
        QCOMPARE(form->FAddressGroupBox->title(), QStringLiteral("F-Address"));
        QCOMPARE(form->FWLoadBtn->text(), QStringLiteral("Open"));
        QCOMPARE(checkedLanguage(form.window.get()), QStringLiteral("English1"));
        QCOMPARE(QString::fromStdString(currentLanguage), QStringLiteral("en"));
        QVERIFY(translations.empty());
        QCOMPARE(WorkDir::read("config/settings.ini"), QByteArray("[lastSession]\r\nlanguage = en\r\n"));
    }

    void firstStartWithoutConfigFolderStillStarts() {
        // English is still ticked without a config folder, and no settings file is created.
        WorkDir dir(false);
        Form form;
        QCOMPARE(checkedLanguage(form.window.get()), QStringLiteral("English1"));
        QVERIFY(!QFile::exists("config/settings.ini"));
    }

    void storedLanguage_data() {
        // settings is written to config/settings.ini before the window exists. The other columns
        // are the adapter and load captions, the name of the ticked action and the resulting
        // currentLanguage.
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("adapterCaption");
        QTest::addColumn<QString>("loadCaption");
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QByteArray("[lastSession]\r\nlanguage = en\r\n") << "Network Adapter:"
                            << "Load"
                            << "English1"
                            << "en";
        QTest::newRow("de") << QByteArray("[lastSession]\r\nlanguage = de\r\n") << "Netzwerkadapter:"
                            << "Laden"
                            << "German1"
                            << "de";
        QTest::newRow("cn") << QByteArray("[lastSession]\r\nlanguage = cn\r\n")
                            << QString::fromUtf16(u"\u7F51\u7EDC\u9002\u914D\u5668\uFF1A")
                            << QString::fromUtf16(u"\u52A0\u8F7D") << "Chinese1"
                            << "cn";
        // jp becomes the current language but loads no captions and ticks no action.
        QTest::newRow("jp reads nothing, ticks nothing")
            << QByteArray("[lastSession]\r\nlanguage = jp\r\n") << "Network Adapter:"
            << "Load"
            << ""
            << "jp";
        // The language code is matched case-sensitively: DE is not taken, and currentLanguage
        // stays empty.
        QTest::newRow("DE is not de")
            << QByteArray("[lastSession]\r\nlanguage = DE\r\n") << "Network Adapter:"
            << "Load"
            << ""
            << "";
        // Without the key the language falls back to en and en.po is read, which gives "Load".
        QTest::newRow("key missing") << QByteArray("[other]\r\nx = 1\r\n") << "Network Adapter:"
                                     << "Load"
                                     << "English1"
                                     << "en";
        // Section and key names match in any case, and LF line ends and no spaces around the
        // equals sign are accepted.
        QTest::newRow("section and key case-insensitive")
            << QByteArray("[LastSession]\nLanguage=de\n") << "Netzwerkadapter:"
            << "Laden"
            << "German1"
            << "de";
    }
    void storedLanguage() {
        QFETCH(QByteArray, settings);
        QFETCH(QString, adapterCaption);
        QFETCH(QString, loadCaption);
        QFETCH(QString, ticked);
        QFETCH(QString, language);
        WorkDir dir;
        WorkDir::write("config/settings.ini", settings);
        Form form;
        QCOMPARE(form->NetworkAdapterLabel->text(), adapterCaption);
        QCOMPARE(form->FWLoadBtn->text(), loadCaption);
        // Both Open buttons take the same translated caption.
        QCOMPARE(form->ErrorLogLoadBtn->text(), loadCaption);
        QCOMPARE(checkedLanguage(form.window.get()), ticked);
        QCOMPARE(QString::fromStdString(currentLanguage), language);
    }

    void missingKeyIsWrittenAndOtherSectionsKept() {
        WorkDir dir;
        // A comment line and an unrelated section are already there, and the language key is
        // missing.
        WorkDir::write("config/settings.ini", "; note\r\n[other]\r\nx = 1\r\n");
        Form form;
        const QByteArray written = WorkDir::read("config/settings.ini");
        QVERIFY2(written.contains("[other]\r\nx = 1\r\n"), written.constData());
        QVERIFY2(written.contains("[lastSession]\r\nlanguage = en\r\n"), written.constData());
        QVERIFY(written.contains("; note"));
        // Writing adds no doubled line ends and no byte-order mark at the start.
        QVERIFY(!written.contains("\n\n") && !written.startsWith("\xEF\xBB\xBF"));
    }

    void switchingLanguagesSavesLoadsAndApplies() {
        WorkDir dir;
        WorkDir::write("config/settings.ini", "[lastSession]\r\nlanguage = de\r\n");
        Form form;
        QCOMPARE(form->SearchNodesBtn->text(), QStringLiteral("Suchen"));
        // Triggering a language applies its captions at once, the list's column headers included,
        // and writes its code to the settings.
        form->Chinese1->trigger();
        QCOMPARE(form->SearchNodesBtn->text(), QString::fromUtf16(u"\u641C\u7D22"));
        QCOMPARE(form->ErrorOutput->horizontalHeaderItem(0)->text(),
                 QString::fromUtf16(u"\u65F6\u95F4\u6233"));
        QCOMPARE(checkedLanguage(form.window.get()), QStringLiteral("Chinese1"));
        QCOMPARE(QString::fromStdString(currentLanguage), QStringLiteral("cn"));
        QCOMPARE(WorkDir::read("config/settings.ini"), QByteArray("[lastSession]\r\nlanguage = cn\r\n"));
        form->English1->trigger();
        QCOMPARE(form->SearchNodesBtn->text(), QStringLiteral("Search"));
        QCOMPARE(form->File1->title(), QStringLiteral("File"));
        QCOMPARE(checkedLanguage(form.window.get()), QStringLiteral("English1"));
        QCOMPARE(WorkDir::read("config/settings.ini"), QByteArray("[lastSession]\r\nlanguage = en\r\n"));
    }

    void englishFileLackingAKeyLeavesTheGermanCaption() {
        WorkDir dir;
        WorkDir::write("config/settings.ini", "[lastSession]\r\nlanguage = de\r\n");
        // An en.po that holds only the Search entry.
        WorkDir::write("lang/en.po", "msgid \"Search\"\nmsgstr \"Search\"\n");
        Form form;
        form->English1->trigger();
        QCOMPARE(form->SearchNodesBtn->text(), QStringLiteral("Search"));
        // A caption absent from the file keeps its current German text and does not return to the
        // built-in English one.
        QCOMPARE(form->FWUpdateBtn->text(), QStringLiteral("Aktualisieren"));
    }

    void pickingTheTickedLanguageAgainUnticksAndReloads() {
        WorkDir dir;
        Form form;
        QCOMPARE(checkedLanguage(form.window.get()), QStringLiteral("English1"));
        QCOMPARE(form->FWLoadBtn->text(), QStringLiteral("Open"));
        // Triggering the ticked action unticks it, yet en.po is still read and applied and en is
        // stored.
        form->English1->trigger();
        QCOMPARE(checkedLanguage(form.window.get()), QString());
        QCOMPARE(form->FWLoadBtn->text(), QStringLiteral("Load"));  // en.po was read and applied
        QCOMPARE(QString::fromStdString(currentLanguage), QStringLiteral("en"));
        QCOMPARE(WorkDir::read("config/settings.ini"), QByteArray("[lastSession]\r\nlanguage = en\r\n"));
    }

    void japaneseHandlerStoresCodeOnly() {
        WorkDir dir;
        Form form;
        // The handler is called directly because the Japanese action is disabled. It stores jp in
        // currentLanguage and in the settings but leaves every caption as it was.
        form->ChangeLanguage_JP(form->Japanese1);
        QCOMPARE(QString::fromStdString(currentLanguage), QStringLiteral("jp"));
        QCOMPARE(form->FWLoadBtn->text(), QStringLiteral("Open"));
        QCOMPARE(WorkDir::read("config/settings.ini"), QByteArray("[lastSession]\r\nlanguage = jp\r\n"));
    }

    // Each row: the control's enabled state at start, then after each operation ('1' on, '0' off,
    // '-' unchanged). Each operation runs once with every control on and once with every control off.
    void deviceControlStates_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("states");  // start, reset, enable (method selected), enable (none), lock
        QTest::newRow("TabTreeView") << "TabTreeView"
                                     << "11110";
        // Worked example: "0-110" reads off at start, left alone by reset, on after both enable
        // variants and off after the lock.
        QTest::newRow("NodeIDCombo") << "NodeIDCombo"
                                     << "0-110";
        QTest::newRow("NetworkAdapterCombo") << "NetworkAdapterCombo"
                                             << "1-11-";
        QTest::newRow("ChangeDeviceNameBtn") << "ChangeDeviceNameBtn"
                                             << "00---";
        QTest::newRow("ChangeFAddressBtn") << "ChangeFAddressBtn"
                                           << "00---";
        QTest::newRow("FWLoadBtn") << "FWLoadBtn"
                                   << "11--0";
        QTest::newRow("FWUpdateBtn") << "FWUpdateBtn"
                                     << "0-1-0";
        QTest::newRow("FWForceCheckbox") << "FWForceCheckbox"
                                         << "0---0";
        QTest::newRow("MethodSelectionCombo") << "MethodSelectionCombo"
                                              << "0---0";
        // The read button turns on with a device whether or not a method is selected, and the lock
        // leaves it alone.
        QTest::newRow("ErrorLogReadBtn") << "ErrorLogReadBtn"
                                         << "0011-";
        QTest::newRow("ErrorLogSaveBtn") << "ErrorLogSaveBtn"
                                         << "00---";
        QTest::newRow("ReloadWebviewBtn") << "ReloadWebviewBtn"
                                          << "0011-";
    }
    void deviceControlStates() {
        QFETCH(QString, control);
        QFETCH(QString, states);
        WorkDir dir;
        Form form;
        // Controls are found by object name, so a renamed widget fails here.
        auto* widget = form->findChild<QWidget*>(control);
        QVERIFY(widget);
        QCOMPARE(widget->isEnabled(), states[0] == '1');
        // The operations follow the order of the states string after its first character.
        const std::function<void(TStelvaneForm*)> operations[] = {
            [](TStelvaneForm* f) { f->ResetDeviceUi(); },
            [](TStelvaneForm* f) {
                // Each run of this operation adds another item and selects the first, so
                // EnableDeviceUi sees a selected method.
                f->MethodSelectionCombo->addItem("method");
                f->MethodSelectionCombo->setCurrentIndex(0);
                f->EnableDeviceUi();
            },
            [](TStelvaneForm* f) {
                // Clearing the combo leaves no method, the case the states column calls enable
                // (none).
                f->MethodSelectionCombo->clear();
                f->EnableDeviceUi();
            },
            [](TStelvaneForm* f) { f->LockUiForUpdate(); },
        };
        for (int op = 0; op < 4; ++op) {
            for (bool before : {true, false}) {
                // Setting the control each way first tells '-' (left alone) apart from an
                // operation that happens to set the same value.
                widget->setEnabled(before);
                operations[op](form.window.get());
                const QChar expected = states[op + 1];
                // For example, '1' expects on after either starting state, and '-' expects the
                // state set just before.
                const bool after = expected == '-' ? before : expected == '1';
                QVERIFY2(widget->isEnabled() == after,
                         qPrintable(QStringLiteral("operation %1, before %2").arg(op).arg(before)));
            }
        }
    }

    void resetEmptiesTheDeviceFields() {
        WorkDir dir;
        Form form;
        // Fills every field that ResetDeviceUi should empty, plus both IP globals.
        form->NodeIDCombo->addItems({"00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5F"});
        form->NodeIDCombo->setCurrentIndex(1);
        form->UIDInput->setText("0x8a1b2c3d");
        form->DeviceNameInput->setText("sensor-1");
        form->FAddressInput->setText("42");
        form->CurrentNodeIdLabel->setText("sensor-1");
        form->ErrorOutput->setRowCount(3);
        serverIpText = "10.0.0.1";
        selectedDeviceIp = "10.0.0.2";
        form->ResetDeviceUi();
        QCOMPARE(form->NodeIDCombo->count(), 0);
        QCOMPARE(form->UIDInput->text(), QString());
        QCOMPARE(form->DeviceNameInput->text(), QString());
        QCOMPARE(form->FAddressInput->text(), QString());
        QCOMPARE(form->CurrentNodeIdLabel->text(), QStringLiteral("n/a"));
        QCOMPARE(form->CurrentFAddressLabel->text(), QStringLiteral("n/a"));
        QCOMPARE(form->ErrorOutput->rowCount(), 0);
        // Reset drops the selected device's address but keeps the server address. The test clears
        // serverIpText itself because it is a global.
        QCOMPARE(selectedDeviceIp, std::string());
        QCOMPARE(serverIpText, std::string("10.0.0.1"));
        serverIpText.clear();
    }

    void treeNodesShowTheirCards() {
        WorkDir dir;
        Form form(true);
        // Four top-level nodes, one for each card.
        QCOMPARE(form->TabTreeView->topLevelItemCount(), 4);
        const struct {
            const char* node;
            QWidget* card;
        } pages[] = {{"FW Update", form->FWUpdateTab},
                     {"Error Log", form->ErrorLogTab},
                     {"Status", form->StatusTab},
                     {"Basic", form->BasicTab},
                     {"Basic", form->BasicTab}};
        // Basic comes last twice, so clicking the node of the card already shown keeps that card.
        for (const auto& page : pages) {
            clickNode(form->TabTreeView, QLatin1String(page.node));
            QCOMPARE(form->Tabs->currentWidget(), page.card);
        }
        // With no device selected the status card navigates nowhere: no web view is made.
        QVERIFY(!form->WebBrowser1);
        // The node texts stay English whatever the language.
        form->German1->trigger();
        clickNode(form->TabTreeView, "Error Log");
        QCOMPARE(form->Tabs->currentWidget(), form->ErrorLogTab);
    }

    void statusCardMakesTheWebViewFromTheModuleOnce() {
        WorkDir dir;
        Form form(true);
        // The address is set only for the click and cleared at once, so later tests see no
        // selected device.
        selectedDeviceIp = "127.0.0.1";
        clickNode(form->TabTreeView, "Status");
        selectedDeviceIp.clear();
        QWidget* view = form->findChild<QWidget*>("WebBrowser1");
        QVERIFY(view);
        QCOMPARE(view, form->WebBrowser1);
        // The view is a QWebEngineView made on the status card in the placeholder's geometry, and
        // the placeholder is hidden.
        QCOMPARE(view->metaObject()->className(), "QWebEngineView");
        QCOMPARE(view->parentWidget(), form->StatusTab);
        QCOMPARE(view->geometry(), form->WebBrowserPlace->geometry());
        QVERIFY(view->isVisible());
        QVERIFY(!form->WebBrowserPlace->isVisible());
        // Navigation is asynchronous, so the URL is polled until it becomes the device address
        // followed by /data.shtml.
        QTRY_COMPARE(view->property("url").toUrl(), QUrl("http://127.0.0.1/data.shtml"));
        // Reloading navigates the same view again.
        selectedDeviceIp = "127.0.0.2";
        // nullptr is passed as the sender. The reload navigates the existing view, and the count
        // below shows that no second view is made.
        form->ReloadWebviewBtnClick(nullptr);
        selectedDeviceIp.clear();
        QCOMPARE(form->findChildren<QWidget*>("WebBrowser1").size(), 1);
        QTRY_COMPARE(view->property("url").toUrl(), QUrl("http://127.0.0.2/data.shtml"));
    }

    void crcCalculatorShowsTheFormatsCrc() {
        WorkDir dir;
        Form form;
        // Each string gives the same CRC in hex and in decimal; entry 0 gives zero.
        const char* expected[] = {"HEX: 0x00000000 / DEZ: 0", "HEX: 0xF4ACFB13 / DEZ: 4104977171",
                                  "HEX: 0x1DF50D35 / DEZ: 502598965", "HEX: 0xE959F626 / DEZ: 3914987046",
                                  "HEX: 0x3BEA1A6A / DEZ: 1005197930"};
        for (int index = 0; index < 5; ++index) {
            // setCurrentIndex does not emit activated, which only a user's choice does, so the
            // signal is emitted by hand to run the handler.
            form->CRCValueDropdown->setCurrentIndex(index);
            emit form->CRCValueDropdown->activated(index);
            QCOMPARE(form->CRCValueOutput->text(), QString::fromLatin1(expected[index]));
        }
    }

    // The fields that take digits only, each with its declared rule, also where it is read-only.
    void digitsOnlyFieldsAcceptNothingElse() {
        WorkDir dir;
        Form form;
        for (QLineEdit* field : {form->IPDigit4, form->FAddressInput, form->CRCValueOutput}) {
            // Each field must have a validator; its object name shows which one lacked it.
            const QValidator* rule = field->validator();
            QVERIFY2(rule, qPrintable(field->objectName()));
            QString digits = QStringLiteral("4711"), letters = QStringLiteral("0x1A");
            int at = 0;
            QCOMPARE(rule->validate(digits, at), QValidator::Acceptable);
            QCOMPARE(rule->validate(letters, at), QValidator::Invalid);
        }
        // The CRC output is read-only yet carries the same digits-only rule.
        QVERIFY(form->CRCValueOutput->isReadOnly());
    }

    void pollLoopShowsEveryMessageInOrderBeforeTheJoin() {
        WorkDir dir;
        Form form;
        GUIProgress progress;
        progress.running = true;
        // The worker logs three lines and ends by clearing running. PollWorker must show the lines
        // in order and join the thread before it returns.
        std::thread worker([&progress] {
            progress.addMessage("first");
            progress.addMessage("second");
            progress.addMessage("third");
            progress.running = false;
        });
        std::int32_t shown = 0;
        QStringList seen;
        WindowWait wait(*form.window, WaitInput::passed);
        // shown counts the messages already shown; the callback receives each message as it is
        // shown.
        form->PollWorker(wait, progress, worker, form->DebugOutput, shown,
                         [&seen](const std::string& message) { seen << QString::fromStdString(message); });
        // A joined thread is no longer joinable.
        QVERIFY(!worker.joinable());
        QCOMPARE(shown, 3);
        QCOMPARE(seen, QStringList({"first", "second", "third"}));
        QCOMPARE(form->DebugOutput->toPlainText(), QStringLiteral("first\nsecond\nthird"));
    }

    void pollLoopKeepsCountOverWorkers() {
        WorkDir dir;
        Form form;
        GUIProgress progress;
        std::int32_t shown = 0;
        WindowWait wait(*form.window, WaitInput::passed);
        // Both workers log into the same GUIProgress and share one shown counter. The second call
        // therefore shows only the new line, the count reaches 2, and the output keeps both lines.
        for (int image = 0; image < 2; ++image) {
            progress.running = true;
            std::thread worker([&progress, image] {
                progress.addMessage("image " + std::to_string(image));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                progress.running = false;
            });
            form->PollWorker(wait, progress, worker, form->FWUpdateOutput, shown);
            QCOMPARE(shown, image + 1);
        }
        QCOMPARE(form->FWUpdateOutput->toPlainText(), QStringLiteral("image 0\nimage 1"));
    }

    void pollLoopShowsLinesLoggedAfterRunningWasCleared() {
        WorkDir dir;
        Form form;
        GUIProgress progress;
        progress.running = true;
        // As the TFTP server does: `running` cleared at the transfer's end, lines logged after it.
        std::thread worker([&progress] {
            progress.addMessage("Download successful");
            progress.running = false;
            // The pause puts the last two lines well after running is false. They appear only if
            // the loop keeps reading until the worker has ended, not only until running is
            // cleared.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            progress.addMessage("server stopped");
            progress.addMessage("DONE");
        });
        std::int32_t shown = 0;
        WindowWait wait(*form.window, WaitInput::passed);
        form->PollWorker(wait, progress, worker, form->FWUpdateOutput, shown);
        QCOMPARE(shown, 3);
        QCOMPARE(form->FWUpdateOutput->toPlainText(),
                 QStringLiteral("Download successful\nserver stopped\nDONE"));
    }

    void closeDuringThePollTakesEffectAfterTheHandler() {
        WorkDir dir;
        Form form(true);
        GUIProgress progress;
        progress.running = true;
        // The worker ends only when released, which keeps PollWorker busy while the close arrives.
        std::atomic<bool> release{false};
        std::thread worker([&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            progress.running = false;
        });
        bool visibleAfterClose = false;
        QTimer::singleShot(20, form.window.get(), [&] {
            form->File2->trigger();  // File/Close while the handler polls
            // Sampled right after the close is triggered: the window must still be visible.
            visibleAfterClose = form->isVisible();
            // Released 30 ms after the close, so the handler returns only after the close was
            // requested.
            QTimer::singleShot(30, [&] { release = true; });
        });
        {
            // The wait ends with this block, before the checks.
            WindowWait wait(*form.window, WaitInput::passed);
            std::int32_t shown = 0;
            form->PollWorker(wait, progress, worker, form->DebugOutput, shown);
        }
        QVERIFY(visibleAfterClose);
        // The window is still visible once the handler has returned; the close then takes effect
        // within two seconds.
        QVERIFY(form->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 2000);
    }

    // Input that the window system queues while a wait holds input back (a click, keys, a wheel turn, a
    // tap) never acts: not during the wait and not after it, also when no pass of the wait came after
    // it. A wait that passes input acts on it inside. The busy cursor shows during either wait only.
    void waitDropsHeldInputOrPassesIt_data() {
        // held runs the wait with input held back; false runs it with input passed.
        QTest::addColumn<bool>("held");
        QTest::newRow("held back") << true;
        QTest::newRow("passed") << false;
    }
    void waitDropsHeldInputOrPassesIt() {
        QFETCH(bool, held);
        WorkDir dir;
        Form form(true);
        // The window must be active for the queued keys to reach the focused input.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.window.get()));
        QPushButton* button = form->SearchNodesBtn;
        button->setEnabled(true);  // with no adapter chosen its handler does nothing
        int presses = 0;
        // Counts the button's presses, from both the click and the tap.
        QObject::connect(button, &QPushButton::pressed, [&presses] { ++presses; });
        // The typed z keys go to the name field.
        form->DeviceNameInput->setFocus();
        QComboBox* combo = form->CRCValueDropdown;
        QWindow* window = form->windowHandle();
        const auto centreOf = [&](QWidget* widget) {
            return widget->mapTo(form.window.get(), QPointF(widget->rect().center()));
        };
        // Queues a left press and release at the button's centre for asynchronous delivery, as the
        // window system would.
        const auto queueClick = [&] {
            const QPointF at = centreOf(button);
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                    window, at, window->mapToGlobal(at),
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::LeftButton, type);
        };
        // Static, so both data rows reuse one touch device in this process.
        static QPointingDevice* const touchscreen = QTest::createTouchDevice();

        Qt::CursorShape cursorInside = Qt::ArrowCursor;
        {
            WindowWait wait(*form.window, held ? WaitInput::heldBack : WaitInput::passed);
            // Two z key presses, each with its release, which give "zz" when passed.
            for (const QEvent::Type type :
                 {QEvent::KeyPress, QEvent::KeyRelease, QEvent::KeyPress, QEvent::KeyRelease})
                QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                    window, type, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
            const QPointF onCombo = centreOf(combo);
            // One wheel step of -120 over the combo, which moves it from no selection to the first
            // entry when passed.
            QWindowSystemInterface::handleWheelEvent(window, onCombo, window->mapToGlobal(onCombo), QPoint(),
                                                     QPoint(0, -120));
            queueClick();  // after the keys: passed, it moves the focus to the button
            const QPointF onButton = window->mapToGlobal(centreOf(button));
            // A touch press and release at the button, which is the second press when passed.
            for (const QEventPoint::State state :
                 {QEventPoint::State::Pressed, QEventPoint::State::Released}) {
                QWindowSystemInterface::TouchPoint point;
                point.id = 1;
                point.state = state;
                point.area = QRectF(onButton - QPointF(2, 2), QSizeF(4, 4));
                point.pressure = state == QEventPoint::State::Pressed ? 1 : 0;
                QWindowSystemInterface::handleTouchEvent<QWindowSystemInterface::AsynchronousDelivery>(
                    window, touchscreen, {point});
            }
            // Held back: the wait ends with everything still queued.
            if (!held)
                wait.until([] { return QWindowSystemInterface::windowSystemEventsQueued() == 0; },
                           std::chrono::seconds(10));
            // The cursor is read while the wait is still alive.
            cursorInside = form->cursor().shape();
        }
        // WaitCursor inside either kind of wait, and the arrow again once the wait has ended.
        QCOMPARE(cursorInside, Qt::WaitCursor);
        QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
        // Held back or passed, nothing remains queued once the wait is over.
        QCOMPARE(QWindowSystemInterface::windowSystemEventsQueued(), 0);
        // Flushing and processing events gives any held input a last chance to act; in the
        // held-back row it must not.
        QWindowSystemInterface::flushWindowSystemEvents();
        QCoreApplication::processEvents();
        // Passed: one press from the click and one from the tap, "zz" typed and the combo moved to
        // entry 0. Held back: none of this happens.
        QCOMPARE(presses, held ? 0 : 2);  // the click and the tap
        QCOMPARE(form->DeviceNameInput->text(), held ? QString() : QStringLiteral("zz"));
        QCOMPARE(combo->currentIndex(), held ? -1 : 0);
        // What is given once the wait is over acts again.
        queueClick();
        QWindowSystemInterface::flushWindowSystemEvents();
        // In either row the click made after the wait adds exactly one press.
        QCOMPARE(presses, held ? 1 : 3);
    }

    // A poll loop left by an exception tells a worker that runs until told to end, joins it, and passes
    // the exception on: the window is not held by a worker that nobody stops.
    void pollLoopLeftByAnExceptionStopsTheWorkerFirst() {
        WorkDir dir;
        Form form;
        GUIProgress progress;
        progress.running = true;
        std::atomic<bool> told{false};
        // The worker logs one message, then runs until it is told to stop.
        std::thread worker([&] {
            progress.addMessage("found node");
            while (!told) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        std::int32_t shown = 0;
        QString caught;
        try {
            // The wait is inside the try, so it ends while the exception unwinds.
            WindowWait wait(*form.window, WaitInput::passed);
            // No output widget is given. The message callback throws on the first message, and the
            // last argument is how PollWorker tells the worker to end.
            form->PollWorker(
                wait, progress, worker, nullptr, shown,
                [](const std::string&) { throw std::out_of_range("no such node"); }, [&] { told = true; });
        } catch (const std::out_of_range& error) {
            caught = QString::fromLatin1(error.what());
        }
        QCOMPARE(caught, QStringLiteral("no such node"));
        QVERIFY(told);
        // The flag was set and the thread joined before the exception reached the catch.
        QVERIFY(!worker.joinable());
    }

    void exceptionFromAHandlerShowsABoxAndTheWindowGoesOn() {
        WorkDir dir;
        Form form(true);
        QString boxText;
        bool seen = false;
        // onNextModal takes the box's text and closes the box; seen records that a box came.
        onNextModal([&](QWidget* box) { boxText = static_cast<QMessageBox*>(box)->text(); }, &seen);
        // runHandler catches the exception and shows its type and message in a box.
        StelvaneApplication::runHandler([] { throw std::invalid_argument("stoi"); });
        QVERIFY(seen);
        QCOMPARE(boxText, QStringLiteral("std::invalid_argument: stoi"));
        QVERIFY(form->isVisible());
        // The window still answers input afterwards.
        clickNode(form->TabTreeView, "Error Log");
        QCOMPARE(form->Tabs->currentWidget(), form->ErrorLogTab);
    }

    void exceptionInsideEventDeliveryIsCaughtByTheApplication() {
        WorkDir dir;
        Form form(true);
        ThrowingObject target;
        QString boxText;
        bool seen = false;
        onNextModal([&](QWidget* box) { boxText = static_cast<QMessageBox*>(box)->text(); }, &seen);
        QEvent event(QEvent::User);
        // The exception leaves Qt's delivery of the event; the application catches it and shows
        // the same kind of box.
        QCoreApplication::sendEvent(&target, &event);
        QVERIFY(seen);
        QCOMPARE(boxText, QStringLiteral("std::runtime_error: event failed"));
        QVERIFY(form->isVisible());
    }

    void aboutMenuShowsTheDialogInTheCurrentLanguage() {
        WorkDir dir;
        WorkDir::write("config/settings.ini", "[lastSession]\r\nlanguage = de\r\n");
        Form form(true);
        QString title;
        bool seen = false;
        onNextModal([&](QWidget* dialog) { title = dialog->windowTitle(); }, &seen);
        // Help2 opens the About dialog. Its title is in German, and it carries the de code that
        // the settings chose.
        form->Help2->trigger();
        QVERIFY(seen);
        QCOMPARE(title, QString::fromUtf16(u"\u00DCber"));
        QCOMPARE(AboutDialog->languageCode, std::string("de"));
    }
};

STELVANE_UI_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
