#include "ui/DeviceControls.h"

#include <span>
#include <variant>

namespace {

using Control = DeviceControls::Control;
using Event = DeviceControls::Event;

// Work that holds controls off while it runs. There is no "nobody": a rule that keeps or gives back a
// state always names whose it is.
enum class Holder : std::uint8_t { search, sensorWork, update };

struct On {};
struct Off {};
struct OnWhenMethodSelected {};  // on when an update method is selected, else left as it is
struct OffKeeping {              // off while `holder` runs; the state it had is given back afterwards
    Holder holder;
};
struct Restore {  // `holder` lets go: back to the kept state once no other holder holds it
    Holder holder;
};
using Rule = std::variant<On, Off, OnWhenMethodSelected, OffKeeping, Restore>;

struct Step {
    Control control;
    Rule rule;
};

// Clang before 16 takes `using enum` only with the enumeration's own name, not an alias.
using enum DeviceControls::Control;

constexpr Step resetSteps[] = {
    {ChangeDeviceNameBtn, Off{}}, {TabTreeView, On{}},      {FWLoadBtn, On{}},
    {ErrorLogReadBtn, Off{}},     {ErrorLogSaveBtn, Off{}}, {ReloadWebviewBtn, Off{}},
    {ChangeFAddressBtn, Off{}},
};
constexpr Step deviceReadSteps[] = {
    {ErrorLogReadBtn, On{}},     {TabTreeView, On{}},      {NodeIDCombo, On{}},
    {NetworkAdapterCombo, On{}}, {ReloadWebviewBtn, On{}}, {FWUpdateBtn, OnWhenMethodSelected{}},
};
constexpr Step updateLockedSteps[] = {
    {TabTreeView, Off{}}, {FWUpdateBtn, Off{}}, {FWForceCheckbox, Off{}},
    {FWLoadBtn, Off{}},   {NodeIDCombo, Off{}}, {MethodSelectionCombo, Off{}},
};
constexpr Step adapterListOpenedSteps[] = {{SearchNodesBtn, Off{}}};
constexpr Step adapterChosenSteps[] = {{SearchNodesBtn, On{}}};
constexpr Step searchStartedSteps[] = {{NodeIDCombo, On{}}};
constexpr Step deviceNameEmptySteps[] = {{ChangeDeviceNameBtn, Off{}}};
constexpr Step deviceNameFilledSteps[] = {{ChangeDeviceNameBtn, On{}}};
constexpr Step fAddressEmptySteps[] = {{ChangeFAddressBtn, Off{}}};
constexpr Step fAddressFilledSteps[] = {{ChangeFAddressBtn, On{}}};
constexpr Step packageChosenSteps[] = {{FWUpdateBtn, Off{}}};
constexpr Step packageLoadedSteps[] = {{MethodSelectionCombo, On{}}};
constexpr Step methodChosenSteps[] = {{FWUpdateBtn, On{}}};
constexpr Step updateEndedSteps[] = {{MethodSelectionCombo, On{}}};
constexpr Step errorLogClearedSteps[] = {{ErrorLogSaveBtn, Off{}}};
constexpr Step errorLogReadSteps[] = {{ErrorLogSaveBtn, On{}}};

// The one busy rule: while any work talks to a sensor, every control that starts such work, or changes
// the adapter or address it talks through, is held off (and so looks off); nothing nests.
constexpr Control sensorWorkControls[] = {
    NetworkAdapterCombo, IPDigit4,    NodeIDCombo,     SearchNodesBtn,   ChangeDeviceNameBtn,
    ChangeFAddressBtn,   FWUpdateBtn, ErrorLogReadBtn, ReloadWebviewBtn,
};

// A search leaves the node list on, because opening it ends the search, and the device's octet, which
// it does not use.
constexpr bool heldBySearch(Control control) { return control != NodeIDCombo && control != IPDigit4; }

template <class Make>
constexpr auto holdRows(Make make) {
    std::array<Step, std::size(sensorWorkControls)> steps{};
    for (std::size_t at = 0; at < steps.size(); ++at) steps[at] = Step{sensorWorkControls[at], make()};
    return steps;
}

constexpr auto sensorWorkStartedSteps = holdRows([] { return Rule{OffKeeping{Holder::sensorWork}}; });
constexpr auto sensorWorkEndedSteps = holdRows([] { return Rule{Restore{Holder::sensorWork}}; });
constexpr auto updateStartedSteps = holdRows([] { return Rule{OffKeeping{Holder::update}}; });
constexpr auto updateLockReleasedSteps = holdRows([] { return Rule{Restore{Holder::update}}; });

template <bool starting>
constexpr auto searchRows() {
    constexpr std::size_t count = [] {
        std::size_t n = 0;
        for (Control control : sensorWorkControls) n += heldBySearch(control) ? 1 : 0;
        return n;
    }();
    std::array<Step, count> steps{};
    std::size_t at = 0;
    for (Control control : sensorWorkControls) {
        if (!heldBySearch(control)) continue;
        if constexpr (starting)
            steps[at++] = Step{control, OffKeeping{Holder::search}};
        else
            steps[at++] = Step{control, Restore{Holder::search}};
    }
    return steps;
}

constexpr auto snifferStartedSteps = searchRows<true>();
constexpr auto searchEndedSteps = searchRows<false>();

std::span<const Step> rulesOf(Event event) {
    switch (event) {
        case Event::reset:
            return resetSteps;
        case Event::deviceRead:
            return deviceReadSteps;
        case Event::updateLocked:
            return updateLockedSteps;
        case Event::adapterListOpened:
            return adapterListOpenedSteps;
        case Event::adapterChosen:
            return adapterChosenSteps;
        case Event::searchStarted:
            return searchStartedSteps;
        case Event::snifferStarted:
            return snifferStartedSteps;
        case Event::searchEnded:
            return searchEndedSteps;
        case Event::sensorWorkStarted:
            return sensorWorkStartedSteps;
        case Event::sensorWorkEnded:
            return sensorWorkEndedSteps;
        case Event::deviceNameEmpty:
            return deviceNameEmptySteps;
        case Event::deviceNameFilled:
            return deviceNameFilledSteps;
        case Event::fAddressEmpty:
            return fAddressEmptySteps;
        case Event::fAddressFilled:
            return fAddressFilledSteps;
        case Event::packageChosen:
            return packageChosenSteps;
        case Event::packageLoaded:
            return packageLoadedSteps;
        case Event::methodChosen:
            return methodChosenSteps;
        case Event::updateStarted:
            return updateStartedSteps;
        case Event::updateEnded:
            return updateEndedSteps;
        case Event::updateLockReleased:
            return updateLockReleasedSteps;
        case Event::errorLogCleared:
            return errorLogClearedSteps;
        case Event::errorLogRead:
            return errorLogReadSteps;
    }
    return {};
}

std::uint8_t bitOf(Holder holder) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(holder)); }

