#pragma once

// The small helpers with which the window and its pages lay out their controls (fixed geometry, each
// control named after its member) and wire them to the form's handlers.
#include <QComboBox>
#include <QObject>
#include <QString>

#include "ui/StelvaneApplication.h"
#include "ui/ViewController.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QWidget;

constexpr int buttonWidth = 75;
constexpr int buttonHeight = 25;
constexpr int editHeight = 23;

template <class Widget>
Widget* place(Widget* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* label(QWidget* parent, const char* name, const char* caption, int left, int top);

QPushButton* button(QWidget* parent, const char* name, const char* caption, int left, int top,
                    int width = buttonWidth, int height = buttonHeight);

QLineEdit* edit(QWidget* parent, const char* name, int left, int top, int width);

void digitsOnly(QLineEdit* edit);

QWidget* card(QStackedWidget* tabs, const char* name);

// Runs a handler of the form when `signal` fires; exceptions stop at the handler's edge. A signal from a
// control that is off runs nothing: the rules of DeviceControls hold off every control that could start
// work while other work talks to a sensor, so this is where that rule takes effect, for every handler.
template <class Source, class Signal>
void wire(TStelvaneForm* form, Source* source, Signal signal, void (TStelvaneForm::*handler)(QObject*)) {
    QObject::connect(source, signal, form, [form, source, handler] {
        if (!source->isEnabled()) return;
        StelvaneApplication::runHandler([&] { (form->*handler)(source); });
    });
}

// The same for the choice of an entry of a list, which must be an entry that is on as well.
template <class List>
void wire(TStelvaneForm* form, List* list, void (QComboBox::*signal)(int),
          void (TStelvaneForm::*handler)(QObject*)) {
    QObject::connect(list, signal, form, [form, list, handler](int entry) {
        const QModelIndex chosen = list->model()->index(entry, list->modelColumn());
        if (!list->isEnabled() || !chosen.isValid() || !(list->model()->flags(chosen) & Qt::ItemIsEnabled))
            return;
        StelvaneApplication::runHandler([&] { (form->*handler)(list); });
    });
}
