// The status card's web view against real HTTP peers on loopback: the simulated sensor's page, an address
// without a server, a server that never answers, and a page that tries to leave its origin.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UiTestSupport.h"
#include "sim/Sensor.h"
#include "sim/UniqueFd.h"
#include "ui/AboutForm.h"
#include "ui/StatusPage.h"
#include "ui/ViewController.h"
#include "ui/WebViewModule.h"

namespace {

using namespace std::chrono_literals;

// A listening TCP socket on 127.0.0.1 that nobody accepts from: connects complete in the kernel and wait
// there, so a request to it never gets an answer, and a connection that came shows up as pending.
class SilentListener {
  public:
    SilentListener() : socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(socket.get(), 16) == 0 &&
            ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    bool connectionArrived() const {
        pollfd fd{socket.get(), POLLIN, 0};
        return ::poll(&fd, 1, 0) > 0;
    }
    UniqueFd socket;
    std::uint16_t port = 0;
};

// A port on 127.0.0.1 where nothing listens: connects are refused.
std::uint16_t refusingPort() {
    SilentListener closedAgain;
    return closedAgain.port;  // the socket closes here
}

// Serves fixed pages by path on 127.0.0.1 and records every path asked for.
class PageServer {
  public:
    explicit PageServer(std::map<std::string, std::string> pages)
        : pages(std::move(pages)), wake(::eventfd(0, EFD_CLOEXEC)) {
        thread = std::thread([this] { serve(); });
    }
    ~PageServer() {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wake.get(), &one, sizeof one);
        thread.join();
    }
    std::uint16_t port() const { return listener.port; }
    std::vector<std::string> paths() const {
        std::lock_guard lock(mutex);
        return asked;
    }
    bool asked_for(const std::string& path) const {
        for (const std::string& p : paths())
            if (p == path) return true;
        return false;
    }

  private:
    void serve() {
        std::vector<std::pair<UniqueFd, std::string>> peers;
        for (;;) {
            std::vector<pollfd> fds{{wake.get(), POLLIN, 0}, {listener.socket.get(), POLLIN, 0}};
            for (auto& peer : peers) fds.push_back({peer.first.get(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 1000) < 0 || fds[0].revents) return;
            for (std::size_t i = peers.size(); i-- > 0;) {
                if (!fds[i + 2].revents) continue;
                char buffer[4096];
                const ssize_t n = ::recv(peers[i].first.get(), buffer, sizeof buffer, 0);
                bool done = n <= 0;
                if (n > 0) peers[i].second.append(buffer, static_cast<std::size_t>(n));
                if (!done && peers[i].second.find("\r\n\r\n") != std::string::npos) {
                    const std::string& head = peers[i].second;
                    const std::size_t start = head.find(' ') + 1;
                    const std::string path = head.substr(start, head.find(' ', start) - start);
                    {
                        std::lock_guard lock(mutex);
                        asked.push_back(path);
                    }
                    const auto found = pages.find(path);
                    const std::string body = found == pages.end() ? "not found" : found->second;
                    const std::string reply =
                        std::string(found == pages.end() ? "HTTP/1.0 404 Not Found" : "HTTP/1.0 200 OK") +
                        "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
                    [[maybe_unused]] ssize_t sent =
                        ::send(peers[i].first.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
                    done = true;
                }
                if (done) peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
            }
            if (fds[1].revents)
                peers.emplace_back(UniqueFd(::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC)),
                                   "");
        }
    }

    SilentListener listener;
    std::map<std::string, std::string> pages;
    UniqueFd wake;
    mutable std::mutex mutex;
    std::vector<std::string> asked;
    std::thread thread;
};

struct Form {
    std::unique_ptr<TStelvaneForm> window;
    Form() {
        window = std::make_unique<TStelvaneForm>();
        StelvaneForm = window.get();
        AboutDialog = new TAboutDialog(window.get());
        window->show();
    }
    ~Form() {
        StelvaneForm = nullptr;
        AboutDialog = nullptr;
        selectedDeviceIp.clear();
    }
    TStelvaneForm* operator->() const { return window.get(); }
};

void clickStatusNode(TStelvaneForm* form) {
    const QList<QTreeWidgetItem*> found =
        form->TabTreeView->findItems(QStringLiteral("Status"), Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    form->TabTreeView->setCurrentItem(found.front());
    form->TabTreeView_OnClick(form->TabTreeView);
}

// Every message given to Qt's log while it lives, by category, passed on to the test's own handler.
class MessageRecorder {
  public:
    MessageRecorder() { previous = qInstallMessageHandler(record); }
    ~MessageRecorder() { qInstallMessageHandler(previous); }
    std::vector<std::pair<QString, QString>> seen() const {
        std::lock_guard lock(mutex);
        return messages;
    }

  private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        {
            std::lock_guard lock(mutex);
            messages.emplace_back(QString::fromUtf8(context.category ? context.category : ""), text);
        }
        if (previous) previous(type, context, text);
    }
    // The engine logs from its own threads too.
    static inline std::mutex mutex;
    static inline std::vector<std::pair<QString, QString>> messages;
    static inline QtMessageHandler previous = nullptr;
};

// Counts the event loop's turns: a window that stays responsive keeps it ticking.
struct TickCounter {
    QTimer timer;
    int ticks = 0;
    TickCounter() {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start(20);
    }
};

}  // namespace

