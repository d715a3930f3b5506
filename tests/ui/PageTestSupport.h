#pragma once

#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>

#include "FormFixture.h"
#include "ModalScript.h"
#include "ui/StelvaneApplication.h"
#include "ui/ViewController.h"

// The main window and its About dialog as the program makes them, with the file dialogs made, for the
// tests of one page. Make it inside a WorkDir: it reads and writes config/settings.ini there.
struct PageForm : FormFixture {
    PageForm() : FormFixture(false) { window->ensureFileDialogs(); }
};

// The texts of a list, row by row.
inline QList<QStringList> listedCells(QTableWidget* list) {
    QList<QStringList> cells;
    for (int row = 0; row < list->rowCount(); ++row) {
        QStringList line;
        for (int column = 0; column < list->columnCount(); ++column) {
            const QTableWidgetItem* item = list->item(row, column);
            line << (item ? item->text() : QStringLiteral("<none>"));
        }
        cells.push_back(line);
    }
    return cells;
}

inline QStringList memoLines(QPlainTextEdit* memo) {
    return memo->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Runs a handler as a click does, while `script` answers its modal windows; every step must be used.
template <class Handler>
void runHandler(ModalScript& script, Handler handler) {
    StelvaneApplication::runHandler(handler);
    QVERIFY2(script.finished(), qPrintable(QStringLiteral("steps left or unexpected windows: ") +
                                           script.unexpected.join(QLatin1Char(' '))));
}
