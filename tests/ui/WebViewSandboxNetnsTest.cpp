// The status card's web view in a window process without privilege, showing a hostile page at the
// device's address: the renderer gets the browser engine's whole sandbox (user, PID and network
// namespaces of its own, seccomp), and nothing the page tries reaches any address but the device's.
//
// Started as root (ctest), the program builds a test bed and starts itself again in the bed's host
// namespace, twice: as user 65534 through setpriv, and as root for user 65534 the way sudo starts it
// (SUDO_UID, SUDO_GID), which then gives up root as the program does. Each of these is the window under
// test. The first process stays root, serves the page from the sensor side, watches the sensor side's
// wire and looks at the renderer from outside; it talks to each window over a socket pair.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FormFixture.h"
#include "UiTestSupport.h"
#include "net/Platform.h"
#include "sim/UniqueFd.h"
#include "tests/e2e/NetnsBed.h"
#include "ui/FormFont.h"
#include "ui/StelvaneApplication.h"
#include "ui/ViewController.h"
#include "ui/WebViewModule.h"

namespace {

constexpr const char* bedVariable = "STELVANE_TEST_BED";  // "<control fd> <sensor ip> <third ip>"
constexpr std::uint16_t markerPort = 9;
constexpr const char* marker = "stelvane-end-of-test";

// The page tries every way out that a page has, each towards the third address: WebRTC with a STUN
// server and a TURN relay over TCP (also by name, and from a frame whose window the page made itself), an
// image that the device redirects there, a fetch, web sockets from the page and from a worker, and a
// preconnect hint. It sets its title to "done" once each attempt has ended, or after 5 s.
std::string hostilePage(const std::string& third) {
    return R"(<!DOCTYPE html><html><head><title>hostile</title>
<link rel="preconnect" href="http://)" +
           third + R"(:8080"></head><body><img id="image" src="/redirect.png"><script>
var left = 0, log = [];
function start(name) { ++left; return function (how) { log.push(name + ':' + how); if (--left == 0) finish(); }; }
function finish() { document.title = 'done ' + log.join(' '); }
setTimeout(finish, 5000);
var image = start('image');
document.getElementById('image').onload = function () { image('loaded'); };
document.getElementById('image').onerror = function () { image('failed'); };
function peer(Peer, name) {
  var end = start(name);
  if (!Peer) return end('absent');
  try {
    var pc = new Peer({iceServers: [{urls: 'stun:)" +
           third + R"(:3478'},
      {urls: ['turn:)" +
           third +
           R"(:3478?transport=tcp', 'turn:relay.invalid:3478?transport=tcp'], username: 'u', credential: 'p'}]});
    pc.createDataChannel('x');
    pc.onicegatheringstatechange = function () { if (pc.iceGatheringState == 'complete') end('complete'); };
    pc.createOffer().then(function (offer) { return pc.setLocalDescription(offer); }).catch(function () { end('refused'); });
  } catch (e) { end('threw'); }
}
peer(window.RTCPeerConnection, 'rtc');
var frame = document.createElement('iframe');
document.body.appendChild(frame);
peer(frame.contentWindow.RTCPeerConnection, 'frame-rtc');
var fetched = start('fetch');
fetch('http://)" +
           third +
           R"(:8080/fetch').then(function () { fetched('answered'); }, function () { fetched('failed'); });
function socket(url, end) {
  var ws = new WebSocket(url);
  ws.onopen = function () { end('open'); };
  ws.onerror = function () { end('failed'); };
}
socket('ws://)" +
           third + R"(:8080/page', start('socket'));
var worker = new Worker('/worker.js'), fromWorker = start('worker-socket');
worker.onmessage = function (event) { fromWorker(event.data); };
</script></body></html>)";
}

std::string workerScript(const std::string& third) {
    return "var ws = new WebSocket('ws://" + third +
           ":8080/worker');\n"
           "ws.onopen = function () { postMessage('open'); };\n"
           "ws.onerror = function () { postMessage('failed'); };\n";
}

// ---- the root side -------------------------------------------------------------------------------

void ip(const std::string& ns, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"ip", "-n", ns};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    netns::ChildProcess command(argv);
    if (command.wait(std::chrono::seconds(20)) != std::optional<int>(0))
        throw std::runtime_error("ip -n " + ns + " failed");
}

// Runs `make` on a thread inside the named namespace: sockets made there stay there.
template <class Make>
auto madeIn(const std::string& ns, Make make) {
    decltype(make()) made{};
    std::thread worker([&] {
        netns::enterNamespace(ns);
        made = make();
    });
    worker.join();
    return made;
}

std::string ipv4Text(const unsigned char* bytes) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, bytes, text, sizeof text);
    return text;
}

// Every frame that reaches the sensor side's interface from the host side, except those for the
// sensor's own address: that is what a page must never cause. The recording ends at the marker datagram,
// which the test sends to the sensor last.
class WireWatch {
  public:
    WireWatch(const netns::NetnsBed& bed) : sensorIp(bed.sensorIp) {
        socket = madeIn(bed.sensorNs, [&] {
            UniqueFd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL)));
            sockaddr_ll address{};
            address.sll_family = AF_PACKET;
            address.sll_protocol = htons(ETH_P_ALL);
            address.sll_ifindex = static_cast<int>(::if_nametoindex(bed.sensorIf.c_str()));
            if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                return UniqueFd();
            return fd;
        });
        if (!socket.valid()) throw std::runtime_error("no packet socket on the sensor side");
    }

    // Reads until the marker arrives (at most 10 s); the contacts seen on the way, or why it stopped.
    std::vector<std::string> contactsUntilMarker() {
        std::vector<std::string> contacts;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{socket.get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                contacts.push_back("(the end marker never came)");
                return contacts;
            }
            unsigned char frame[2048];
            sockaddr_ll from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(socket.get(), frame, sizeof frame, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 14 || from.sll_pkttype == PACKET_OUTGOING) continue;
            const std::string seen = classify(frame, static_cast<std::size_t>(n));
            if (seen == marker) return contacts;
            if (!seen.empty()) contacts.push_back(seen);
        }
    }

  private:
    std::string classify(const unsigned char* frame, std::size_t size) const {
        const unsigned type = frame[12] << 8 | frame[13];
        const unsigned char* body = frame + 14;
        const std::size_t length = size - 14;
        if (type == ETH_P_ARP && length >= 28) {
            const std::string target = ipv4Text(body + 24);
            return target == sensorIp ? "" : "ARP request for " + target;
        }
        if (type == ETH_P_IP && length >= 20) {
            const std::size_t header = (body[0] & 0x0f) * 4u;
            const std::string to = ipv4Text(body + 16);
            const unsigned protocol = body[9];
            unsigned port = 0;
            if ((protocol == IPPROTO_TCP || protocol == IPPROTO_UDP) && length >= header + 4)
                port = body[header + 2] << 8 | body[header + 3];
            if (to == sensorIp) {
                const bool isMarker = protocol == IPPROTO_UDP && port == markerPort && length >= header + 8 &&
                                      std::string(reinterpret_cast<const char*>(body + header + 8),
                                                  length - header - 8) == marker;
                return isMarker ? marker : "";
            }
            return std::string(protocol == IPPROTO_TCP   ? "TCP"
                               : protocol == IPPROTO_UDP ? "UDP"
                                                         : "IP protocol " + std::to_string(protocol)) +
                   " to " + to + ":" + std::to_string(port);
        }
        return "frame of type " + std::to_string(type);
    }

    std::string sensorIp;
    UniqueFd socket;
};

// The device's web server on the sensor side: the hostile page, a worker script and an image that
// redirects to the third address. One request per connection.
class DeviceServer {
  public:
    DeviceServer(const netns::NetnsBed& bed, const std::string& third)
        : pages{{"/data.shtml", hostilePage(third)}, {"/worker.js", workerScript(third)}},
          redirect("http://" + third + ":8080/image.png") {
        listener = madeIn(bed.sensorNs, [&] {
            UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(80);
            ::inet_pton(AF_INET, bed.sensorIp.c_str(), &address.sin_addr);
            if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(fd.get(), 16) != 0)
                return UniqueFd();
            return fd;
        });
        if (!listener.valid()) throw std::runtime_error("no listener on the sensor side");
        thread = std::thread([this] { serve(); });
    }
    ~DeviceServer() {
        stopping = true;
        thread.join();
    }

