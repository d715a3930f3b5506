#include "ui/DeviceControls.h"

#include <span>

namespace {

using Control = DeviceControls::Control;
using Event = DeviceControls::Event;

enum class Rule : std::uint8_t {
    on,
    off,
    onWhenMethodSelected,  // on when an update method is selected, else left as it is
    offKeeping,            // off, its state kept by the event's holder
    restore,               // back to the state its holder kept
};

// Who keeps the states of the controls an event holds off.
enum class Holder : std::uint8_t { none, identityRead, update };

struct Step {
    Control control;
    Rule rule;
};

struct EventRules {
    Holder holder;
    std::span<const Step> steps;
};

using enum DeviceControls::Control;

constexpr Step resetSteps[] = {
    {ChangeDeviceNameBtn, Rule::off}, {TabTreeView, Rule::on},      {FWLoadBtn, Rule::on},
    {ErrorLogReadBtn, Rule::off},     {ErrorLogSaveBtn, Rule::off}, {ReloadWebviewBtn, Rule::off},
    {ChangeFAddressBtn, Rule::off},
};
constexpr Step deviceReadSteps[] = {
    {ErrorLogReadBtn, Rule::on},     {TabTreeView, Rule::on},      {NodeIDCombo, Rule::on},
    {NetworkAdapterCombo, Rule::on}, {ReloadWebviewBtn, Rule::on}, {FWUpdateBtn, Rule::onWhenMethodSelected},
};
constexpr Step updateLockedSteps[] = {
    {TabTreeView, Rule::off}, {FWUpdateBtn, Rule::off}, {FWForceCheckbox, Rule::off},
    {FWLoadBtn, Rule::off},   {NodeIDCombo, Rule::off}, {MethodSelectionCombo, Rule::off},
};
constexpr Step adapterListOpenedSteps[] = {{SearchNodesBtn, Rule::off}};
constexpr Step adapterChosenSteps[] = {{SearchNodesBtn, Rule::on}};
constexpr Step searchStartedSteps[] = {{NodeIDCombo, Rule::on}};
constexpr Step snifferStartedSteps[] = {{SearchNodesBtn, Rule::off}, {NetworkAdapterCombo, Rule::off}};
constexpr Step searchEndedSteps[] = {{SearchNodesBtn, Rule::on}, {NetworkAdapterCombo, Rule::on}};
constexpr Step identityReadStartedSteps[] = {
    {NodeIDCombo, Rule::off}, {NetworkAdapterCombo, Rule::off}, {SearchNodesBtn, Rule::offKeeping}};
constexpr Step identityReadEndedSteps[] = {{SearchNodesBtn, Rule::restore}};
constexpr Step deviceNameEmptySteps[] = {{ChangeDeviceNameBtn, Rule::off}};
constexpr Step deviceNameFilledSteps[] = {{ChangeDeviceNameBtn, Rule::on}};
constexpr Step fAddressEmptySteps[] = {{ChangeFAddressBtn, Rule::off}};
constexpr Step fAddressFilledSteps[] = {{ChangeFAddressBtn, Rule::on}};
constexpr Step packageChosenSteps[] = {{FWUpdateBtn, Rule::off}};
constexpr Step packageLoadedSteps[] = {{MethodSelectionCombo, Rule::on}};
constexpr Step methodChosenSteps[] = {{FWUpdateBtn, Rule::on}};
constexpr Step updateStartedSteps[] = {{NetworkAdapterCombo, Rule::offKeeping},
                                       {SearchNodesBtn, Rule::offKeeping},
                                       {IPDigit4, Rule::offKeeping}};
constexpr Step updateEndedSteps[] = {{MethodSelectionCombo, Rule::on}};
constexpr Step updateLockReleasedSteps[] = {
    {NetworkAdapterCombo, Rule::restore}, {SearchNodesBtn, Rule::restore}, {IPDigit4, Rule::restore}};
constexpr Step errorLogClearedSteps[] = {{ErrorLogSaveBtn, Rule::off}};
constexpr Step errorLogReadSteps[] = {{ErrorLogSaveBtn, Rule::on}};

EventRules rulesOf(Event event) {
    switch (event) {
        case Event::reset:
            return {Holder::none, resetSteps};
        case Event::deviceRead:
            return {Holder::none, deviceReadSteps};
        case Event::updateLocked:
            return {Holder::none, updateLockedSteps};
        case Event::adapterListOpened:
            return {Holder::none, adapterListOpenedSteps};
        case Event::adapterChosen:
            return {Holder::none, adapterChosenSteps};
        case Event::searchStarted:
            return {Holder::none, searchStartedSteps};
        case Event::snifferStarted:
            return {Holder::none, snifferStartedSteps};
        case Event::searchEnded:
            return {Holder::none, searchEndedSteps};
        case Event::identityReadStarted:
            return {Holder::identityRead, identityReadStartedSteps};
        case Event::identityReadEnded:
            return {Holder::identityRead, identityReadEndedSteps};
        case Event::deviceNameEmpty:
            return {Holder::none, deviceNameEmptySteps};
        case Event::deviceNameFilled:
            return {Holder::none, deviceNameFilledSteps};
        case Event::fAddressEmpty:
            return {Holder::none, fAddressEmptySteps};
        case Event::fAddressFilled:
            return {Holder::none, fAddressFilledSteps};
        case Event::packageChosen:
            return {Holder::none, packageChosenSteps};
        case Event::packageLoaded:
            return {Holder::none, packageLoadedSteps};
        case Event::methodChosen:
            return {Holder::none, methodChosenSteps};
        case Event::updateStarted:
            return {Holder::update, updateStartedSteps};
        case Event::updateEnded:
            return {Holder::none, updateEndedSteps};
        case Event::updateLockReleased:
            return {Holder::update, updateLockReleasedSteps};
        case Event::errorLogCleared:
            return {Holder::none, errorLogClearedSteps};
        case Event::errorLogRead:
            return {Holder::none, errorLogReadSteps};
    }
    return {Holder::none, {}};
}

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
    const EventRules rules = rulesOf(event);
    std::vector<Change> result;
    result.reserve(rules.steps.size());
    for (const Step& step : rules.steps) {
        const std::size_t at = index(step.control);
        switch (step.rule) {
            case Rule::on:
                result.push_back({step.control, true});
                break;
            case Rule::off:
                result.push_back({step.control, false});
                break;
            case Rule::onWhenMethodSelected:
                if (methodSelected) result.push_back({step.control, true});
                break;
            case Rule::offKeeping:
                kept[static_cast<std::size_t>(rules.holder) - 1][at] = current[at];
                result.push_back({step.control, false});
                break;
            case Rule::restore: {
                std::optional<bool>& state = kept[static_cast<std::size_t>(rules.holder) - 1][at];
                if (state) result.push_back({step.control, *state});
                state.reset();
                break;
            }
        }
    }
    return result;
}

void DeviceControls::apply(Event event, States& states, bool methodSelected) {
    for (const Change& change : changes(event, states, methodSelected))
        states[index(change.control)] = change.enabled;
}
