// The debug card, which no tree node shows: its memo collects diagnostic lines, its two buttons are
// demonstrations.
#include <QPlainTextEdit>
#include <chrono>
#include <thread>

#include "net/NodeProbe.h"
#include "ui/ViewController.h"

namespace {

constexpr const char* demoDeviceIp = "192.168.10.11";

}  // namespace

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