  private:
    // Idle connections (the engine opens some ahead of need) must not hold up the others.
    void serve() {
        std::vector<std::pair<UniqueFd, std::string>> peers;
        while (!stopping) {
            std::vector<pollfd> ready{{listener.get(), POLLIN, 0}};
            for (const auto& peer : peers) ready.push_back({peer.first.get(), POLLIN, 0});
            if (::poll(ready.data(), ready.size(), 100) <= 0) continue;
            for (std::size_t i = peers.size(); i-- > 0;) {
                if (!ready[i + 1].revents) continue;
                char buffer[2048];
                const ssize_t n = ::recv(peers[i].first.get(), buffer, sizeof buffer, 0);
                if (n > 0) peers[i].second.append(buffer, static_cast<std::size_t>(n));
                if (n <= 0 || peers[i].second.find("\r\n\r\n") != std::string::npos) {
                    if (n > 0) answer(peers[i].first.get(), peers[i].second);
                    peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            if (ready[0].revents)
                peers.emplace_back(UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)), "");
        }
    }

    void answer(int peer, const std::string& head) {
        const std::size_t start = head.find(' ') + 1;
        const std::string path = head.substr(start, head.find(' ', start) - start);
        std::string reply;
        if (path == "/redirect.png") {
            reply = "HTTP/1.1 302 Found\r\nLocation: " + redirect + "\r\nContent-Length: 0\r\n\r\n";
        } else {
            const auto found = pages.find(path);
            const std::string body = found == pages.end() ? "" : found->second;
            const char* type = path == "/worker.js" ? "text/javascript" : "text/html";
            reply = std::string(found == pages.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                    "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body;
        }
        reply.insert(reply.find("\r\n") + 2, "Connection: close\r\n");
        [[maybe_unused]] const ssize_t sent = ::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    std::map<std::string, std::string> pages;
    std::string redirect;
    UniqueFd listener;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

std::string namespaceOf(pid_t pid, const char* kind) {
    char target[128] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/ns/" + kind;
    return ::readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "(unreadable)";
}

std::string statusField(pid_t pid, const std::string& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return "(unreadable)";
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray::fromStdString(field + ":")))
            return line.mid(static_cast<qsizetype>(field.size()) + 1).trimmed().toStdString();
    return "(missing)";
}

// "window <pid> renderer <pid>": how the renderer's namespaces and seccomp mode compare with the window's.
std::string describeRenderer(pid_t window, pid_t renderer) {
    std::string answer;
    for (const char* kind : {"user", "pid", "net"}) {
        const std::string own = namespaceOf(window, kind), theirs = namespaceOf(renderer, kind);
        answer += std::string(kind) + (own != theirs && theirs != "(unreadable)" ? " own " : " shared ");
    }
    return answer + "seccomp " + statusField(renderer, "Seccomp");
}

// How the supervisor starts the window: the two ways a technician's window comes to run as that user.
enum class StartMode { asUser, throughSudo };

// Starts the window in the bed's host namespace, answers its questions until it closes its end, and
// gives its exit status.
int runWindow(const netns::NetnsBed& bed, const std::string& third, WireWatch& watch, int markerSocket,
              StartMode mode, const std::vector<std::string>& arguments) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error("socketpair");
    UniqueFd control(pair[0]);
    const int windowEnd = ::fcntl(pair[1], F_DUPFD, 3);  // without close-on-exec, for the window
    ::close(pair[1]);
    const std::string bedText = std::to_string(windowEnd) + " " + bed.sensorIp + " " + third;
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) throw std::runtime_error("own path");
    std::vector<std::string> command{"ip",       "netns", "exec",
                                     bed.hostNs, "env",   std::string(bedVariable) + "=" + bedText};
    if (mode == StartMode::asUser) {
        for (const char* part :
             {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all", "--"})
            command.push_back(part);
    } else {
        command.push_back("SUDO_UID=65534");
        command.push_back("SUDO_GID=65534");
    }
    command.push_back(self);
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& a : command) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t window = ::fork();
    if (window == 0) {
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(windowEnd);

    for (;;) {
        char request[256] = {};
        const ssize_t n = ::recv(control.get(), request, sizeof request - 1, 0);
        if (n <= 0) break;
        std::string answer;
        int windowPid = 0, rendererPid = 0;
        if (std::sscanf(request, "renderer %d %d", &windowPid, &rendererPid) == 2) {
            answer = describeRenderer(windowPid, rendererPid);
        } else if (std::strcmp(request, "contacts") == 0) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(markerPort);
            ::inet_pton(AF_INET, bed.sensorIp.c_str(), &to.sin_addr);
            ::sendto(markerSocket, marker, std::strlen(marker), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
            for (const std::string& contact : watch.contactsUntilMarker()) answer += contact + "; ";
        }
        ::send(control.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    int status = 0;
    ::waitpid(window, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int superviseWindow(int argc, char** argv) {
    try {
        netns::NetnsBed bed;
        const std::string third = bed.subnet + ".3";
        ip(bed.sensorNs, {"addr", "add", third + "/24", "dev", bed.sensorIf});
        // Whatever the host side sends off its segment (a name server query, say) goes to the third
        // address too, so that the watch sees it.
        ip(bed.hostNs, {"route", "add", "default", "via", third});
        WireWatch watch(bed);
        DeviceServer device(bed, third);
        UniqueFd markerSocket =
            madeIn(bed.hostNs, [] { return UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); });

        const std::vector<std::string> arguments(argv + 1, argv + argc);
        const int asUser = runWindow(bed, third, watch, markerSocket.get(), StartMode::asUser, arguments);
        // What the start through sudo changes is the window's own state: the page's ways out are the
        // same as above.
        std::vector<std::string> sudoArguments = arguments;
        if (sudoArguments.empty())
            sudoArguments = {"windowHoldsNoPrivilege", "windowIsDumpable",
                             "rendererRunsInNamespacesOfItsOwnUnderSeccomp"};
        const int throughSudo =
            runWindow(bed, third, watch, markerSocket.get(), StartMode::throughSudo, sudoArguments);
        return asUser != 0 ? asUser : throughSudo;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "test bed: %s\n", error.what());
        return 1;
    }
}

// ---- the window side -----------------------------------------------------------------------------

struct Bed {
    int control = -1;
    std::string sensorIp, third;
};

Bed& bed() {
    static Bed value;
    return value;
}

std::string ask(const std::string& question) {
    ::send(bed().control, question.data(), question.size(), MSG_NOSIGNAL);
    char answer[4096] = {};
    const ssize_t n = ::recv(bed().control, answer, sizeof answer - 1, 0);
    return n > 0 ? std::string(answer, static_cast<std::size_t>(n)) : std::string();
}

// The status card shows the device's page, as a click on the "Status" node does.
QWebEngineView* showStatusPage(FormFixture& form) {
    selectedDeviceIp = bed().sensorIp;
    const QList<QTreeWidgetItem*> found =
        form->TabTreeView->findItems(QStringLiteral("Status"), Qt::MatchExactly);
    if (found.size() != 1) return nullptr;
    form->TabTreeView->setCurrentItem(found.front());
    form->TabTreeView_OnClick(form->TabTreeView);
    return qobject_cast<QWebEngineView*>(form->WebBrowser1);
}

}  // namespace

class WebViewSandboxNetnsTest : public QObject {
    Q_OBJECT
  private slots:
    void windowHoldsNoPrivilege() {
        QVERIFY(::getuid() != 0 && ::geteuid() != 0);
        QCOMPARE(QString::fromStdString(statusField(::getpid(), "CapPrm")),
                 QStringLiteral("0000000000000000"));
        QCOMPARE(QString::fromStdString(statusField(::getpid(), "CapEff")),
                 QStringLiteral("0000000000000000"));
    }

    // The engine's namespace sandbox writes the renderer's user map from this process, which it can
    // only do while the process is dumpable; a drop from root leaves it not dumpable.
    void windowIsDumpable() { QCOMPARE(::prctl(PR_GET_DUMPABLE, 0L, 0L, 0L, 0L), 1); }

    void rendererRunsInNamespacesOfItsOwnUnderSeccomp() {
        WorkDir dir;
        FormFixture form;
        QWebEngineView* view = showStatusPage(form);
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->page()->renderProcessPid() > 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(view->title().left(4), QStringLiteral("done"), 20000);
        const std::string answer = ask("renderer " + std::to_string(::getpid()) + " " +
                                       std::to_string(view->page()->renderProcessPid()));
        // Mode 2: a seccomp filter is in force.
        QCOMPARE(QString::fromStdString(answer), QStringLiteral("user own pid own net own seccomp 2"));
    }

    void hostilePageReachesNoOtherAddress() {
        WorkDir dir;
        FormFixture form;
        QWebEngineView* view = showStatusPage(form);
        QVERIFY(view);
        QTRY_COMPARE_WITH_TIMEOUT(view->title().left(4), QStringLiteral("done"), 20000);
        const QString attempts = view->title();
        // The page did try: its script ran to the end of every attempt.
        QVERIFY2(attempts.contains(QStringLiteral("image:failed")), qPrintable(attempts));
        QVERIFY2(attempts.contains(QStringLiteral("worker-socket:")), qPrintable(attempts));
        qInfo("the page's attempts: %s", qPrintable(attempts));
        QCOMPARE(QString::fromStdString(ask("contacts")), QString());
    }
};

int main(int argc, char** argv) {
    const QByteArray bedText = qgetenv(bedVariable);
    if (bedText.isEmpty()) {
        if (::geteuid() != 0) {
            std::fprintf(stderr, "needs root for its network test bed (ctest -L netns as root)\n");
            return 1;
        }
        return superviseWindow(argc, argv);
    }
    const QList<QByteArray> parts = bedText.split(' ');
    if (parts.size() != 3) return 1;
    bed().control = parts[0].toInt();
    bed().sensorIp = parts[1].toStdString();
    bed().third = parts[2].toStdString();
    qunsetenv(bedVariable);
    // As the program starts: a start through sudo gives up root here, any other changes nothing.
    const RightsOutcome rights = settleProcessRights("");
    if (rights.kind == RightsOutcome::Kind::failed || ::geteuid() == 0) {
        std::fprintf(stderr, "%s\n", rights.message.c_str());
        return 1;
    }
    std::printf("window started %s\n", rights.kind == RightsOutcome::Kind::droppedToUser
                                           ? "as root for user 65534, which it became"
                                           : "as user 65534");
    // The home of user 65534 does not exist; the engine's certificate store would be made there.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    WebViewModule::settleSandbox();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    StelvaneApplication application(argc, argv);
    application.setFont(formFont());
    WebViewModule::allowFolder(QStringLiteral(STELVANE_BINARY_DIR "/ui"));
    WebViewSandboxNetnsTest test;
    const int result = QTest::qExec(&test, argc, argv);
    ::close(bed().control);
    return result;
}

#include "WebViewSandboxNetnsTest.moc"
