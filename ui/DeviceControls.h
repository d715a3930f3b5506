#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Which of the window's device controls are on or off: one table of rules per event, free of any
// widget, so the rules can be checked without a window. The window applies the changes to the widgets
// that carry the controls' object names.
class DeviceControls {
  public:
    enum class Control : std::uint8_t {
        TabTreeView,
        NetworkAdapterCombo,
        IPDigit4,
        NodeIDCombo,
        SearchNodesBtn,
        ChangeDeviceNameBtn,
        ChangeFAddressBtn,
        FWLoadBtn,
        MethodSelectionCombo,
        FWUpdateBtn,
        FWForceCheckbox,
        ErrorLogReadBtn,
        ErrorLogSaveBtn,
        ReloadWebviewBtn,
    };
    static constexpr std::size_t controlCount = 14;
    using States = std::array<bool, controlCount>;  // indexed by Control

    enum class Event : std::uint8_t {
        reset,               // back to the state without a device
        deviceRead,          // a device's identity was read
        updateLocked,        // a firmware update starts
        adapterListOpened,   // the adapter list is refilled: no adapter chosen
        adapterChosen,       // an adapter was chosen
        searchStarted,       // a node search fills the node list from now on
        snifferStarted,      // the search is under way: nothing else talks to a sensor meanwhile
        searchEnded,         // the search's worker has been joined
        sensorWorkStarted,   // an identity read, a write or a log read talks to the sensor: alone
        sensorWorkEnded,     // it is over; the controls it held off as they were (or were set since)
        deviceNameEmpty,     // the name field was emptied (or written)
        deviceNameFilled,    // the name field holds text
        fAddressEmpty,       // the F-address field was emptied (or written)
        fAddressFilled,      // the F-address field holds a number
        packageChosen,       // a package is about to be loaded: the methods listed before are gone
        packageLoaded,       // its methods are listed
        methodChosen,        // an update method was chosen
        updateStarted,       // off for the whole update: what could change the adapter or the address
        updateEnded,         // the images are done (or the update stopped)
        updateLockReleased,  // the controls that updateStarted took back as they were
        errorLogCleared,     // the rows shown are gone: nothing to save
        errorLogRead,        // rows were read from the sensor: they can be saved
    };

    struct Change {
        Control control;
        bool enabled;
        friend bool operator==(const Change&, const Change&) = default;
    };

    static const char* objectName(Control control);
    static std::size_t index(Control control) { return static_cast<std::size_t>(control); }
    // The states the window is built with.
    static States initialStates();

    // The changes `event` makes to controls now in `current`, in the order the window makes them;
    // a control the event leaves alone is not among them. `methodSelected`: an update method is selected
    // (read by deviceRead only).
    std::vector<Change> changes(Event event, const States& current, bool methodSelected = false);

    // `changes` applied to `states`.
    void apply(Event event, States& states, bool methodSelected = false);

    // Whether `control` is held off by work under way (then it stays off whatever else happens).
    bool held(Control control) const { return holders[index(control)] != 0; }

  private:
    // Per control: the work that holds it off (one bit per holder, so that holders can overlap) and the
    // state it gets back when the last of them lets go; events meanwhile change only that state.
    std::array<std::uint8_t, controlCount> holders{};
    States kept{};
};