template <class... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
// Clang 14 deduces no aggregate's template arguments by itself.
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace

const char* DeviceControls::objectName(Control control) {
    switch (control) {
        case TabTreeView:
            return "TabTreeView";
        case NetworkAdapterCombo:
            return "NetworkAdapterCombo";
        case IPDigit4:
            return "IPDigit4";
        case NodeIDCombo:
            return "NodeIDCombo";
        case SearchNodesBtn:
            return "SearchNodesBtn";
        case ChangeDeviceNameBtn:
            return "ChangeDeviceNameBtn";
        case ChangeFAddressBtn:
            return "ChangeFAddressBtn";
        case FWLoadBtn:
            return "FWLoadBtn";
        case MethodSelectionCombo:
            return "MethodSelectionCombo";
        case FWUpdateBtn:
            return "FWUpdateBtn";
        case FWForceCheckbox:
            return "FWForceCheckbox";
        case ErrorLogReadBtn:
            return "ErrorLogReadBtn";
        case ErrorLogSaveBtn:
            return "ErrorLogSaveBtn";
        case ReloadWebviewBtn:
            return "ReloadWebviewBtn";
    }
    return "";
}

DeviceControls::States DeviceControls::initialStates() {
    States states{};  // everything else waits for an adapter, a device or a package
    for (Control on : {TabTreeView, NetworkAdapterCombo, IPDigit4, FWLoadBtn}) states[index(on)] = true;
    return states;
}

std::vector<DeviceControls::Change> DeviceControls::changes(Event event, const States& current,
                                                            bool methodSelected) {
    const std::span<const Step> steps = rulesOf(event);
    std::vector<Change> result;
    result.reserve(steps.size());
    for (const Step& step : steps) {
        const std::size_t at = index(step.control);
        // A held control stays off: what an event sets it to is what it gets back when let go.
        const auto set = [&](bool enabled) {
            if (holders[at] != 0)
                kept[at] = enabled;
            else
                result.push_back({step.control, enabled});
        };
        std::visit(Overloaded{
                       [&](On) { set(true); },
                       [&](Off) { set(false); },
                       [&](OnWhenMethodSelected) {
                           if (methodSelected) set(true);
                       },
                       [&](OffKeeping keep) {
                           if (holders[at] == 0) {
                               kept[at] = current[at];
                               result.push_back({step.control, false});
                           }
                           holders[at] |= bitOf(keep.holder);
                       },
                       [&](Restore restore) {
                           if ((holders[at] & bitOf(restore.holder)) == 0) return;
                           holders[at] &= static_cast<std::uint8_t>(~bitOf(restore.holder));
                           if (holders[at] == 0) result.push_back({step.control, kept[at]});
                       },
                   },
                   step.rule);
    }
    return result;
}

void DeviceControls::apply(Event event, States& states, bool methodSelected) {
    for (const Change& change : changes(event, states, methodSelected))
        states[index(change.control)] = change.enabled;
}
