/*
 * Builds the box on the stack with the active window as parent and blocks in its modal loop.
 */
#include "ui/ShowMessage.h"

#include <QApplication>
#include <QMessageBox>

void ShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("KORVA Stelvane"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("MessageBox"));
    box.exec();
}
