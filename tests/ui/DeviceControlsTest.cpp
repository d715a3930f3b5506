// The rules of the device controls, checked without a window.
#include <QTest>
#include <vector>

#include "ui/DeviceControls.h"

namespace {

using Control = DeviceControls::Control;
using Event = DeviceControls::Event;
using States = DeviceControls::States;

// Lists the controls in index order, so that the n-th character of every expected string below
// belongs to everyControl[n]; everyControlNamesItsWidget checks this order.
constexpr Control everyControl[] = {
    Control::TabTreeView,       Control::NetworkAdapterCombo, Control::IPDigit4,
    Control::NodeIDCombo,       Control::SearchNodesBtn,      Control::ChangeDeviceNameBtn,
    Control::ChangeFAddressBtn, Control::FWLoadBtn,           Control::MethodSelectionCombo,
    Control::FWUpdateBtn,       Control::FWForceCheckbox,     Control::ErrorLogReadBtn,
    Control::ErrorLogSaveBtn,   Control::ReloadWebviewBtn,
};

// A value-initialised array then filled, giving a uniform start from which a '-' cell can be
// checked once against all on and once against all off.
States allSetTo(bool enabled) {
    States states{};
    states.fill(enabled);
    return states;
}

// One character per control, in the order of everyControl: '1' on, '0' off, '-' as it was.
bool matches(const States& after, const States& before, const char* expected) {
    // Reads controlCount characters of `expected`, which must be at least that long; for example,
    // a '-' with before[at] true passes only if after[at] is still true.
    for (std::size_t at = 0; at < DeviceControls::controlCount; ++at) {
        const char want = expected[at];
        const bool enabled = want == '-' ? before[at] : want == '1';
        if (after[at] != enabled) return false;
    }
    return true;
}

// One '0' or '1' per control in index order; the initial states render as "11100001000000", so the
// tree, adapter, IPDigit4 and Open are on.
QString describe(const States& states) {
    QString text;
    for (bool enabled : states) text += enabled ? QLatin1Char('1') : QLatin1Char('0');
    return text;
}

// Keeps the control of each change in the order the changes came, so the comparison checks
// sequence and count and not just membership.
std::vector<Control> controlsOf(const std::vector<DeviceControls::Change>& changes) {
    std::vector<Control> controls;
    for (const auto& change : changes) controls.push_back(change.control);
    return controls;
}

}  // namespace

class DeviceControlsTest : public QObject {
    Q_OBJECT
  private slots:
    // The table must cover every control exactly once at its own index, and each control needs a
    // non-empty object name; two names are pinned literally.
    void everyControlNamesItsWidget() {
        QCOMPARE(std::size(everyControl), DeviceControls::controlCount);
        for (std::size_t at = 0; at < std::size(everyControl); ++at) {
            QCOMPARE(DeviceControls::index(everyControl[at]), at);
            QVERIFY(*DeviceControls::objectName(everyControl[at]) != '\0');
        }
        QCOMPARE(DeviceControls::objectName(Control::FWUpdateBtn), "FWUpdateBtn");
        QCOMPARE(DeviceControls::objectName(Control::IPDigit4), "IPDigit4");
    }

    void windowStartsWithTheDocumentedStates() {
        // Only the tree, the adapter list, IPDigit4 and "Open" start enabled.
        QCOMPARE(describe(DeviceControls::initialStates()), QStringLiteral("11100001000000"));
    }

