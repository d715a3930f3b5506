#pragma once

// Drives a main window through its own widgets while its handlers run their poll loops and modal boxes
// (see Script), and the few moves that the node row's tests share.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <vector>

#include "net/NodeSearch.h"
#include "ui/DropDownComboBox.h"
#include "ui/ViewController.h"

// Drives the window from a timer while its handlers run their own poll loops and modal boxes: each
// step waits until its condition holds, then runs its action from an event of its own, so that an
// action which stays in a handler's loop does not stop the steps after it.
class Script {
  public:
    Script& then(const char* name, std::function<bool()> ready, std::function<void()> action = {}) {
        steps.push_back({name, std::move(ready), std::move(action)});
        return *this;
    }
    Script& act(const char* name, std::function<void()> action) {
        return then(
            name, [] { return true; }, std::move(action));
    }

    // True when every step has run and every action has returned within the bound. Past the bound it
    // ends what could hold a handler (a running search, a modal box), so that the test can report.
    bool run(std::chrono::milliseconds bound) {
        QElapsedTimer clock;
        clock.start();
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (clock.elapsed() > bound.count()) {
                if (failure.isEmpty())
                    failure = next < steps.size() ? QStringLiteral("not reached: ") + steps[next].name
                                                  : QStringLiteral("an action did not return");
                next = steps.size();
                if (snifferProgress) snifferProgress->running = false;
                if (!hostIpText.empty()) sendUdpTestMessage(hostIpText);
                if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
                return;
            }
            if (next < steps.size() && steps[next].ready()) {
                std::function<void()> action = steps[next].action;
                ++next;
                ++inFlight;
                QTimer::singleShot(0, qApp, [this, action] {
                    if (action) action();
                    --inFlight;
                });
            }
        });
        timer.start(5);
        const auto unwindBound =
            std::chrono::duration_cast<std::chrono::milliseconds>(bound + std::chrono::seconds(30));
        const bool returned = QTest::qWaitFor([&] { return next == steps.size() && inFlight == 0; },
                                              static_cast<int>(unwindBound.count()));
        timer.stop();
        return returned && failure.isEmpty();
    }

    QString failure;

  private:
    struct Step {
        QString name;
        std::function<bool()> ready;
        std::function<void()> action;
    };
    std::vector<Step> steps;
    std::size_t next = 0;
    int inFlight = 0;
};

inline int linesEqual(const TStelvaneForm* form, const QString& line) {
    return static_cast<int>(form->DebugOutput->toPlainText().split(QLatin1Char('\n')).count(line));
}

inline bool searchEnded(const TStelvaneForm* form, int searches) {
    return linesEqual(form, QStringLiteral("snifferThread stopped")) == searches &&
           form->SearchNodesBtn->isEnabled();
}

// Opening a drop-down list as a click on its arrow does (the node list: that ends a running search).
inline void openList(QComboBox* combo) { combo->showPopup(); }

// Choosing the entry of the open list with the keyboard.
inline void choose(QComboBox* combo, int index) {
    QAbstractItemView* view = combo->view();
    view->setCurrentIndex(combo->model()->index(index, 0));
    QTest::keyClick(view, Qt::Key_Return);
}

inline int indexStartingWith(const QComboBox* combo, const QString& prefix) {
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i).startsWith(prefix)) return i;
    return -1;
}

inline void chooseAdapter(TStelvaneForm* form, const QString& name) {
    openList(form->NetworkAdapterCombo);
    choose(form->NetworkAdapterCombo, indexStartingWith(form->NetworkAdapterCombo, name));
}
