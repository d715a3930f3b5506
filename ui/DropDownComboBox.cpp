/*
 * Wraps the list's popup so that dropDown is emitted before it opens and closeUp after it has
 * closed. The two helpers change the enabled flag of entries through a QStandardItemModel and do
 * nothing to lists with another kind of model.
 */
#include "ui/DropDownComboBox.h"

#include <QStandardItemModel>

void DropDownComboBox::showPopup() {
    emit dropDown();
    QComboBox::showPopup();
}

void DropDownComboBox::hidePopup() {
    QComboBox::hidePopup();
    emit closeUp();
}

void addEntryUnchosen(QComboBox* list, const QString& text, bool enabled) {
    // Qt makes the first entry current when an empty list gets one. Restoring the index taken
    // before undoes that: from -1, addItem gives 0, and setCurrentIndex(-1) brings back none.
    const int chosen = list->currentIndex();
    list->addItem(text);
    if (auto* model = qobject_cast<QStandardItemModel*>(list->model()); model && !enabled) {
        if (QStandardItem* entry = model->item(list->count() - 1, list->modelColumn()))
            entry->setEnabled(false);
    }
    list->setCurrentIndex(chosen);
}

void enableEntries(QComboBox* list, bool enabled) {
    auto* model = qobject_cast<QStandardItemModel*>(list->model());
    if (!model) return;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (QStandardItem* entry = model->item(row, list->modelColumn())) entry->setEnabled(enabled);
    }
}
