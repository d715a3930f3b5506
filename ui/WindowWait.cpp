// The poll engine: every wait of the window, the poll loop over a worker's progress, and the deferral of
// a close asked for while a handler waits.
#include "ui/WindowWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTimer>
#include <string>
#include <thread>
#include <vector>

WindowWait::WindowWait(TStelvaneForm& form, WaitInput input, WaitCursor cursor,
                       std::chrono::milliseconds pass)
    : deferral(form),
      form(form),
      input(input),
      pass(pass),
      cursorChanged(cursor == WaitCursor::busy),
      hadOwnCursor(form.testAttribute(Qt::WA_SetCursor)),
      previousCursor(form.cursor()) {
    if (!cursorChanged) return;
    form.setCursor(Qt::WaitCursor);
    handlePending();  // the cursor shows before the first pass
}

WindowWait::~WindowWait() {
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
        if (deadline && std::chrono::steady_clock::now() >= *deadline) return;
        std::this_thread::sleep_for(pass);
        if (eachPass) eachPass();
        handleEvents(input);
    }
}

void WindowWait::handlePending() { handleEvents(WaitInput::heldBack); }

void WindowWait::handleEvents(WaitInput input) {
    QCoreApplication::processEvents(input == WaitInput::heldBack ? QEventLoop::ExcludeUserInputEvents
                                                                 : QEventLoop::AllEvents);
}

TStelvaneForm::CloseDeferral::CloseDeferral(TStelvaneForm& form) : form(form) { ++form.pollDepth; }

TStelvaneForm::CloseDeferral::~CloseDeferral() {
    if (--form.pollDepth == 0 && form.closePending) {
        form.closePending = false;
        QTimer::singleShot(0, &form, &QWidget::close);
    }
}

namespace {

// On leaving a poll loop by any way, joins the worker so that no thread outlives its handler.
class JoinOnExit {
  public:
    explicit JoinOnExit(std::thread& worker) : worker(worker) {}
    ~JoinOnExit() {
        if (worker.joinable()) worker.join();
    }
    JoinOnExit(const JoinOnExit&) = delete;
    JoinOnExit& operator=(const JoinOnExit&) = delete;

  private:
    std::thread& worker;
};

}  // namespace

void TStelvaneForm::PollWorker(WindowWait& wait, GUIProgress& progress, std::thread& worker,
                               QPlainTextEdit* memo, std::int32_t& shown, const MessageHook& onMessage) {
    JoinOnExit joined(worker);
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
