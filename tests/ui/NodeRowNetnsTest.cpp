// The node row and the identity card driven through the window's own widgets: the window in the host
// namespace of a test bed, sensorsim in its sensor namespace. Needs root.
#include <qpa/qwindowsysteminterface.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <vector>

#include "FormFixture.h"
#include "UiTestSupport.h"
#include "WindowScript.h"
#include "firmware/FirmwareFile.h"
#include "firmware/FirmwarePackage.h"
#include "net/NodeSearch.h"
#include "net/SensorIdentity.h"
#include "tests/e2e/NetnsBed.h"
#include "tests/firmware/TestImage.h"
#include "ui/AboutForm.h"
#include "ui/DropDownComboBox.h"
#include "ui/ViewController.h"

namespace {

using namespace std::chrono_literals;

using Form = FormFixture;

// Every control whose click would start work with a sensor is off (the node list during a search only
// lists greyed entries: opening it ends the search).
bool clicksReachNothingOff(const TStelvaneForm* f) {
    // Returns false at the first of the seven listed controls that is enabled. Each pointer is
    // cast to const QWidget* because the braced list needs a single element type and the form's
    // members are of different widget classes.
    for (const QWidget* control :
         {static_cast<const QWidget*>(f->SearchNodesBtn), static_cast<const QWidget*>(f->NetworkAdapterCombo),
          static_cast<const QWidget*>(f->ChangeDeviceNameBtn),
          static_cast<const QWidget*>(f->ChangeFAddressBtn), static_cast<const QWidget*>(f->ErrorLogReadBtn),
          static_cast<const QWidget*>(f->FWUpdateBtn), static_cast<const QWidget*>(f->ReloadWebviewBtn)})
        if (control->isEnabled()) return false;
    // The node combo's rows are read through its model so that each row's own enabled flag can be
    // checked, as well as the combo as a whole.
    const QStandardItemModel* nodes = qobject_cast<const QStandardItemModel*>(f->NodeIDCombo->model());
    // A row counts as clickable only while both the combo and that row are enabled. With the combo
    // off, or with an empty list, the loop finds nothing and the function returns true. For
    // example, an enabled combo whose one row is greyed still passes.
    for (int row = 0; row < f->NodeIDCombo->count(); ++row)
        if (f->NodeIDCombo->isEnabled() && nodes->item(row)->isEnabled()) return false;
    return true;
}

// The opening of most scripts: the bed's adapter chosen, a search, and the one node listed and, once the
// search has ended, picked (which reads its identity).
Script& searchAndPickTheNode(Script& script, TStelvaneForm* f, const netns::NetnsBed& bed) {
    // The steps are chained onto the caller's script, and that same reference is returned so the
    // test can append its own then steps. bed is captured by reference and must therefore outlive
    // the script's run. f is copied as a pointer.
    return script
        .act("choose the adapter", [f, &bed] { chooseAdapter(f, QString::fromStdString(bed.hostIf)); })
        .act("search", [f] { QTest::mouseClick(f->SearchNodesBtn, Qt::LeftButton); })
        .then(
            "the node is listed", [f] { return f->NodeIDCombo->count() == 1; },
            [f] { openList(f->NodeIDCombo); })
        .then(
            "the search has ended", [f] { return searchEnded(f, 1); }, [f] { choose(f->NodeIDCombo, 0); });
}

// A package with one image for the sensor whose UID is `uid` only, and one method "all" that sends it.
std::string packageFor(const QString& folder, const std::string& uid) {
    // The payload is 1500 bytes, all 0x5A. The uid is passed exactly as given, so the caller must
    // write it the way the UID field shows it, as "0x8a1b2c3d" is written further down.
    const FirmwareFile image = testImage("app", std::vector<std::uint8_t>(1500, 0x5A), uid);
    FirmwarePackage writer;
    // Any failing step short-circuits the chain and yields an empty string, which the caller
    // rejects with QVERIFY(!package.empty()).
    if (!writer.create() || !writer.addFile(image) || !writer.addMethod(UpdateMethod{"all", {"app"}}) ||
        !writer.saveArchive("update.kfu", folder.toStdString(), true))
        return {};
    // The returned path joins the folder with the archive name given to saveArchive, so the two
    // names must change together.
    return folder.toStdString() + "/update.kfu";
}

// Runs a command in the host namespace of the bed and waits for it.
bool runInHost(const netns::NetnsBed& bed, const std::vector<std::string>& argv) {
    // Only an exit value of 0 from the wait counts as success. Any other result from wait, within
    // or after the five seconds, gives false.
    netns::ChildProcess command = bed.startInHost(argv);
    return command.wait(5s) == 0;
}

// Returns null both when no modal widget is active and when the active one is not a QMessageBox.
// The scripts' conditions poll this to learn that a handler has opened its box.
QMessageBox* messageBox() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

// Input as the window system delivers it: queued, and taken by the event loop (or a wait) later.
void queueClick(QWidget* target) {
    // The event goes to the top-level QWindow, not to the child widget, so the child's centre is
    // mapped into the top-level widget's coordinates and, for the global position, further to the
    // screen.
    QWidget* top = target->window();
    QWindow* window = top->windowHandle();
    const QPointF at = target->mapTo(top, QPointF(target->rect().center()));
    // A press with the left button held is followed by a release with no button held. The fourth
    // argument is the button state after the event, and the fifth is the button that changed. With
    // AsynchronousDelivery both events are only queued: nothing reaches a widget until the event
    // loop runs or flushWindowSystemEvents is called, which lets a test put input in line while a
    // read holds the window.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
            window, at, window->mapToGlobal(at),
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::LeftButton, type);
}

// Letters and digits, whose key codes are their upper-case characters.
void queueKeys(QWidget* top, const QString& text) {
    // Each character gives a press and a release to the top-level window, and the focused widget
    // takes them. For example, 'z' is sent as the key code of 'Z' with the text "z", and '7' as
    // the code of '7'.
    for (const QChar c : text)
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
            QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                top->windowHandle(), type, c.toUpper().unicode(), Qt::NoModifier, QString(c));
}

