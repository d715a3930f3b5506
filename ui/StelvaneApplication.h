#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <utility>

// The application object. No exception may cross Qt's event loop: what escapes an event handler is
// caught here, shown in an error box that names it, and the loop goes on.
class StelvaneApplication : public QApplication {
    Q_OBJECT
  public:
    StelvaneApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // "type: message" of an exception, e.g. "std::invalid_argument: stoi".
    static QString describeException(std::exception_ptr error);
    // The application's error box; modal, returns when the technician has closed it.
    static void showException(std::exception_ptr error);

    // Runs an event handler. Qt's own frames are built without exception support, so an exception must
    // not unwind through them: it is stopped at the handler's edge and shown.
    template <class Handler>
    static void runHandler(Handler&& handler) {
        try {
            std::forward<Handler>(handler)();
        } catch (...) {
            showException(std::current_exception());
        }
    }
};
