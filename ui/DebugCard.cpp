// The debug card, which no tree node shows: its memo collects diagnostic lines, its two buttons are
// demonstrations.
#include <QPlainTextEdit>
#include <QPushButton>
#include <chrono>
#include <thread>

#include "net/NodeProbe.h"
#include "ui/FormLayout.h"
#include "ui/ViewController.h"

namespace {

constexpr const char* demoDeviceIp = "192.168.10.11";

}  // namespace

void TStelvaneForm::buildDebugTab() {
    DebugTab = card(Tabs, "DebugTab");
    DebugTab->setEnabled(false);
    DebugOutput = place(new QPlainTextEdit(DebugTab), "DebugOutput", 10, 9, 609, 272);
    DebugOutput->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DemoBtn1 = button(DebugTab, "DemoBtn1", "Demo1", 10, 287, 55, 33);
    DemoBtn1->setEnabled(false);
    DemoBtn2 = button(DebugTab, "DemoBtn2", "Demo2", 90, 287, 55, 33);
    DemoBtn2->setEnabled(false);
}

void TStelvaneForm::connectDebugTab() {
    wire(this, DemoBtn1, &QPushButton::clicked, &TStelvaneForm::DemoBtn1Click);
    wire(this, DemoBtn2, &QPushButton::clicked, &TStelvaneForm::DemoBtn2Click);
}

void TStelvaneForm::DemoBtn1Click(QObject*) {
    if (pingNode(demoDeviceIp, hostIpText, probeTimeoutMs)) ShowMessage(Translate("Successful."));
}

void TStelvaneForm::DemoBtn2Click(QObject*) {}

void TStelvaneForm::PollDebugProgress() {
    if (!debugProgress) return;
    // No worker belongs to this log: it ends when whoever feeds it clears `running`. A pass every
    // 100 ms is enough for a log nobody watches live; each pass shows every waiting line at once.
    std::thread noWorker;
    std::int32_t shown = 0;
    PollWorker(*debugProgress, noWorker, DebugOutput, shown, {}, std::chrono::milliseconds(100));
}
