// The poll engine: every wait of the window, the poll loop over a worker's progress, and the deferral of
// a close asked for while a handler waits.
#include "ui/WindowWait.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTimer>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace {

bool isUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
            return true;
        default:
            return false;
    }
}

// Eats the technician's input for as long as it lives, whatever window or widget it is for: left queued,
// it would act on controls that are on again once the wait is over. Paint, expose, resize, timers and
// close go on. A modal box shown meanwhile keeps its input: the window behind it gets none from Qt.
class InputDrop : public QObject {
  public:
    InputDrop() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputDrop() override { QCoreApplication::instance()->removeEventFilter(this); }
    InputDrop(const InputDrop&) = delete;
    InputDrop& operator=(const InputDrop&) = delete;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (!isUserInput(event->type()) || QApplication::activeModalWidget()) return false;
        // Taken as handled: no parent widget is offered it, and a key overridden here is no shortcut.
        event->accept();
        return true;
    }
};

}  // namespace

WindowWait::WindowWait(TStelvaneForm& form, WaitInput input, WaitCursor cursor,
                       std::chrono::milliseconds pass)
    : deferral(form),
      inputDrop(input == WaitInput::heldBack ? std::make_unique<InputDrop>() : nullptr),
      form(form),
      pass(pass),
      cursorChanged(cursor == WaitCursor::busy),
      hadOwnCursor(form.testAttribute(Qt::WA_SetCursor)),
      previousCursor(form.cursor()) {
    if (!cursorChanged) return;
    form.setCursor(Qt::WaitCursor);
    handlePending();  // the cursor shows before the first pass
}

WindowWait::~WindowWait() {
    // What reached the window system's queue up to now was given during the wait: it is taken out and
    // dropped before the window takes input again.
    if (inputDrop) handleEvents();
    if (!cursorChanged) return;
    if (hadOwnCursor)
        form.setCursor(previousCursor);
    else
        form.unsetCursor();
}

void WindowWait::until(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> bound,
                       const std::function<void()>& eachPass) {
    const auto deadline = bound ? std::optional(std::chrono::steady_clock::now() + *bound) : std::nullopt;
    while (!done()) {
        if (deadline && std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(pass);
        if (eachPass) eachPass();
        handleEvents();
    }
}

// Outside a wait input stays queued for the event loop.
void WindowWait::handlePending() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

// Inside a wait every event is handled; input that is held back is eaten on the way.
void WindowWait::handleEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

TStelvaneForm::CloseDeferral::CloseDeferral(TStelvaneForm& form) : form(form) { ++form.pollDepth; }

TStelvaneForm::CloseDeferral::~CloseDeferral() {
    if (--form.pollDepth == 0 && form.closePending) {
        form.closePending = false;
        QTimer::singleShot(0, &form, &QWidget::close);
    }
}

namespace {

// On leaving a poll loop by any way, joins the worker so that no thread outlives its handler. Left by
// an exception, the worker is first asked to stop: one that runs until it is told would hold the window.
class JoinOnExit {
  public:
    JoinOnExit(std::thread& worker, const std::function<void()>& stop) : worker(worker), stop(stop) {}
    ~JoinOnExit() {
        if (!worker.joinable()) return;
        if (std::uncaught_exceptions() > unwinding && stop) stop();
        worker.join();
    }
    JoinOnExit(const JoinOnExit&) = delete;
    JoinOnExit& operator=(const JoinOnExit&) = delete;

  private:
    std::thread& worker;
    const std::function<void()>& stop;
    const int unwinding = std::uncaught_exceptions();
};

}  // namespace

void TStelvaneForm::PollWorker(WindowWait& wait, GUIProgress& progress, std::thread& worker,
                               QPlainTextEdit* memo, std::int32_t& shown, const MessageHook& onMessage,
                               const std::function<void()>& stopWorker) {
    JoinOnExit joined(worker, stopWorker);
    // Everything that is waiting goes into the memo in one append: a worker that logs a line per
    // datagram would otherwise leave the memo trailing far behind the wire.
    const auto showWaiting = [&] {
        const std::vector<std::string> waiting = progress.messagesFrom(shown);
        if (waiting.empty()) return;
        if (memo) {
            QString lines;
            for (const std::string& message : waiting) {
                if (!lines.isEmpty()) lines += QLatin1Char('\n');
                lines += QString::fromLocal8Bit(message);
            }
            memo->appendPlainText(lines);
        }
        for (const std::string& message : waiting) {
            ++shown;
            if (onMessage) onMessage(message);
        }
    };
    wait.until([&] { return !progress.running.load() && shown >= progress.messageCount(); }, std::nullopt,
               showWaiting);
    // A worker may clear `running` before its last lines, so the loop can end before they come: they
    // are shown once the worker is joined.
    if (worker.joinable()) worker.join();
    showWaiting();
}
