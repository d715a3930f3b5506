// How fast the window lists a crowded segment: sensorsim answers one search as 500 nodes across the
// network test bed; reported is the time from the click on "Search" to the last node in the window's
// node list, beside the time an independent capture (tcpdump on the host side of the veth) took to see
// the same answers. Every listed entry must be a distinct node, and the listed set must be the set the
// capture saw. Prints medians, ours / capture and both peaks (ours: this process, window included); ends
// non-zero when the sets differ. Needs root (test bed).
#include <unistd.h>

#include <QAbstractItemView>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "FormFixture.h"
#include "UiTestSupport.h"
#include "bench/BenchSupport.h"
#include "bench/NodeCapture.h"
#include "tests/e2e/NetnsBed.h"
#include "ui/DropDownComboBox.h"
#include "ui/FormFont.h"
#include "ui/StelvaneApplication.h"
#include "ui/ViewController.h"
#include "ui/WebViewModule.h"

namespace {

using Clock = std::chrono::steady_clock;

int linesEqual(const TStelvaneForm* form, const QString& line) {
    return static_cast<int>(form->DebugOutput->toPlainText().split(QLatin1Char('\n')).count(line));
}

// Picks an entry of a drop-down list as the technician does: open it, then Return on the entry.
void choose(QComboBox* combo, const QString& prefix) {
    combo->showPopup();
    for (int i = 0; i < combo->count(); ++i) {
        if (!combo->itemText(i).startsWith(prefix)) continue;
        combo->view()->setCurrentIndex(combo->model()->index(i, 0));
        QTest::keyClick(combo->view(), Qt::Key_Return);
        return;
    }
    combo->hidePopup();
}

// One click on "Search": the click's handler runs its own loop, so the clock is read from a timer.
// Once every node is listed, opening the node list ends the search as a technician's click does.
bench::NodeRun searchOnce(TStelvaneForm* form, std::size_t expected, int search) {
    bench::resetPeak();
    bench::NodeRun result;
    QEventLoop loop;
    Clock::time_point start;
    bool allListed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!allListed && static_cast<std::size_t>(form->NodeIDCombo->count()) >= expected) {
            result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            allListed = true;
            form->NodeIDCombo->showPopup();
        }
        const bool ended = linesEqual(form, QStringLiteral("snifferThread stopped")) == search &&
                           form->SearchNodesBtn->isEnabled();
        if (ended) {
            form->NodeIDCombo->hidePopup();
            loop.quit();
        }
    });
    QTimer::singleShot(0, form, [&] {
        poll.start(0);
        result.sent = std::chrono::system_clock::now();
        start = Clock::now();
        QTest::mouseClick(form->SearchNodesBtn, Qt::LeftButton);
    });
    // The search ends by itself after its own bound when not every node came.
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
    loop.exec();
    poll.stop();
    result.peakKiB = bench::peakKiB();
    result.listed = static_cast<std::size_t>(form->NodeIDCombo->count());
    for (int i = 0; i < form->NodeIDCombo->count(); ++i)
        result.macs.insert(form->NodeIDCombo->itemText(i).toStdString());
    return result;
}

constexpr const char* usage =
    "Usage: NodeListWindowBench [NODES] [RUNS]\n"
    "Times the window from the click on Search to NODES simulated nodes (1..5000, default 500) in its\n"
    "node list, across the network test bed, beside a tcpdump capture of the same answers, RUNS times\n"
    "(1..1000, default 5). Needs root.\n";

}  // namespace

int main(int argc, char** argv) {
    const bench::NodeBenchSettings settings =
        bench::nodeBenchSettings(argc, argv, "NodeListWindowBench", usage);
    if (!settings.root) return 0;
    const std::size_t nodeCount = settings.nodeCount;
    const int runs = settings.runs;
    WebViewModule::settleSandbox();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    WebViewModule::prepareApplication();
    StelvaneApplication application(argc, argv);
    application.setFont(formFont());
    WebViewModule::allowFolder(QStringLiteral(STELVANE_BINARY_DIR "/ui"));
    bool right = true;
    try {
        netns::NetnsBed bed({.sensorAddress = false});
        bed.enterHost();
        auto sim = bed.startSensorSim({"--nodes", std::to_string(nodeCount)});
        WorkDir dir;
        FormFixture form(false);
        form->show();
        (void)QTest::qWaitForWindowExposed(form.window.get());
        choose(form->NetworkAdapterCombo, QString::fromStdString(bed.hostIf));
        right = bench::compareWithCapture(
            "NodeListWindowBench", "click to last node listed", "window", bed.hostIf, nodeCount, runs,
            [&](int search) { return searchOnce(form.window.get(), nodeCount, search); });
    } catch (const std::exception& e) {
        std::printf("NodeListWindowBench: %s; nothing measured\n", e.what());
        return 1;
    }
    return right ? 0 : 1;
}
