/*
 * Creates the named, fixed-position controls that the pages are built from. Each control gets its
 * parent at construction, so Qt deletes it along with that parent. A label sizes itself to its
 * caption. Buttons and edits take explicit geometry through place, and edits always use
 * editHeight.
 */
#include "ui/FormLayout.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>

QLabel* label(QWidget* parent, const char* name, const char* caption, int left, int top) {
    auto* widget = new QLabel(QString::fromUtf8(caption), parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->move(left, top);
    widget->adjustSize();
    return widget;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, int left, int top, int width,
                    int height) {
    return place(new QPushButton(QString::fromUtf8(caption), parent), name, left, top, width, height);
}

QLineEdit* edit(QWidget* parent, const char* name, int left, int top, int width) {
    return place(new QLineEdit(parent), name, left, top, width, editHeight);
}

void digitsOnly(QLineEdit* edit) {
    // Static, so the expression is built once for every field. The star also matches the empty
    // text, so a field can still be cleared.
    static const QRegularExpression digits(QStringLiteral("[0-9]*"));
    // The validator is parented to the edit and is deleted with it.
    edit->setValidator(new QRegularExpressionValidator(digits, edit));
}

QWidget* card(QStackedWidget* tabs, const char* name) {
    auto* widget = new QWidget(tabs);
    widget->setObjectName(QString::fromLatin1(name));
    widget->resize(626, 333);
    // The card is added as a page of the stack and is returned so that the caller can fill it.
    tabs->addWidget(widget);
    return widget;
}
