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
