#pragma once

#include <QMessageBox>
#include <QTest>
#include <functional>
#include <memory>

#include "UiTestSupport.h"

#include "ui/AboutForm.h"
#include "ui/ViewController.h"

// A main window as the program makes it (with its About dialog and the module globals it sets), with no
// translation loaded; shown on request.
struct FormFixture {
    std::unique_ptr<TStelvaneForm> window;
    explicit FormFixture(bool show = true) {
        translations.clear();
        currentLanguage.clear();
        window = std::make_unique<TStelvaneForm>();
        StelvaneForm = window.get();
        AboutDialog = new TAboutDialog(window.get());  // owned by the window
        if (show) {
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        }
    }
    ~FormFixture() {
        StelvaneForm = nullptr;
        AboutDialog = nullptr;
    }
    FormFixture(const FormFixture&) = delete;
    FormFixture& operator=(const FormFixture&) = delete;
    TStelvaneForm* operator->() const { return window.get(); }
};

// The text of the message box that `action` shows, closed at once; empty when none came.
inline QString nextModalText(const std::function<void()>& action) {
    QString text;
    bool seen = false;
    onNextModal(
        [&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) text = box->text();
        },
        &seen);
    action();
    QTest::qWait(1);
    return seen ? text : QString();
}
