/*
 * Stops exceptions at the edge of Qt's event dispatch and shows each one in a modal error box that
 * names its type and message, after which the event loop carries on. The type name comes from the
 * C++ ABI's current-exception query and is demangled where possible.
 */
#include "ui/StelvaneApplication.h"

#include <cxxabi.h>

#include <QMessageBox>
#include <cstdlib>
#include <memory>
#include <typeinfo>

StelvaneApplication::StelvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool StelvaneApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showException(std::current_exception());
        return false;
    }
}

namespace {

// Name of the exception being handled; valid only inside a catch block.
QString currentExceptionType() {
    const std::type_info* info = abi::__cxa_current_exception_type();
    if (!info) return QStringLiteral("unknown exception");
    int status = 0;
    // The ABI allocates the demangled buffer with malloc, so std::free releases it; if demangling
    // fails (status non-zero), the raw mangled name is shown.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(info->name(), nullptr, nullptr, &status),
                                                std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : info->name());
}

}  // namespace

QString StelvaneApplication::describeException(std::exception_ptr error) {
    try {
        // Rethrowing puts the exception back in flight, so currentExceptionType can read its type
        // from inside each catch.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return currentExceptionType() + QStringLiteral(": ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        return currentExceptionType();
    }
}

void StelvaneApplication::showException(std::exception_ptr error) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("KORVA Stelvane"), describeException(error),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ExceptionBox"));
    box.exec();
}