void clickNode(QTreeWidget* tree, const QString& text) {
    // findItems matches the exact text in column 0.
    const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly);
    // Anything other than exactly one match does nothing, so a missing or repeated page name
    // leaves the view as it was, and the checks after it show that.
    if (found.size() != 1) return;
    // The click lands on the centre of the item's rectangle. visualItemRect measures in viewport
    // coordinates, which is why the viewport, not the tree, gets the click.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(found.front()).center());
}

// The telegrams the sensor received, in order, from its --log-telegrams lines.
QStringList receivedTelegrams(const netns::ChildProcess& sim) {
    QStringList telegrams;
    // rfind with position 0 tests for a prefix. substr(20) drops exactly the 20 characters of
    // "sensorsim: received ", so the prefix text and that number must change together.
    for (const std::string& line : sim.outputLines())
        if (line.rfind("sensorsim: received ", 0) == 0) telegrams << QString::fromStdString(line.substr(20));
    return telegrams;
}

// The text of the open message box, which is then closed with its OK button.
QString answerBox() {
    // Callers invoke this only after their condition has seen messageBox() return non-null. With
    // no box open, box would be null.
    QMessageBox* box = messageBox();
    const QString text = box->text();
    // The text is taken while the box still exists. Clicking OK then closes it and lets the
    // handler that opened it go on.
    box->button(QMessageBox::Ok)->click();
    return text;
}

}  // namespace

// Each slot builds its own bed, simulator, work directory and form, so no state carries from one
// test to the next. The steps only record values into locals, and every QCOMPARE runs after
// script.run, because a failing QTest macro returns only from the function it sits in.
class NodeRowNetnsTest : public QObject {
    Q_OBJECT
  private slots:
    // init runs before every test slot, so each test is skipped as a whole unless the effective
    // uid is 0.
    void init() {
        if (geteuid() != 0) QSKIP("the network test bed needs root");
    }

    void searchPickWriteAndReadBackThenLoseTheSensor() {
        netns::NetnsBed bed({.sensorAddress = false});
        bed.enterHost();
        // These command-line values are the ones the final checks expect: uid 1234abcd shown as
        // 0x1234abcd, name press-7, F-address 42 and serial 4711.
        auto sim = bed.startSensorSim({"--mac", "02:00:00:00:00:01", "--uid", "1234abcd", "--device-name",
                                       "press-7", "--f-address", "42", "--serial-number", "4711"});
        WorkDir dir;
        Form form;
        // The steps fill these locals, and the comparisons that use them come after the run.
        QStringList digits, identity, readBack, lost;
        QString status, nameBox, fAddressBox, lostBox, listed;
        bool searchOffWhileSearching = false;

        Script script;
        script
            .act("choose the adapter",
                 [&] { chooseAdapter(form.window.get(), QString::fromStdString(bed.hostIf)); })
            .act("note the row",
                 [&] {
                     // The row is taken before any search. The checks expect the first three
                     // octets of the bed's subnet and 2 as the device's octet; for example, subnet
                     // 10.1.2 gives 10, 1, 2, 2.
                     digits = {form->IPDigit1->text(), form->IPDigit2->text(), form->IPDigit3->text(),
                               form->IPDigit4->text()};
                     status = form->StatusPanel->text();
                 })
            .act("search", [&] { QTest::mouseClick(form->SearchNodesBtn, Qt::LeftButton); })
            .then(
                "the node is listed", [&] { return form->NodeIDCombo->count() == 1; },
                [&] {
                    // This is read the moment the node first appears, while the search still runs,
                    // so Search must already be off.
                    searchOffWhileSearching = !form->SearchNodesBtn->isEnabled();
                    listed = form->NodeIDCombo->itemText(0);
                    // Opening the list ends the search. The next step waits for that before
                    // picking the node.
                    openList(form->NodeIDCombo);
                })
            .then(
                "the search has ended", [&] { return searchEnded(form.window.get(), 1); },
                [&] { choose(form->NodeIDCombo, 0); })
            .then(
                "the identity is shown", [&] { return form->UIDInput->text() == "0x1234abcd"; },
                [&] {
                    // The order matches the expected list: UID, firmware version, item number,
                    // serial, name, F-address. The firmware version and item number are not set on
                    // this simulator's command line.
                    identity = {form->UIDInput->text(),           form->FWVersionInput->text(),
                                form->ItemNumberInput->text(),    form->SerialNumberInput->text(),
                                form->CurrentNodeIdLabel->text(), form->CurrentFAddressLabel->text()};
                    form->DeviceNameInput->setFocus();
                    QTest::keyClicks(form->DeviceNameInput, "press-9");
                    // The click runs the name write, and the next step's condition catches the box
                    // that reports its result.
                    QTest::mouseClick(form->ChangeDeviceNameBtn, Qt::LeftButton);
                })
            .then(
                "the name write answers", [] { return messageBox() != nullptr; },
                [&] { nameBox = answerBox(); })
            .then(
                "the name is the current value",
                [&] { return form->CurrentNodeIdLabel->text() == "press-9"; },
                [&] {
                    // Typed key by key the first 0 would empty the field; pasted, 007 stays.
                    form->FAddressInput->setFocus();
                    // The clipboard is shared by the whole process, so this replaces whatever it
                    // held. Ctrl+V then inserts all three characters at once.
                    QApplication::clipboard()->setText(QStringLiteral("007"));
                    QTest::keyClick(form->FAddressInput, Qt::Key_V, Qt::ControlModifier);
                    // The F-address write goes out with the field holding "007". The label is
                    // expected to show "007" until the sensor is read again.
                    QTest::mouseClick(form->ChangeFAddressBtn, Qt::LeftButton);
                })
            .then(
                "the F-address write answers", [] { return messageBox() != nullptr; },
                [&] { fAddressBox = answerBox(); })
            .then(
                "the F-address is the current value as typed",
                [&] { return form->CurrentFAddressLabel->text() == "007"; },
                [&] {
                    // Picking the same node again reads the identity afresh. The label then shows
                    // the sensor's own value, so "007" comes back as 7, which the next condition
                    // waits for.
                    openList(form->NodeIDCombo);
                    choose(form->NodeIDCombo, 0);
                })
            .then(
                "the sensor is read again", [&] { return form->CurrentFAddressLabel->text() == "7"; },
                [&] {
                    // This reads back what the sensor stored, after both writes and a new read.
                    readBack = {form->CurrentNodeIdLabel->text(), form->CurrentFAddressLabel->text(),
                                form->UIDInput->text()};
                    // With the simulator stopped, the following name write finds no sensor. That
                    // lost connection is what the last two steps check.
                    sim.stop();
                    form->DeviceNameInput->setFocus();
                    QTest::keyClicks(form->DeviceNameInput, "late");
                    QTest::mouseClick(form->ChangeDeviceNameBtn, Qt::LeftButton);
                })
            .then(
                "the probe answers", [] { return messageBox() != nullptr; }, [&] { lostBox = answerBox(); })
            .then(
                "the device controls are reset", [&] { return form->CurrentNodeIdLabel->text() == "n/a"; },
                [&] {
                    // selectedDeviceIp is the device address the program keeps outside the form.
                    // It is read here to show that the reset cleared it.
                    lost = {form->UIDInput->text(), form->CurrentFAddressLabel->text(),
                            form->DeviceNameInput->text(), QString::fromStdString(selectedDeviceIp)};
                });
        // run is given 20 s in all. On a failed run, failure holds the text passed to QVERIFY2.
        QVERIFY2(script.run(20s), qPrintable(script.failure));

        const QStringList subnet = QString::fromStdString(bed.subnet).split(QLatin1Char('.'));
        QCOMPARE(digits, (QStringList{subnet[0], subnet[1], subnet[2], QStringLiteral("2")}));
        QCOMPARE(status, QStringLiteral("IP Address: ") + QString::fromStdString(bed.hostIp));
        QVERIFY(searchOffWhileSearching);
        QCOMPARE(listed, QStringLiteral("02:00:00:00:00:01"));
        QCOMPARE(identity, (QStringList{"0x1234abcd", "2.10.a.0", "12345", "4711", "press-7", "42"}));
        QCOMPARE(nameBox, QStringLiteral("Successful."));
        QCOMPARE(fAddressBox, QStringLiteral("Successful."));
        QCOMPARE(readBack, (QStringList{"press-9", "7", "0x1234abcd"}));
        QCOMPARE(lostBox, QStringLiteral("No connection. Please reconnect."));
        // Expected: an empty UID, F-address n/a, an empty name field and an empty device IP. All
        // four are cleared by the lost connection.
        QCOMPARE(lost, (QStringList{"", "n/a", "", ""}));
        // The node list is emptied too, so the lost sensor cannot be picked again without a new
        // search.
        QCOMPARE(form->NodeIDCombo->count(), 0);
        // The arrow cursor shows the handler gave back the busy cursor even though it ended on a
        // lost connection.
        QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
    }

