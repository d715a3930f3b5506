// The window's file dialogs, made on first use, and the file a dialog's run gives the pages.
#include <QFileDialog>
#include <QStringList>
#include <optional>
#include <string>

#include "ui/TextConversion.h"
#include "ui/ViewController.h"

// All three dialogs are made in one call, so OpenFWUpdate alone tells whether they exist. Each has
// the window as its parent.
void TStelvaneForm::ensureFileDialogs() {
    if (OpenFWUpdate) return;
    auto dialog = [this](const char* name, const char* filter, QFileDialog::AcceptMode mode) {
        auto* result = new QFileDialog(this);
        result->setObjectName(QString::fromLatin1(name));
        result->setNameFilter(QString::fromLatin1(filter));
        result->setAcceptMode(mode);
        // Open dialogs accept only a file that exists; the save dialog accepts any name.
        result->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                            : QFileDialog::AnyFile);
        return result;
    };
    OpenFWUpdate = dialog("OpenFWUpdate", "kfu (*.kfu)", QFileDialog::AcceptOpen);
    OpenErrorLogDialog = dialog("OpenErrorLogDialog", "kel (*.kel)", QFileDialog::AcceptOpen);
    SaveErrorLogDialog = dialog("SaveErrorLogDialog", "kel (*.kel)", QFileDialog::AcceptSave);
    SaveErrorLogDialog->setWindowTitle(QStringLiteral("Save ErrorLog"));
    SaveErrorLogDialog->selectFile(QStringLiteral("errorlog.kel"));
}

// The dialog runs modally. Cancelling, or accepting with no file selected, gives nothing;
// otherwise the first selected file is converted through toStdString.
std::optional<std::string> TStelvaneForm::chosenFile(QFileDialog* dialog) {
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return toStdString(files.front());
}
