#pragma once

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

// Answers the modal windows a handler opens, one scripted step per window in the order they come:
// a file dialog gets a file chosen or is cancelled, a message box has its text recorded and is closed.
// A window that comes when no step is left is recorded as unexpected and closed.
class ModalScript {
  public:
    ModalScript() { scheduleNextLook(); }

    // The next modal window is a file dialog in which `path` is chosen. With `thenRemove` the file is
    // removed as the dialog closes, before the handler goes on: a file that vanished after the choice.
    ModalScript& choose(const QString& path, bool thenRemove = false) {
        steps.push_back([path, thenRemove](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return false;
            // The dialog leaves alone a name field that has the focus.
            if (QWidget* focused = dialog->focusWidget()) focused->clearFocus();
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();  // the file dialog checks the name first
            if (dialog->isVisible()) return false;    // refused
            if (thenRemove) QFile::remove(path);
            return true;
        });
        return *this;
    }
    // The next modal window is a file dialog that the technician cancels.
    ModalScript& cancel() {
        steps.push_back([](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return false;
            dialog->reject();
            return true;
        });
        return *this;
    }
    // The next modal window is a message box; its text is recorded.
    ModalScript& message() {
        steps.push_back([this](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) return false;
            messages.push_back(box->text());
            box->accept();
            return true;
        });
        return *this;
    }

    bool finished() const { return steps.empty() && unexpected.isEmpty(); }

    QStringList messages;         // texts of the message boxes, in order
    QStringList unexpected;       // class names of modal windows that no step was waiting for
    QStringList unexpectedTexts;  // the texts of those that were message boxes

  private:
    // One look per single-shot timer, the next one scheduled before a step runs: a window that a step's
    // own action opens (a box inside the dialog's accept, in a loop of its own) is still seen and
    // closed, where a repeating timer would not fire again until the step returned and the run would
    // wait without end.
    void scheduleNextLook() {
        QTimer::singleShot(10, &context, [this] { poll(); });
    }

    void poll() {
        scheduleNextLook();
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == handled) return;
        handled = modal;
        // The form's file dialogs are shown again and again: once closed, a dialog counts as new.
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            QObject::connect(
                dialog, &QDialog::finished, &context, [this] { handled = nullptr; },
                Qt::SingleShotConnection);
        }
        // A window that comes while a step runs belongs to no step.
        const bool expected = !stepRunning && !steps.empty() && [&] {
            stepRunning = true;
            const bool taken = steps.front()(modal);
            stepRunning = false;
            return taken;
        }();
        if (expected) steps.pop_front();
        if (!expected) {
            unexpected.push_back(QString::fromLatin1(modal->metaObject()->className()));
            if (auto* box = qobject_cast<QMessageBox*>(modal)) unexpectedTexts.push_back(box->text());
            modal->close();
        }
    }

    QObject context;  // ends the pending look and the connections with the script
    bool stepRunning = false;
    QPointer<QWidget> handled;
    std::deque<std::function<bool(QWidget*)>> steps;
};
