// Loads the web view module on first use and calls into it.
#pragma once

#include <QLibrary>
#include <QString>

#include "ui/webview/WebViewApi.h"

class QWidget;

class WebViewModule {
  public:
    // Loads the module file; throws std::runtime_error naming the file and the loader's reason when it
    // cannot be loaded or lacks a function. The module stays loaded for the life of the process (the web
    // engine cannot be unloaded).
    explicit WebViewModule(const QString& file = defaultFile());

    // The module beside the program, else the one in the build folder (test programs live elsewhere).
    static QString defaultFile();

    QWidget* create(QWidget* parent) const { return create_(parent); }
    void load(QWidget* view, const QString& url) const { load_(view, url.toUtf8().constData()); }
    void reload(QWidget* view) const { reload_(view); }

  private:
    QLibrary library;
    StelvaneWebViewCreate create_ = nullptr;
    StelvaneWebViewLoad load_ = nullptr;
    StelvaneWebViewReload reload_ = nullptr;
};
