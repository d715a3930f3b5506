#pragma once

#include <QCursor>
#include <QObject>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "ui/ViewController.h"

// What the window does with the technician's input while a handler waits.
enum class WaitInput {
    heldBack,  // mouse, keys, wheel and touch that reach the window meanwhile are dropped: they never act
    passed,    // other handlers run inside the wait (opening the node box ends a node search)
};

// Whether the window shows the busy cursor while a handler waits.
enum class WaitCursor { busy, unchanged };

// The one way a handler of the window waits, for a worker, a pause or work run beside the window: the
// window keeps painting and handles its events as `input` says, the cursor shows the wait, and a close of
// the window asked for meanwhile is carried out once the outermost wait has ended. One lives for the
// whole of a handler's waiting; it is the only place that processes the window's events. Input held back
// is taken from the window system's queue and dropped, up to the moment the wait ends.
class WindowWait {
  public:
    WindowWait(TStelvaneForm& form, WaitInput input, WaitCursor cursor = WaitCursor::busy,
               std::chrono::milliseconds pass = std::chrono::milliseconds(5));
    ~WindowWait();
    WindowWait(const WindowWait&) = delete;
    WindowWait& operator=(const WindowWait&) = delete;

    // Until `done()` holds or `bound` has passed: every pass, `eachPass` runs and then the window handles
    // its events.
    void until(const std::function<bool()>& done,
               std::optional<std::chrono::milliseconds> bound = std::nullopt,
               const std::function<void()>& eachPass = {});

    void pause(std::chrono::milliseconds span) {
        until([] { return false; }, span);
    }

    // Runs `work` on a thread of its own and waits for it; gives its result and passes on what it threw.
    template <class Work>
    auto beside(Work&& work) {
        auto result = std::async(std::launch::async, std::forward<Work>(work));
        until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return result.get();
    }

    // Handles what is pending for the window once, outside any wait (the window's first paint).
    static void handlePending();

  private:
    static void handleEvents();

    TStelvaneForm::CloseDeferral deferral;
    std::unique_ptr<QObject> inputDrop;  // only while input is held back
    TStelvaneForm& form;
    const std::chrono::milliseconds pass;
    const bool cursorChanged;
    const bool hadOwnCursor;
    const QCursor previousCursor;
};
