// The debug card's log: PollDebugProgress shows what `debugProgress` collects, in order, and ends only
// once its `running` flag is clear and every message is shown.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>
#include <thread>

#include "PageTestSupport.h"
#include "UiTestSupport.h"
#include "ui/ViewController.h"

namespace {

// Clears `running` after 30 s, so that a loop that failed to end cannot hold the test until its time-out.
void stopAtTheLatest(QObject* form, GUIProgress& progress) {
    QTimer::singleShot(30000, form, [&progress] { progress.running = false; });
}

}  // namespace

class DebugCardTest : public QObject {
    Q_OBJECT
  private slots:
    void pollGoesOnWhileRunningAndShowsWhatIsLeftAfter() {
        WorkDir dir;
        PageForm form;
        GUIProgress& progress = *debugProgress;
        QVERIFY(progress.running);
        progress.addMessage("one");
        progress.addMessage("two");
        bool returned = false;
        QStringList shownWhileRunning;
        // Runs inside the loop: the loop cannot have ended, since nothing cleared `running` yet.
        QTimer::singleShot(150, [&] {
            shownWhileRunning = memoLines(form->DebugOutput);
            progress.addMessage("three");
            QTimer::singleShot(150, [&] {
                QVERIFY(!returned);
                progress.addMessage("four");
                progress.running = false;
                progress.addMessage("five");
            });
        });
        stopAtTheLatest(form.window.get(), progress);
        form->PollDebugProgress();
        returned = true;
        QCOMPARE(shownWhileRunning, (QStringList{"one", "two"}));
        QCOMPARE(memoLines(form->DebugOutput), (QStringList{"one", "two", "three", "four", "five"}));
    }

    void everyMessageOfAWorkerComesInOrder() {
        WorkDir dir;
        PageForm form;
        GUIProgress& progress = *debugProgress;
        QStringList expected;
        for (int i = 0; i < 2000; ++i) expected << QString::number(i);
        std::thread worker([&progress] {
            for (int i = 0; i < 2000; ++i) progress.addMessage(std::to_string(i));
            progress.running = false;
        });
        stopAtTheLatest(form.window.get(), progress);
        form->PollDebugProgress();
        worker.join();
        QCOMPARE(memoLines(form->DebugOutput), expected);
    }

    void secondDemoButtonDoesNothing() {
        WorkDir dir;
        PageForm form;
        form->DemoBtn2Click(form->DemoBtn2);
        QVERIFY(form->DebugOutput->toPlainText().isEmpty());
        QVERIFY(!QApplication::activeModalWidget());
    }
};

STELVANE_UI_TEST_MAIN(DebugCardTest)
#include "DebugCardTest.moc"
