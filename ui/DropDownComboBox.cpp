#include "ui/DropDownComboBox.h"

void DropDownComboBox::showPopup() {
    emit dropDown();
    QComboBox::showPopup();
}

void DropDownComboBox::hidePopup() {
    QComboBox::hidePopup();
    emit closeUp();
}
