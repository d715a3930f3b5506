// The device-related controls across the cards: found by their object names, switched by the rules of
// DeviceControls, and emptied when the device is gone.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <stdexcept>
#include <string>

#include "ui/DropDownComboBox.h"
#include "ui/ViewController.h"

// Every Control is looked up by the object name its index gives, so a widget that is missing or
// renamed throws at startup instead of failing later. This must run before applyDeviceControls,
// which dereferences every entry of deviceControlWidgets.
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
    // The rules are computed against what the widgets show now, read back from their enabled
    // flags.
    DeviceControls::States current{};
    for (std::size_t at = 0; at < deviceControlWidgets.size(); ++at)
        current[at] = deviceControlWidgets[at]->isEnabled();
    // Only the controls the event actually changes are touched, in the order the rules list them.
    for (const DeviceControls::Change& change : deviceControls.changes(event, current, methodSelected))
        deviceControlWidgets[DeviceControls::index(change.control)]->setEnabled(change.enabled);
}

// The start event is applied when the hold is built and the end event when it is destroyed, so the
// end event also runs on an early return or an exception.
TStelvaneForm::ControlHold::ControlHold(TStelvaneForm& form, DeviceControls::Event started,
                                        DeviceControls::Event ended)
    : form(form), ended(ended) {
    form.applyDeviceControls(started);
}

TStelvaneForm::ControlHold::~ControlHold() { form.applyDeviceControls(ended); }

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
    // The reset event comes after the fields are emptied. It undoes only the enabled states, not
    // the held ones that DeviceControls keeps.
    applyDeviceControls(DeviceControls::Event::reset);
    selectedDeviceIp.clear();
}

void TStelvaneForm::EnableDeviceUi() {
    // A current index of 0 or more means an update method is selected. Only deviceRead reads this
    // flag.
    applyDeviceControls(DeviceControls::Event::deviceRead, MethodSelectionCombo->currentIndex() >= 0);
}

void TStelvaneForm::LockUiForUpdate() { applyDeviceControls(DeviceControls::Event::updateLocked); }
