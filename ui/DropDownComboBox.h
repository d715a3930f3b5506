#pragma once

#include <QComboBox>

// A drop-down list that reports when its list is about to open and when it has closed, which the
// node search relies on (opening the node list ends a running search).
class DropDownComboBox : public QComboBox {
    Q_OBJECT
  public:
    using QComboBox::QComboBox;

    void showPopup() override;
    void hidePopup() override;

  signals:
    void dropDown();
    void closeUp();
};

// Adds an entry to a list without choosing anything: the entry shown stays the one chosen, or none (Qt
// itself chooses the first entry that an empty list gets). An entry that is not `enabled` shows greyed
// and cannot be chosen.
void addEntryUnchosen(QComboBox* list, const QString& text, bool enabled = true);

// Turns every entry of the list on or off.
void enableEntries(QComboBox* list, bool enabled);