// Times a view's first load from its start to its end. Connected after the view's own handlers, so
// it starts after the view's bound has started.
// Milliseconds from its making, right before the load is asked for, to the end of the first load. The view
// starts its bound when the engine says the load started, which is later: a loaded machine that holds the
// test between the two can only lengthen what this clock sees, never shorten it.
class LoadClock : public QObject {
    Q_OBJECT
  public:
    explicit LoadClock(QWidget* view) {
        clock.start();
        connect(view, SIGNAL(loadFinished(bool)), this, SLOT(finished()));
    }
    // -1 while the first load runs.
    qint64 firstLoadTook() const { return took; }

  private slots:
    void finished() {
        if (took < 0) took = clock.elapsed();
    }

  private:
    QElapsedTimer clock;
    qint64 took = -1;
};

class StatusPageTest : public QObject {
    Q_OBJECT
  private slots:
    void init() { statusPageLoadBound = std::chrono::milliseconds(15000); }

    // First of this program's tests: the engine starts here. Neither its start nor a page nor the
    // engine's own error page leaves a line that reads like a fault (the engine's complaints about how
    // it was started, its set-up summary, console output). Without OpenGL (offscreen) the engine says
    // so; a desktop has it.
    void firstStatusPagesPrintNoEngineNotice() {
        WorkDir dir;
        SimOptions options;
        options.tcpPort = 0;
        options.httpPort = 0;
        Sensor sensor(options);
        QVERIFY(sensor.start());
        MessageRecorder messages;
        Form form;
        for (const std::uint16_t port : {sensor.statusPage().port(), refusingPort()}) {
            selectedDeviceIp = "127.0.0.1:" + std::to_string(port);
            clickStatusNode(form.window.get());
            QSignalSpy finished(form->WebBrowser1, SIGNAL(loadFinished(bool)));
            QVERIFY(finished.wait(10000) || finished.size() > 0);
        }
        for (const auto& [category, text] : messages.seen()) {
            const bool notice = category == QLatin1String("js") ||
                                category == QLatin1String("qt.webenginecontext") ||
                                text.contains(QLatin1String("AA_ShareOpenGLContexts")) ||
                                text.contains(QLatin1String("initialized from a plugin"));
            QVERIFY2(!notice, qPrintable(category + QStringLiteral(": ") + text));
        }
    }

    void statusCardShowsTheSimulatedSensorsPageAndReloadLoadsItAnew() {
        WorkDir dir;
        SimOptions options;
        options.tcpPort = 0;
        options.httpPort = 0;
        options.deviceName = "press-7";
        Sensor sensor(options);
        QVERIFY(sensor.start());
        Form form;
        selectedDeviceIp = "127.0.0.1:" + std::to_string(sensor.statusPage().port());
        clickStatusNode(form.window.get());
        QWidget* view = form->WebBrowser1;
        QVERIFY(view);
        QSignalSpy finished(view, SIGNAL(loadFinished(bool)));
        QVERIFY(finished.wait(10000) || finished.size() > 0);
        QCOMPARE(finished.takeFirst().at(0).toBool(), true);
        QCOMPARE(view->property("title").toString(), QStringLiteral("press-7 - status"));
        QCOMPARE(sensor.statusPage().pagesServed(), std::size_t{1});

        form->ReloadWebviewBtnClick(form->ReloadWebviewBtn);
        QVERIFY(finished.wait(10000) || finished.size() > 0);
        QCOMPARE(finished.takeFirst().at(0).toBool(), true);
        QCOMPARE(sensor.statusPage().pagesServed(), std::size_t{2});
    }