    // Two simulators on one bed, told apart by MAC and UID. The device's octet is set before each
    // pick so that each node gets its own address.
    void twoNodesAreListedAndEachCanBePicked() {
        netns::NetnsBed bed({.sensorAddress = false});
        bed.enterHost();
        auto simA = bed.startSensorSim(
            {"--mac", "02:00:00:00:00:0a", "--uid", "aaaa0001", "--device-name", "node-a"});
        // Both serve commands on 127.0.0.1 until they take an address, so the second starts elsewhere.
        auto simB = bed.startSensorSim({"--mac", "02:00:00:00:00:0b", "--uid", "bbbb0002", "--device-name",
                                        "node-b", "--address", "127.0.0.2"});
        WorkDir dir;
        Form form;
        QStringList listed, first, second;
        QString emptyOctetError;
        // These starting values must be overwritten by the step. If the step were never reached,
        // the checks below would fail instead of passing by chance.
        int emptyOctetAssignments = -1;
        Qt::CursorShape cursorAtError = Qt::WaitCursor;

        Script script;
        script
            .act("choose the adapter",
                 [&] { chooseAdapter(form.window.get(), QString::fromStdString(bed.hostIf)); })
            .act("search", [&] { QTest::mouseClick(form->SearchNodesBtn, Qt::LeftButton); })
            .then(
                "both nodes are listed", [&] { return form->NodeIDCombo->count() == 2; },
                [&] { openList(form->NodeIDCombo); })
            .then(
                "the search has ended", [&] { return searchEnded(form.window.get(), 1); },
                [&] {
                    // Recorded while the list still holds both entries. They are sorted before the
                    // comparison because the order of arrival is not fixed.
                    for (int i = 0; i < form->NodeIDCombo->count(); ++i)
                        listed << form->NodeIDCombo->itemText(i);
                    // First with the device's octet emptied: the conversion fails before anything is sent.
                    form->IPDigit4->clear();
                    choose(form->NodeIDCombo, 0);
                })
            .then(
                "the conversion error is shown", [] { return QApplication::activeModalWidget() != nullptr; },
                [&] {
                    cursorAtError = form->cursor().shape();  // the busy cursor is gone before the box
                    emptyOctetError = answerBox();
                    // A count of zero for this log line shows the handler stopped at the
                    // conversion, before it set the sensor IP.
                    emptyOctetAssignments = linesEqual(form.window.get(), "onselect: nach setsensorip");
                })
            .then(
                "the handler has returned", [&] { return form->cursor().shape() == Qt::ArrowCursor; },
                [&] {
                    // The octet was cleared, so typing "2" makes it 2 again, the value the row
                    // starts with in the first test.
                    QTest::keyClicks(form->IPDigit4, "2");
                    openList(form->NodeIDCombo);
                    // Entries are found by MAC. The list shows MACs in upper case, so 0A and 0B
                    // are searched for, although the simulators were started with lower-case MACs.
                    choose(form->NodeIDCombo, indexStartingWith(form->NodeIDCombo, "02:00:00:00:00:0A"));
                })
            .then(
                "node a is read", [&] { return form->UIDInput->text() == "0xaaaa0001"; },
                [&] {
                    first = {form->UIDInput->text(), form->CurrentNodeIdLabel->text()};
                    // selectAll followed by typing replaces the octet, so node b is assigned an
                    // address ending in .3. The final check waits for b to report that address.
                    form->IPDigit4->setFocus();
                    form->IPDigit4->selectAll();
                    QTest::keyClicks(form->IPDigit4, "3");
                    openList(form->NodeIDCombo);
                    choose(form->NodeIDCombo, indexStartingWith(form->NodeIDCombo, "02:00:00:00:00:0B"));
                })
            .then(
                "node b is read", [&] { return form->UIDInput->text() == "0xbbbb0002"; },
                [&] {
                    second = {form->UIDInput->text(), form->CurrentNodeIdLabel->text()};
                });
        QVERIFY2(script.run(20s), qPrintable(script.failure));
        listed.sort();
        // The sorted entries must be exactly the two MACs, which also shows neither node was
        // listed twice.
        QCOMPARE(listed, (QStringList{"02:00:00:00:00:0A", "02:00:00:00:00:0B"}));
        // The box text must name the failed stoi conversion of the empty octet.
        QVERIFY2(emptyOctetError.contains(QStringLiteral("stoi")), qPrintable(emptyOctetError));
        QCOMPARE(emptyOctetAssignments, 0);
        QCOMPARE(cursorAtError, Qt::ArrowCursor);
        QCOMPARE(first, (QStringList{"0xaaaa0001", "node-a"}));
        QCOMPARE(second, (QStringList{"0xbbbb0002", "node-b"}));
        // The 1 s wait is for simulator b's own output line saying it took the subnet's .3
        // address, for example 10.1.2.3.
        QVERIFY(simB.waitForLine("sensorsim: address " + bed.subnet + ".3", 1s));
    }

