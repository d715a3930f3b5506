// The status card: the sensor's own web page in the embedded view.
#include "ui/StatusPage.h"

#include <QFrame>
#include <QPushButton>
#include <QString>

#include "ui/FormLayout.h"
#include "ui/ViewController.h"
#include "ui/WebViewModule.h"

std::chrono::milliseconds statusPageLoadBound{15000};

void TStelvaneForm::buildStatusTab() {
    StatusTab = card(Tabs, "StatusTab");
    WebBrowserPlace = place(new QFrame(StatusTab), "WebBrowserPlace", 0, 0, 625, 297);
    WebBrowserPlace->setAutoFillBackground(true);
    WebBrowserPlace->setBackgroundRole(QPalette::Base);
    ReloadWebviewBtn = button(StatusTab, "ReloadWebviewBtn", "Reload", 480, 303, 139, 25);
}

void TStelvaneForm::connectStatusTab() {
    wire(this, ReloadWebviewBtn, &QPushButton::clicked, &TStelvaneForm::ReloadWebviewBtnClick);
}

void TStelvaneForm::NavigateStatusPage() {
    const std::string url = "http://" + selectedDeviceIp + "/data.shtml";
    // Loaded once for the life of the process; a failed load is tried again on the next navigation.
    static const WebViewModule webView;
    if (!WebBrowser1) {
        WebBrowser1 = webView.create(StatusTab, static_cast<int>(statusPageLoadBound.count()));
        WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
        WebBrowser1->setGeometry(WebBrowserPlace->geometry());
        WebBrowserPlace->hide();
        WebBrowser1->show();
    }
    webView.load(WebBrowser1, QString::fromLocal8Bit(url));
}

void TStelvaneForm::ReloadWebviewBtnClick(QObject*) { NavigateStatusPage(); }