    void addressWithoutAServerEndsInAnErrorPage() {
        WorkDir dir;
        Form form;
        TickCounter ticks;
        selectedDeviceIp = "127.0.0.1:" + std::to_string(refusingPort());
        clickStatusNode(form.window.get());
        QSignalSpy finished(form->WebBrowser1, SIGNAL(loadFinished(bool)));
        QVERIFY(finished.wait(10000) || finished.size() > 0);
        QCOMPARE(finished.takeFirst().at(0).toBool(), false);
        QVERIFY(ticks.ticks > 0);
    }

    // A server that takes the connection and never answers: the view stops after the bound and shows an
    // error page instead, and the window keeps handling events meanwhile.
    void loadThatDoesNotFinishIsStoppedAfterTheBound() {
        WorkDir dir;
        statusPageLoadBound = std::chrono::milliseconds(1500);
        SilentListener silent;
        Form form;
        TickCounter ticks;
        QElapsedTimer clock;
        clock.start();
        selectedDeviceIp = "127.0.0.1:" + std::to_string(silent.port);
        clickStatusNode(form.window.get());
        QWidget* view = form->WebBrowser1;
        const QString url =
            QStringLiteral("http://%1/data.shtml").arg(QString::fromStdString(selectedDeviceIp));
        // While the load runs the title is the address too, and the url may still be empty: the error
        // page is told by its inline content's url.
        QTRY_VERIFY2_WITH_TIMEOUT(view->property("title").toString() == url &&
                                      view->property("url").toUrl().scheme() == QLatin1String("data"),
                                  qPrintable(view->property("title").toString() + QLatin1Char(' ') +
                                             view->property("url").toString()),
                                  20000);
        QVERIFY(clock.elapsed() >= 1500);
        QVERIFY(silent.connectionArrived());
        // Ticks of 20 ms over at least 1.5 s: a handful is plenty to show the loop was never held.
        QVERIFY2(ticks.ticks >= 10, qPrintable(QString::number(ticks.ticks)));
    }

    // The bound holds from below too: a load is never stopped before it has had its time, also when the
    // engine already runs and a load starts at once. Several loads, since a timer that may fire a few
    // per cent early does so only now and then.
    void loadIsNeverStoppedBeforeTheBound() {
        WorkDir dir;
        SilentListener silent;
        QWidget parent;
        const WebViewModule module;
        parent.show();
        const QString url = QStringLiteral("http://127.0.0.1:%1/data.shtml").arg(silent.port);
        for (const int bound : {1000, 1200, 1400}) {
            std::unique_ptr<QWidget> view(module.create(&parent, bound));
            const LoadClock clock(view.get());
            module.load(view.get(), url);
            QTRY_VERIFY_WITH_TIMEOUT(clock.firstLoadTook() >= 0, 20000);
            QVERIFY2(clock.firstLoadTook() >= bound,
                     qPrintable(
                         QStringLiteral("stopped after %1 of %2 ms").arg(clock.firstLoadTook()).arg(bound)));
        }
    }

    // The page of the device may not take the view elsewhere: a link to another port, a link that opens a
    // window and a script pop-up reach nothing, while a link within the device's origin is followed.
    void viewStaysWithinTheDevicesOrigin() {
        WorkDir dir;
        SilentListener other;
        const std::string elsewhere = "http://127.0.0.1:" + std::to_string(other.port);
        PageServer device({{"/data.shtml",
                            "<html><head><title>start</title></head><body>"
                            "<a id=away href='" +
                                elsewhere +
                                "/away'>away</a>"
                                "<a id=popup target=_blank href='" +
                                elsewhere +
                                "/popup'>popup</a>"
                                "<a id=same href='/same'>same</a><script>"
                                "document.getElementById('away').click();"
                                "document.getElementById('popup').click();"
                                "window.open('" +
                                elsewhere +
                                "/opened');"
                                "setTimeout(function(){document.getElementById('same').click();}, 200);"
                                "</script></body></html>"},
                           {"/same", "<html><head><title>same origin</title></head><body>ok</body></html>"}});
        const int windowsBefore = QApplication::topLevelWidgets().size();
        QWidget parent;
        const WebViewModule module;
        QWidget* view = module.create(&parent, 15000);
        parent.show();
        module.load(view, QStringLiteral("http://127.0.0.1:%1/data.shtml").arg(device.port()));
        QTRY_VERIFY_WITH_TIMEOUT(device.asked_for("/same"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(view->property("title").toString(), QStringLiteral("same origin"), 10000);
        QVERIFY(!other.connectionArrived());
        QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore + 1);  // the parent made here
    }
};

STELVANE_UI_TEST_MAIN(StatusPageTest)
#include "StatusPageTest.moc"