    // Controls in the order of everyControl: tree, adapter, IPDigit4, node, Search, name "Set",
    // F-address "Set", "Open", method, "Update", "Force", "Read", "Save", "Reload".
    void eventSetsEachControl_data() {
        // The event goes in as an int and is cast back in the test body, so the column needs no
        // meta-type for Event.
        QTest::addColumn<int>("event");
        QTest::addColumn<bool>("methodSelected");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* name, Event event, bool method, const char* expected) {
            QTest::newRow(name) << static_cast<int>(event) << method << QString::fromLatin1(expected);
        };
        // With reset, the method flag changes nothing: both rows are identical.
        row("reset", Event::reset, false, "1----001---000");
        row("reset, method selected", Event::reset, true, "1----001---000");
        // The two device-read rows differ only at "Update": it is turned on only when a method is
        // selected, otherwise left as it was.
        row("device read, method selected", Event::deviceRead, true, "11-1-----1-1-1");
        row("device read, no method selected", Event::deviceRead, false, "11-1-------1-1");
        row("update locked", Event::updateLocked, false, "0--0---0000---");
        row("adapter list opened", Event::adapterListOpened, false, "----0---------");
        row("adapter chosen", Event::adapterChosen, false, "----1---------");
        row("search started", Event::searchStarted, false, "---1----------");
        row("sniffer started", Event::snifferStarted, false, "-0--000--0-0-0");
        // An end without a matching start is expected to touch no control at all.
        row("search ended without a start", Event::searchEnded, false, "--------------");
        row("sensor work started", Event::sensorWorkStarted, false, "-000000--0-0-0");
        row("sensor work ended without a start", Event::sensorWorkEnded, false, "--------------");
        row("device name empty", Event::deviceNameEmpty, false, "-----0--------");
        row("device name filled", Event::deviceNameFilled, false, "-----1--------");
        row("F-address empty", Event::fAddressEmpty, false, "------0-------");
        row("F-address filled", Event::fAddressFilled, false, "------1-------");
        row("package chosen", Event::packageChosen, false, "---------0----");
        row("package loaded", Event::packageLoaded, false, "--------1-----");
        row("method chosen", Event::methodChosen, false, "---------1----");
        row("update started", Event::updateStarted, false, "-000000--0-0-0");
        row("update ended", Event::updateEnded, false, "--------1-----");
        // Releasing an update lock that nothing took likewise leaves every control as it was.
        row("update lock released without a start", Event::updateLockReleased, false, "--------------");
        row("error log cleared", Event::errorLogCleared, false, "------------0-");
        row("error log read", Event::errorLogRead, false, "------------1-");
    }
    void eventSetsEachControl() {
        QFETCH(int, event);
        QFETCH(bool, methodSelected);
        QFETCH(QString, expected);
        // Guards matches(), which reads exactly controlCount characters of the cells.
        QCOMPARE(expected.size(), static_cast<qsizetype>(DeviceControls::controlCount));
        const QByteArray cells = expected.toLatin1();
        // Applying the event from both all on and all off proves that a '-' control was left
        // alone, not set by chance to the value it already had.
        for (bool start : {true, false}) {
            DeviceControls controls;
            const States before = allSetTo(start);
            States after = before;
            controls.apply(static_cast<Event>(event), after, methodSelected);
            // On failure the message names the start value and the states actually reached.
            QVERIFY2(matches(after, before, cells.constData()),
                     qPrintable(QStringLiteral("from all %1: %2").arg(start).arg(describe(after))));
        }
    }

    // The window's course from its start through a device read and an update, as the technician sees it.
    void statesAlongADeviceAndAnUpdate_data() {
        QTest::addColumn<bool>("methodSelected");
        QTest::addColumn<QString>("afterRead");
        QTest::newRow("method selected") << true << QStringLiteral("11111001110101");
        QTest::newRow("no method selected") << false << QStringLiteral("11111001100101");
    }
    // All stages share one DeviceControls and one States, since holds taken in one stage last into
    // the next.
    void statesAlongADeviceAndAnUpdate() {
        QFETCH(bool, methodSelected);
        QFETCH(QString, afterRead);
        struct Stage {
            std::vector<Event> events;
            QString expected;
        };
        // During the update nothing that could pick another adapter, node or address is on.
        const Stage stages[] = {
            {{Event::reset}, QStringLiteral("11100001000000")},
            {{Event::adapterChosen, Event::searchStarted, Event::snifferStarted},
             QStringLiteral("10110001000000")},
            {{Event::searchEnded, Event::packageLoaded, Event::sensorWorkStarted},
             QStringLiteral("10000001100000")},
            {{Event::sensorWorkEnded, Event::deviceRead}, afterRead},
            {{Event::methodChosen, Event::updateLocked, Event::updateStarted},
             QStringLiteral("00000000000000")},
            {{Event::updateEnded, Event::reset, Event::updateLockReleased}, QStringLiteral("11101001100000")},
        };
        // Traced: the initial "11100001000000", then adapterChosen turns Search on, searchStarted
        // the node list, and snifferStarted holds the adapter and Search off, giving
        // "10110001000000".
        DeviceControls controls;
        States states = DeviceControls::initialStates();
        for (const Stage& stage : stages) {
            for (Event event : stage.events) controls.apply(event, states, methodSelected);
            QCOMPARE(describe(states), stage.expected);
        }
    }

    // Search is on before the work starts, so the state kept for it is true.
    void holdersGiveBackWhatTheyKeptOnceTheLastLetsGo() {
        DeviceControls controls;
        States states = allSetTo(false);
        states[DeviceControls::index(Control::SearchNodesBtn)] = true;
        controls.apply(Event::sensorWorkStarted, states);
        QVERIFY(!states[DeviceControls::index(Control::SearchNodesBtn)]);
        // An update started meanwhile holds it too; its end leaves Search off while the work still runs.
        controls.apply(Event::updateStarted, states);
        // Releasing the update lock alone must not give back what the running sensor work still
        // holds.
        controls.apply(Event::updateLockReleased, states);
        QVERIFY(!states[DeviceControls::index(Control::SearchNodesBtn)]);
        QVERIFY(!states[DeviceControls::index(Control::IPDigit4)]);
        // Only the last holder's end gives back the kept value, here true.
        controls.apply(Event::sensorWorkEnded, states);
        QVERIFY(states[DeviceControls::index(Control::SearchNodesBtn)]);
        // Kept states are given back once.
        states[DeviceControls::index(Control::SearchNodesBtn)] = false;
        // A second end with nothing held restores nothing, so the state set by hand stays off.
        controls.apply(Event::sensorWorkEnded, states);
        QVERIFY(!states[DeviceControls::index(Control::SearchNodesBtn)]);
    }

    // What other events do to a held control is what it gets back: it stays off until then.
    void eventsDuringTheHoldSetOnlyTheStateGivenBack() {
        // Starting from all off, sensorWorkStarted holds its controls; the events after it set
        // only what those controls will get back.
        DeviceControls controls;
        States states = allSetTo(false);
        controls.apply(Event::sensorWorkStarted, states);
        controls.apply(Event::deviceNameFilled, states);
        controls.apply(Event::deviceRead, states, true);
        // changes() reports nothing visible for a held control.
        QVERIFY(controls.changes(Event::fAddressFilled, states).empty());
        // Only the tree, which the sensor work does not hold, shows deviceRead's effect now.
        QCOMPARE(describe(states), QStringLiteral("10000000000000"));
        controls.apply(Event::sensorWorkEnded, states);
        // After the end, the name "Set" is on from deviceNameFilled; the adapter, node list,
        // "Update", "Read" and "Reload" are on from deviceRead.
        QCOMPARE(describe(states), QStringLiteral("11010110010101"));
    }

    // The one busy rule: while a search or any other work talks to a sensor, nothing that starts such
    // work (or changes its adapter or address) is on; the search leaves the node list and the octet.
    void workThatTalksToASensorHoldsEveryControlThatStartsSuch_data() {
        // Each row pairs a start event with its end event and gives, per control in table order,
        // '1' for held.
        QTest::addColumn<int>("started");
        QTest::addColumn<int>("ended");
        QTest::addColumn<QString>("held");
        // A search holds the adapter, Search, both "Set" buttons, "Update", "Read" and "Reload",
        // but not the node list or IPDigit4.
        QTest::newRow("search") << static_cast<int>(Event::snifferStarted)
                                << static_cast<int>(Event::searchEnded) << QStringLiteral("01001110010101");
        // Sensor work and an update also hold IPDigit4 and the node list.
        QTest::newRow("sensor work") << static_cast<int>(Event::sensorWorkStarted)
                                     << static_cast<int>(Event::sensorWorkEnded)
                                     << QStringLiteral("01111110010101");
        QTest::newRow("update") << static_cast<int>(Event::updateStarted)
                                << static_cast<int>(Event::updateLockReleased)
                                << QStringLiteral("01111110010101");
    }
    void workThatTalksToASensorHoldsEveryControlThatStartsSuch() {
        QFETCH(int, started);
        QFETCH(int, ended);
        QFETCH(QString, held);
        DeviceControls controls;
        States states = allSetTo(true);
        // From all on, so that after the end every control must read on again, which shows each
        // kept value came back.
        controls.apply(static_cast<Event>(started), states);
        QString holding;
        for (Control control : everyControl)
            holding += controls.held(control) ? QLatin1Char('1') : QLatin1Char('0');
        QCOMPARE(holding, held);
        controls.apply(static_cast<Event>(ended), states);
        // No hold may outlast its end event.
        for (Control control : everyControl) QVERIFY(!controls.held(control));
        QCOMPARE(describe(states), describe(allSetTo(true)));
    }

    // Each case checks the exact sequence of changes for one event, not only which controls
    // change.
    void documentedOperationsChangeTheirControlsInOrder() {
        struct Case {
            Event event;
            std::vector<Control> order;
        };
        const Case cases[] = {
            {Event::reset,
             {Control::ChangeDeviceNameBtn, Control::TabTreeView, Control::FWLoadBtn,
              Control::ErrorLogReadBtn, Control::ErrorLogSaveBtn, Control::ReloadWebviewBtn,
              Control::ChangeFAddressBtn}},
            {Event::deviceRead,
             {Control::ErrorLogReadBtn, Control::TabTreeView, Control::NodeIDCombo,
              Control::NetworkAdapterCombo, Control::ReloadWebviewBtn, Control::FWUpdateBtn}},
            {Event::updateLocked,
             {Control::TabTreeView, Control::FWUpdateBtn, Control::FWForceCheckbox, Control::FWLoadBtn,
              Control::NodeIDCombo, Control::MethodSelectionCombo}},
        };
        for (const Case& each : cases) {
            DeviceControls controls;
            // Uses changes() from all on with a method selected, so every control the event sets
            // appears in the list.
            QVERIFY(controlsOf(controls.changes(each.event, allSetTo(true), true)) == each.order);
        }
    }
};

// No application object is created; the checks use no widgets.
QTEST_APPLESS_MAIN(DeviceControlsTest)
#include "DeviceControlsTest.moc"