    // Clicks that reach the window while a search or an identity read runs (as queued clicks would)
    // start nothing, and each comes from a control that is off.
    void secondSearchOrNodeChoiceWhileOneRunsStartsNothing() {
        netns::NetnsBed bed({.sensorAddress = false});
        bed.enterHost();
        // One sensor is enough here: every check counts log lines of the form, not nodes.
        auto sim = bed.startSensorSim({"--uid", "1234abcd", "--device-name", "first"});
        WorkDir dir;
        Form form;
        int sniffersDuringSearch = -1, selectsDuringSearch = -1, assignmentsDuringRead = -1,
            sniffersDuringRead = -1;
        bool searchStayedOff = false, adapterListStayed = false, searchOffWhileSearching = false,
             readOffWhileReading = false;
        QStringList after;

        // f is the form's raw pointer. The lambdas capture it, like the locals, by reference.
        auto* f = form.window.get();
        Script script;
        script.act("choose the adapter", [&] { chooseAdapter(f, QString::fromStdString(bed.hostIf)); })
            .act("search", [&] { QTest::mouseClick(f->SearchNodesBtn, Qt::LeftButton); })
            .then(
                "the node is listed", [&] { return f->NodeIDCombo->count() == 1; },
                [&] {
                    // Checked the moment the node is listed, while the search still runs.
                    searchOffWhileSearching = clicksReachNothingOff(f);
                    // The signals are emitted directly rather than clicked. Qt drops a mouse click
                    // on a disabled widget, but an emitted signal still reaches the slots, as a
                    // late-delivered click would, so the handlers themselves must refuse.
                    emit f->SearchNodesBtn->clicked();
                    emit f->NetworkAdapterCombo->activated(0);
                    emit f->NetworkAdapterCombo->dropDown();
                    // setCurrentIndex comes first, so that activated(0) arrives with the first row
                    // current, as a real choice would.
                    f->NodeIDCombo->setCurrentIndex(0);
                    emit f->NodeIDCombo->activated(0);
                    // A write would find no device and reset the row, emptying the list being filled.
                    f->DeviceNameInput->setText(QStringLiteral("x"));
                    emit f->ChangeDeviceNameBtn->clicked();
                    f->FAddressInput->setText(QStringLiteral("5"));
                    emit f->ChangeFAddressBtn->clicked();
                    emit f->ErrorLogReadBtn->clicked();
                    // One sniffer start and no assignment line mean that none of the emitted
                    // signals began a second search or a node read.
                    sniffersDuringSearch = linesEqual(f, "snifferthread started");
                    selectsDuringSearch = linesEqual(f, "onselect: nach setsensorip");
                    searchStayedOff = !f->SearchNodesBtn->isEnabled();
                    // Both lists still hold one entry each: dropDown did not refill the adapter
                    // list, and the write attempts did not empty the node list.
                    adapterListStayed = f->NetworkAdapterCombo->count() == 1 && f->NodeIDCombo->count() == 1;
                    openList(f->NodeIDCombo);
                })
            .then(
                "the search has ended", [&] { return searchEnded(f, 1); }, [&] { choose(f->NodeIDCombo, 0); })
            .then(
                "the identity read runs", [&] { return linesEqual(f, "onselect: nach setsensorip") == 1; },
                [&] {
                    // This step runs once the assignment line has appeared once, that is, while
                    // the identity read is in progress.
                    readOffWhileReading = clicksReachNothingOff(f);
                    // The same kind of stray signals, this time during the read. The counts must
                    // stay at one assignment and one sniffer start.
                    emit f->NodeIDCombo->activated(0);
                    emit f->SearchNodesBtn->clicked();
                    emit f->NetworkAdapterCombo->dropDown();
                    emit f->ErrorLogReadBtn->clicked();
                    assignmentsDuringRead = linesEqual(f, "onselect: nach setsensorip");
                    sniffersDuringRead = linesEqual(f, "snifferthread started");
                })
            .then(
                "the identity is shown", [&] { return f->UIDInput->text() == "0x1234abcd"; },
                [&] {
                    // After the read: the node is still listed once, the name comes from the
                    // simulator, and "gsi: start" appears once, so only one identity read ran.
                    after = {f->NodeIDCombo->itemText(0), f->CurrentNodeIdLabel->text(),
                             QString::number(f->NodeIDCombo->count()),
                             QString::number(linesEqual(f, "gsi: start"))};
                });
        QVERIFY2(script.run(20s), qPrintable(script.failure));
        QCOMPARE(sniffersDuringSearch, 1);
        QCOMPARE(selectsDuringSearch, 0);
        QVERIFY(searchStayedOff);
        QVERIFY(adapterListStayed);
        QCOMPARE(assignmentsDuringRead, 1);
        QCOMPARE(sniffersDuringRead, 1);
        QCOMPARE(after, (QStringList{"02:00:00:00:00:01", "first", "1", "1"}));
        QVERIFY(searchOffWhileSearching);
        QVERIFY(readOffWhileReading);
        // None of the emitted ErrorLogReadBtn signals started an error-log read.
        QCOMPARE(linesEqual(f, "el-> read button clicked"), 0);
    }

