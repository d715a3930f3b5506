// How long the window answers nothing while the status page loads: the longest gap between two turns of
// its event loop from the click on "Status" to the end of the load, for the first load of the process
// (the web engine starts then) and for a reload. Reports only; run it through scripts/status-page-stall.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "sim/Sensor.h"
#include "sim/SimOptions.h"
#include "ui/AboutForm.h"
#include "ui/FormFont.h"
#include "ui/StelvaneApplication.h"
#include "ui/ViewController.h"
#include "ui/WebViewModule.h"

namespace {

struct Stall {
    qint64 longestGapMs = 0;
    qint64 loadMs = 0;
    bool finished = false;
};

// Runs `start` from the event loop and measures until the view says its load has ended (at most 60 s).
Stall measure(TStelvaneForm& form, const std::function<void()>& start) {
    Stall stall;
    QElapsedTimer clock;
    qint64 lastTurn = 0;
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        stall.longestGapMs = std::max(stall.longestGapMs, now - lastTurn);
        lastTurn = now;
    });
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    QMetaObject::Connection done;
    QTimer::singleShot(0, [&] {
        clock.start();
        turns.start(5);
        start();  // may make the view: what it blocks counts
        if (!done) done = QObject::connect(form.WebBrowser1, SIGNAL(loadFinished(bool)), &loop, SLOT(quit()));
    });
    bound.start(60000);
    loop.exec();
    // The gap up to the end counts as well.
    stall.longestGapMs = std::max(stall.longestGapMs, clock.elapsed() - lastTurn);
    stall.loadMs = clock.elapsed();
    stall.finished = bound.isActive();
    QObject::disconnect(done);
    return stall;
}

}  // namespace

constexpr const char* usage =
    "Usage: StatusPageStall\n"
    "Opens the window beside a simulated sensor's status page on 127.0.0.1 and prints how long the\n"
    "window answered nothing while the page loaded, first load and reload. Takes no arguments.\n";

int main(int argc, char** argv) {
    bench::Arguments(argc, argv, usage).atMost(0);
    WebViewModule::settleSandbox();
    WebViewModule::prepareApplication();
    StelvaneApplication application(argc, argv);
    application.setFont(formFont());
    WebViewModule::allowFolder(QStringLiteral(STELVANE_BINARY_DIR "/ui"));

    SimOptions options;
    options.tcpPort = 0;
    options.httpPort = 0;
    Sensor sensor(options);
    if (!sensor.start()) return 1;

    auto form = std::make_unique<TStelvaneForm>();
    StelvaneForm = form.get();
    AboutDialog = new TAboutDialog(form.get());
    form->show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    selectedDeviceIp = "127.0.0.1:" + std::to_string(sensor.statusPage().port());
    const Stall first = measure(*form, [&] {
        const auto found = form->TabTreeView->findItems(QStringLiteral("Status"), Qt::MatchExactly);
        form->TabTreeView->setCurrentItem(found.front());
        form->TabTreeView_OnClick(form->TabTreeView);
    });
    const Stall again = measure(*form, [&] { form->ReloadWebviewBtnClick(form->ReloadWebviewBtn); });
    std::printf("first load: window answered nothing for %lld ms at the longest (load %lld ms%s)\n",
                static_cast<long long>(first.longestGapMs), static_cast<long long>(first.loadMs),
                first.finished ? "" : ", not finished");
    std::printf("reload:     window answered nothing for %lld ms at the longest (load %lld ms%s)\n",
                static_cast<long long>(again.longestGapMs), static_cast<long long>(again.loadMs),
                again.finished ? "" : ", not finished");
    StelvaneForm = nullptr;
    AboutDialog = nullptr;
    return first.finished && again.finished ? 0 : 1;
}
