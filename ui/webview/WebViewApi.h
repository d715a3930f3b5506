// The C interface of the web view module (libstelvane_webview.so), which the window loads on first use so
// that starting the program neither loads the web engine nor sets up OpenGL. The loader makes the OpenGL
// context that the engine shares before it loads the module (WebViewModule::prepareApplication).
#pragma once

class QWidget;

extern "C" {
// Makes a web view as child of parent; returns it as a plain widget owned by parent. The view keeps
// nothing on disk, opens no pop-up, downloads nothing, and follows navigation only within the origin of
// the last address given to load. A load that has not finished after loadBoundMs is stopped and an
// error page shown in its place.
using StelvaneWebViewCreate = QWidget* (*)(QWidget* parent, int loadBoundMs);
// Loads the UTF-8 url into a view made by the create function; its origin becomes the view's only one.
using StelvaneWebViewLoad = void (*)(QWidget* view, const char* url);
}

#define STELVANE_WEBVIEW_CREATE "stelvane_webview_create"
#define STELVANE_WEBVIEW_LOAD "stelvane_webview_load"