    // The pause after the assignment paints the window like the poll loops do, and like them it keeps
    // a close waiting until the identity has been read and shown.
    void closeDuringTheAssignmentPauseTakesEffectAfterTheIdentityIsShown() {
        netns::NetnsBed bed({.sensorAddress = false});
        bed.enterHost();
        auto sim = bed.startSensorSim({"--uid", "1234abcd"});
        WorkDir dir;
        Form form;
        bool visibleAfterClose = false;
        auto* f = form.window.get();
        Script script;
        // The shared opening brings the script to the node pick, and the first then below follows
        // it.
        searchAndPickTheNode(script, f, bed)
            .then(
                "the pause runs", [&] { return linesEqual(f, "onselect: nach setsensorip") == 1; },
                [&] {
                    // File2 is the File/Close action. Triggering it asks the window to close while
                    // the handler is still in its pause.
                    f->File2->trigger();  // File/Close
                    // Read at once: the window must still be shown, because the close waits for
                    // the read.
                    visibleAfterClose = f->isVisible();
                })
            .then("the identity is shown", [&] { return f->UIDInput->text() == "0x1234abcd"; });
        QVERIFY2(script.run(20s), qPrintable(script.failure));
        QVERIFY(visibleAfterClose);
        // The close takes effect afterwards, with up to 5 s allowed for it.
        QTRY_VERIFY_WITH_TIMEOUT(!f->isVisible(), 5000);
        // Even after the delayed close, the busy cursor must have been given back.
        QCOMPARE(f->cursor().shape(), Qt::ArrowCursor);
    }

    // Pick a sensor, then another whose item-number reply comes one byte short: nothing of the first
    // stays on the card or in the identity, the window says the read failed, the device controls are
    // reset, and an update with a package for the first sensor only does not reach the second. On the way:
    // the node list shows no choice while the search fills it, and the adapter list, refilled, still shows
    // the adapter in use.
    void failedReadOfAnotherSensorLeavesNothingOfTheOneBefore() {
        netns::NetnsBed bed({.sensorAddress = false});
        bed.enterHost();
        QVERIFY(
            runInHost(bed, {"ip", "link", "add", "stvspare0", "type", "veth", "peer", "name", "stvspare1"}));
        QVERIFY(runInHost(bed, {"ip", "addr", "add", "198.18.77.1/24", "dev", "stvspare0"}));
        QVERIFY(runInHost(bed, {"ip", "link", "set", "stvspare0", "up"}));
        WorkDir dir;
        // The second simulator is given this path with --image-path. The file's absence at the end
        // shows that no update reached node b.
        const std::string imageB = dir.path().toStdString() + "/b.img";
        auto simA =
            bed.startSensorSim({"--mac", "02:00:00:00:00:0a", "--uid", "8a1b2c3d", "--device-name", "node-a",
                                "--f-address", "42", "--item-number", "111", "--serial-number", "222"});
        auto simB = bed.startSensorSim({"--mac",           "02:00:00:00:00:0b",
                                        "--uid",           "5e5e0002",
                                        "--device-name",   "node-b",
                                        "--f-address",     "7",
                                        "--item-number",   "333",
                                        "--serial-number", "444",
                                        "--address",       "127.0.0.2",
                                        "--fault",         "short-reply",
                                        "--fault-command", "2",
                                        "--image-path",    imageB});
        // The package targets sensor a's UID, written in the 0x-prefixed form the UID field shows.
        const std::string package = packageFor(dir.path(), "0x8a1b2c3d");
        QVERIFY(!package.empty());
        Form form;
        auto* f = form.window.get();
        QString refilledAdapter, nodeShownWhileSearching = QStringLiteral("?"), failureBox, updateBox;
        // These starting values must be replaced by the window's -1 and empty text for the checks
        // to pass.
        int nodeChosenWhileSearching = -2;
        bool searchOnAfterRefill = false;
        QStringList first, cardAtFailure, controlsAfterFailure;

        Script script;
        script.act("choose the spare adapter", [&] { chooseAdapter(f, QStringLiteral("stvspare0")); })
            .act("refill the adapter list",
                 [&] {
                     // Opening and then hiding the list refills it. The current entry must still
                     // be the spare adapter, and Search must still be on.
                     openList(f->NetworkAdapterCombo);
                     f->NetworkAdapterCombo->hidePopup();
                     refilledAdapter = f->NetworkAdapterCombo->currentText();
                     searchOnAfterRefill = f->SearchNodesBtn->isEnabled();
                 })
            .act("choose the bed's adapter", [&] { chooseAdapter(f, QString::fromStdString(bed.hostIf)); })
            .act("search", [&] { QTest::mouseClick(f->SearchNodesBtn, Qt::LeftButton); })
            .then(
                "both nodes are listed", [&] { return f->NodeIDCombo->count() == 2; },
                [&] {
                    // Read while the search fills the list: -1 and an empty text mean no node was
                    // chosen on the user's behalf.
                    nodeChosenWhileSearching = f->NodeIDCombo->currentIndex();
                    nodeShownWhileSearching = f->NodeIDCombo->currentText();
                    openList(f->NodeIDCombo);
                })
            .then(
                "the search has ended", [&] { return searchEnded(f, 1); },
                [&] { choose(f->NodeIDCombo, indexStartingWith(f->NodeIDCombo, "02:00:00:00:00:0A")); })
            .then(
                "node a is read", [&] { return f->UIDInput->text() == "0x8a1b2c3d"; },
                [&] {
                    first = {f->UIDInput->text(), f->ItemNumberInput->text(), f->SerialNumberInput->text(),
                             f->CurrentNodeIdLabel->text(), f->CurrentFAddressLabel->text()};
                    // loadFirmwarePackage returns an empty result on success. The form is then
                    // told of the package, its methods are listed and the single method "all" is
                    // chosen, so FWUpdateBtn has something to send later.
                    QVERIFY(loadFirmwarePackage(package).empty());
                    f->applyDeviceControls(DeviceControls::Event::packageLoaded);
                    f->ListUpdateMethods();
                    f->MethodSelectionCombo->setCurrentIndex(0);
                    emit f->MethodSelectionCombo->activated(0);
                    f->IPDigit4->setFocus();
                    f->IPDigit4->selectAll();
                    // Typing "3" over the selected octet points the pick at node b's address.
                    QTest::keyClicks(f->IPDigit4, "3");
                    openList(f->NodeIDCombo);
                    choose(f->NodeIDCombo, indexStartingWith(f->NodeIDCombo, "02:00:00:00:00:0B"));
                })
            .then(
                "the failed read is told", [] { return messageBox() != nullptr; },
                [&] {
                    // Captured while the box is still up, before answering lets the handler go on.
                    // All six card fields are already empty or n/a.
                    cardAtFailure = {f->UIDInput->text(),           f->FWVersionInput->text(),
                                     f->ItemNumberInput->text(),    f->SerialNumberInput->text(),
                                     f->CurrentNodeIdLabel->text(), f->CurrentFAddressLabel->text()};
                    failureBox = answerBox();
                })
            .then(
                "the handler has returned", [&] { return f->cursor().shape() == Qt::ArrowCursor; },
                [&] {
                    // Read once the cursor is back: Read and Reload are off, the node list is
                    // empty, and both the selected device IP and sensorIp are cleared.
                    controlsAfterFailure = {QString::number(f->ErrorLogReadBtn->isEnabled()),
                                            QString::number(f->ReloadWebviewBtn->isEnabled()),
                                            QString::number(f->NodeIDCombo->count()),
                                            QString::fromStdString(selectedDeviceIp),
                                            QString::fromStdString(sensorIp)};
                    // The update is tried after the failure, with the package still loaded for
                    // sensor a only.
                    QTest::mouseClick(f->FWUpdateBtn, Qt::LeftButton);
                })
            .then(
                "the update answers", [] { return messageBox() != nullptr; },
                [&] { updateBox = answerBox(); })
            .then("the update has ended", [&] { return f->FWLoadBtn->isEnabled(); });
        QVERIFY2(script.run(30s), qPrintable(script.failure));

        QCOMPARE(refilledAdapter, QStringLiteral("stvspare0"));
        QVERIFY(searchOnAfterRefill);
        QCOMPARE(nodeChosenWhileSearching, -1);
        QCOMPARE(nodeShownWhileSearching, QString());
        QCOMPARE(first, (QStringList{"0x8a1b2c3d", "111", "222", "node-a", "42"}));
        // Nothing of node a remains on the card at the moment the failure is told.
        QCOMPARE(cardAtFailure, (QStringList{"", "", "", "", "n/a", "n/a"}));
        QCOMPARE(failureBox, QStringLiteral("No connection. Please reconnect."));
        QCOMPARE(controlsAfterFailure, (QStringList{"0", "0", "0", "", ""}));
        // sensorInfoCopy's uid must be empty, so the failed read left nothing of node a in the
        // identity either.
        QCOMPARE(QString::fromStdString(sensorInfoCopy().uid), QString());
        QVERIFY(!updateBox.isEmpty());
        // The image file was never created, so no update data reached node b.
        QVERIFY(!QFile::exists(QString::fromStdString(imageB)));
    }

    // While an identity read runs, nothing else may talk to the sensor nor change the address it goes to:
    // the device's octet, "Read" and the writes are off from the assignment on, through the 500 ms pause
    // that follows it, and back once the identity is shown.
    void identityReadHoldsTheOctetAndEverySensorControl() {
        netns::NetnsBed bed({.sensorAddress = false});
        bed.enterHost();
        // Each reply is held back 200 ms, so the read lasts long enough for the steps to act
        // inside it.
        auto sim = bed.startSensorSim({"--uid", "1234abcd", "--reply-delay-ms", "200"});
        WorkDir dir;
        Form form;
        auto* f = form.window.get();
        QStringList duringPause, after;
        Script script;
        searchAndPickTheNode(script, f, bed)
            .then(
                "the identity is shown", [&] { return f->UIDInput->text() == "0x1234abcd"; },
                [&] {
                    // The name typed before the second pick stays in the field for the emitted
                    // write below to find.
                    f->DeviceNameInput->setFocus();
                    QTest::keyClicks(f->DeviceNameInput, "next");
                    openList(f->NodeIDCombo);
                    choose(f->NodeIDCombo, 0);
                })
            .then(
                "the pause runs", [&] { return linesEqual(f, "onselect: nach setsensorip") == 2; },
                [&] {
                    // The octet before typing. Typing "9" into a field that is off must leave it
                    // equal to this.
                    const QString octet = f->IPDigit4->text();
                    f->IPDigit4->setFocus();
                    QTest::keyClicks(f->IPDigit4, "9");
                    emit f->ErrorLogReadBtn->clicked();
                    emit f->ChangeDeviceNameBtn->clicked();
                    // The order of the expected flags: octet enabled, octet unchanged, Read
                    // enabled, name write enabled, error-log reads logged, a box open.
                    duringPause = {QString::number(f->IPDigit4->isEnabled()),
                                   QString::number(f->IPDigit4->text() == octet),
                                   QString::number(f->ErrorLogReadBtn->isEnabled()),
                                   QString::number(f->ChangeDeviceNameBtn->isEnabled()),
                                   QString::number(linesEqual(f, "el-> read button clicked")),
                                   QString::number(messageBox() != nullptr)};
                })
            .then("the read has ended", [&] { return linesEqual(f, "gsi: get f address finished") == 2; })
            .then(
                "the window is given back", [&] { return f->cursor().shape() == Qt::ArrowCursor; },
                [&] {
                    // All three controls must be on again once the window is given back.
                    after = {QString::number(f->IPDigit4->isEnabled()),
                             QString::number(f->ErrorLogReadBtn->isEnabled()),
                             QString::number(f->ChangeDeviceNameBtn->isEnabled())};
                });
        QVERIFY2(script.run(20s), qPrintable(script.failure));
        // During the pause everything is off, the octet is unchanged, no error-log read started
        // and no box opened.
        QCOMPARE(duringPause, (QStringList{"0", "1", "0", "0", "0", "0"}));
        QCOMPARE(after, (QStringList{"1", "1", "1"}));
    }

    // Clicks and keys that the window system delivers while an identity read holds input back never act:
    // not during the read (the pause after the assignment included), and not once the controls are on
    // again. The sensor gets nothing but the reads, and the fields hold what they held before.
    void inputGivenDuringAnIdentityReadNeverActs() {
        netns::NetnsBed bed({.sensorAddress = false});
        bed.enterHost();
        // About 1.1 s for each read: six replies of 180 ms.
        auto sim = bed.startSensorSim({"--uid", "1234abcd", "--device-name", "press-7", "--f-address", "42",
                                       "--reply-delay-ms", "180", "--log-telegrams"});
        WorkDir dir;
        Form form;
        auto* f = form.window.get();
        // The window must be active for the input queued through the window system to reach its
        // widgets. The test stops here if it does not become active.
        f->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f));
        // A read counts as over when its final log line has appeared reads times and the busy
        // cursor is gone. For example, readsDone(2) holds after the second pick's read.
        const auto readsDone = [f](int reads) {
            return linesEqual(f, "gsi: get f address finished") == reads &&
                   f->cursor().shape() == Qt::ArrowCursor;
        };
        QStringList after, typedAfter;
        bool boxAfter = true;
        Script script;
        searchAndPickTheNode(script, f, bed)
            .then(
                "the first read is over", [&] { return readsDone(1); },
                [&] {
                    openList(f->NodeIDCombo);
                    choose(f->NodeIDCombo, 0);
                })
            .then(
                "the pause after the second assignment runs",
                [&] { return linesEqual(f, "onselect: nach setsensorip") == 2; },
                [&] {
                    // Queued, not delivered: a click in the name field, "zz", and a click on the
                    // name write, all while the pause holds input back.
                    queueClick(f->DeviceNameInput);
                    queueKeys(f, QStringLiteral("zz"));
                    queueClick(f->ChangeDeviceNameBtn);
                })
            .then(
                "the second read talks to the sensor", [&] { return linesEqual(f, "gsi: start") == 2; },
                [&] {
                    // Queued again while the second read talks to the sensor, this time aimed at
                    // the F-address field and its write.
                    queueClick(f->FAddressInput);
                    queueKeys(f, QStringLiteral("7"));
                    queueClick(f->ChangeFAddressBtn);
                })
            .then(
                "the second read is over", [&] { return readsDone(2); },
                [&] {
                    // The Error Log page is opened with a real click, then the node is picked a
                    // third time for the third read.
                    clickNode(f->TabTreeView, QStringLiteral("Error Log"));
                    openList(f->NodeIDCombo);
                    choose(f->NodeIDCombo, 0);
                })
            .then(
                "the third read talks to the sensor", [&] { return linesEqual(f, "gsi: start") == 3; },
                [&] { queueClick(f->ErrorLogReadBtn); })
            .then(
                "the third read is over", [&] { return readsDone(3); },
                [&] {
                    // Whatever is still queued is delivered now.
                    QWindowSystemInterface::flushWindowSystemEvents();
                    // processEvents lets anything the flushed events set off run before the
                    // results are read.
                    QCoreApplication::processEvents();
                    // No box may have appeared from any of the queued clicks.
                    boxAfter = messageBox() != nullptr;
                    // Expected: both inputs empty, the name and F-address labels unchanged at
                    // press-7 and 42, no error-log read logged, and Read on again.
                    after = {f->DeviceNameInput->text(),
                             f->FAddressInput->text(),
                             f->CurrentNodeIdLabel->text(),
                             f->CurrentFAddressLabel->text(),
                             QString::number(linesEqual(f, "el-> read button clicked")),
                             QString::number(f->ErrorLogReadBtn->isEnabled())};
                    // The same input given now reaches the field.
                    clickNode(f->TabTreeView, QStringLiteral("Basic"));
                    queueClick(f->DeviceNameInput);
                    queueKeys(f, QStringLiteral("ok"));
                    // The flush delivers the queued click and keys at once, so typedAfter shows
                    // whether input acts again once no read is running.
                    QWindowSystemInterface::flushWindowSystemEvents();
                    typedAfter = {f->DeviceNameInput->text()};
                });
        QVERIFY2(script.run(30s), qPrintable(script.failure));
        QVERIFY(!boxAfter);
        // The queued "zz" and "7" never reached the fields.
        QCOMPARE(after, (QStringList{"", "", "press-7", "42", "0", "1"}));
        QCOMPARE(typedAfter, QStringList{"ok"});
        // Three reads, the same telegrams each time, and nothing else.
        sim.stopAndReadAll();
        // The telegrams are read only after stopAndReadAll, which stops the simulator.
        const QStringList telegrams = receivedTelegrams(sim);
        QVERIFY(!telegrams.isEmpty());
        // Three equal reads: the count divides by three, and the second and third thirds each
        // equal the first. For example, 18 telegrams give three runs of 6.
        QCOMPARE(telegrams.size() % 3, 0);
        const qsizetype one = telegrams.size() / 3;
        QCOMPARE(telegrams.mid(one, one), telegrams.mid(0, one));
        QCOMPARE(telegrams.mid(2 * one), telegrams.mid(0, one));
    }

    // A search whose work throws ends as a search does when the node list is opened: the poll loop ends,
    // the sniffer is joined and Search is on again; the window says so in its language and goes on (the
    // next search lists the node, which is then read).
    void aSearchWhoseWorkThrowsEndsAndTheWindowGoesOn() {
        netns::NetnsBed bed({.sensorAddress = false});
        bed.enterHost();
        auto sim = bed.startSensorSim({"--uid", "1234abcd"});
        WorkDir dir;
        Form form;
        auto* f = form.window.get();
        // With the German translation loaded, the box must come in that language. Translate of the
        // English text gives the expected lead sentence.
        TStelvaneForm::LoadTranslation("lang/de_DE.po");
        // The sniffer is replaced by one that reports through the promise that it is receiving,
        // logs a progress message and then throws, so the search fails after it has started.
        f->nodeSniffer = [](std::string, GUIProgress* progress, NodeList*, std::promise<bool>* receiving) {
            receiving->set_value(true);
            progress->addMessage("receiving");
            throw std::runtime_error("receive failed");
        };
        QString box;
        QStringList atBox;
        Script script;
        script.act("choose the adapter", [&] { chooseAdapter(f, QString::fromStdString(bed.hostIf)); })
            .act("search", [&] { QTest::mouseClick(f->SearchNodesBtn, Qt::LeftButton); })
            .then(
                "the failure is told", [] { return messageBox() != nullptr; },
                [&] {
                    // Captured with the box up: the search counted as ended once, the "receiving"
                    // message was logged once, and the node list is empty.
                    atBox = {QString::number(searchEnded(f, 1)), QString::number(linesEqual(f, "receiving")),
                             QString::number(f->NodeIDCombo->count())};
                    box = answerBox();
                })
            .then(
                "the handler has returned", [&] { return messageBox() == nullptr; },
                [&] {
                    // sniffNodesTellingReady puts back a working sniffer, so the second search
                    // lists the node.
                    f->nodeSniffer = sniffNodesTellingReady;
                    QTest::mouseClick(f->SearchNodesBtn, Qt::LeftButton);
                })
            .then(
                "the node is listed", [&] { return f->NodeIDCombo->count() == 1; },
                [&] { openList(f->NodeIDCombo); })
            .then(
                "the search has ended", [&] { return searchEnded(f, 2); }, [&] { choose(f->NodeIDCombo, 0); })
            .then("the node is read", [&] { return f->UIDInput->text() == "0x1234abcd"; });
        QVERIFY2(script.run(20s), qPrintable(script.failure));
        QCOMPARE(atBox, (QStringList{"1", "1", "0"}));
        // The box holds the translated lead sentence, a newline, and then the exception's type and
        // message.
        QCOMPARE(box, TStelvaneForm::Translate("The node search stopped on an error.") +
                          QStringLiteral("\nstd::runtime_error: receive failed"));
        // This checks that the lead sentence is really in German, not the untranslated English.
        QVERIFY(box.startsWith(QStringLiteral("Die Knotensuche")));
    }

    // How fast the list fills is measured by the node search benchmark, not here.
    void fiveHundredNodesAreEachListedOnce() {
        netns::NetnsBed bed({.sensorAddress = false});
        bed.enterHost();
        // One simulator answers as 500 nodes.
        auto sim = bed.startSensorSim({"--nodes", "500"});
        WorkDir dir;
        Form form;
        QSet<QString> listed;
        auto* f = form.window.get();
        Script script;
        script.act("choose the adapter", [&] { chooseAdapter(f, QString::fromStdString(bed.hostIf)); })
            .act("search", [&] { QTest::mouseClick(f->SearchNodesBtn, Qt::LeftButton); })
            .then(
                "all nodes are listed", [&] { return f->NodeIDCombo->count() >= 500; },
                [&] { openList(f->NodeIDCombo); })
            .then(
                "the search has ended", [&] { return searchEnded(f, 1); },
                [&] {
                    // The popup that was opened to end the search is hidden before the list is
                    // read.
                    f->NodeIDCombo->hidePopup();
                    for (int i = 0; i < f->NodeIDCombo->count(); ++i)
                        listed.insert(f->NodeIDCombo->itemText(i));
                });
        QVERIFY2(script.run(60s), qPrintable(script.failure));
        // Exactly 500 entries and 500 distinct texts: no node was listed twice.
        QCOMPARE(f->NodeIDCombo->count(), 500);
        QCOMPARE(listed.size(), 500);
        QVERIFY(listed.contains(QStringLiteral("02:00:00:00:00:01")));
        // The last MAC ends in 01:F4, which is 500 in hexadecimal, so the nodes run from 01 to
        // 500.
        QVERIFY(listed.contains(QStringLiteral("02:00:00:00:01:F4")));
    }

    void fiftySearchesInARowListTheNodeEveryTime() {
        constexpr int searches = 50;
        netns::NetnsBed bed({.sensorAddress = false});
        bed.enterHost();
        auto sim = bed.startSensorSim({});
        WorkDir dir;
        Form form;
        QStringList listed;
        auto* f = form.window.get();
        Script script;
        // Each round below appends three steps, giving one adapter step plus 150 more.
        script.act("choose the adapter", [&] { chooseAdapter(f, QString::fromStdString(bed.hostIf)); });
        // round is captured by value, because the loop variable no longer exists when the script
        // runs. f and listed are captured by reference.
        for (int round = 1; round <= searches; ++round) {
            script.act("search", [&] { QTest::mouseClick(f->SearchNodesBtn, Qt::LeftButton); })
                .then(
                    "the node is listed", [&] { return f->NodeIDCombo->count() >= 1; },
                    [&] { openList(f->NodeIDCombo); })
                .then(
                    "the search has ended", [&, round] { return searchEnded(f, round); },
                    [&] {
                        // The popup that was opened to end the search is hidden before each
                        // round's list is read.
                        f->NodeIDCombo->hidePopup();
                        QStringList entries;
                        for (int i = 0; i < f->NodeIDCombo->count(); ++i)
                            entries << f->NodeIDCombo->itemText(i);
                        // Each round's entries are joined into one string, so a round that listed
                        // extra or repeated entries would differ from the single MAC.
                        listed << entries.join(QLatin1Char(' '));
                    });
        }
        // The run gets 120 s for all fifty rounds together.
        QVERIFY2(script.run(120s), qPrintable(script.failure));
        QCOMPARE(listed.size(), searches);
        // Every one of the fifty rounds listed exactly the one simulator node.
        QCOMPARE(listed, QStringList(searches, QStringLiteral("02:00:00:00:00:01")));
    }
};

// STELVANE_UI_TEST_MAIN, from the included test headers, provides main for this class. The moc
// include that follows compiles the meta-object code for a Q_OBJECT class declared in a .cpp file.
STELVANE_UI_TEST_MAIN(NodeRowNetnsTest)
#include "NodeRowNetnsTest.moc"
