#pragma once

// The network test bed: a host and a sensor namespace joined by a veth pair (scripts/netns), owned by
// one RAII object, plus helpers to run programs and threads in either namespace. Needs root.
//
//   NetnsBed bed;                                  // creates both namespaces (throws on failure)
//   bed.enterHost();                               // this thread (and threads it starts later) now
//                                                  // live in the host namespace
//   ChildProcess sim = bed.startSensorSim({"--nodes", "3"});   // sensorsim in the sensor namespace,
//                                                  // --interface given; waits for "sensorsim: ready"
//   ... code under test ...
//   // destructors: the sim is stopped, the thread returns to its namespace, both namespaces go.
//
// A watchdog child removes the bed when this process dies without its destructor (crash, time-out
// kill); `scripts/netns sweep` (run by every new bed) clears beds whose creator is gone.
//
// gtest users take the fixture of tests/e2e/NetnsTestBed.h instead.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef STELVANE_SOURCE_DIR
#error "NetnsBed.h needs STELVANE_SOURCE_DIR"
#endif
#ifndef STELVANE_BINARY_DIR
#error "NetnsBed.h needs STELVANE_BINARY_DIR"
#endif

namespace netns {

inline const std::string scriptPath = STELVANE_SOURCE_DIR "/scripts/netns";
inline const std::string sensorSimPath = STELVANE_BINARY_DIR "/sim/sensorsim";

// A child program with its standard output on a pipe; stopped (TERM, then KILL) and reaped on
// destruction. Standard error stays with the test's, so its diagnostics show in the test log.
class ChildProcess {
  public:
    ChildProcess() = default;
    explicit ChildProcess(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            throw std::runtime_error("fork failed");
        }
        if (pid == 0) {
            // Only async-signal-safe calls from here: the parent may have threads.
            dup2(fds[1], STDOUT_FILENO);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        outFd = fds[0];
    }
    ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }
    ChildProcess& operator=(ChildProcess&& other) noexcept {
        if (this != &other) {
            stop();
            pid = std::exchange(other.pid, -1);
            outFd = std::exchange(other.outFd, -1);
            buffered = std::move(other.buffered);
            lines = std::move(other.lines);
        }
        return *this;
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    int processId() const { return pid; }
    bool running() const { return pid > 0; }

    // Reads output until a line equal to `line` arrives; false on time-out or end of output.
    bool waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
        return readUntil([&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); }, timeout);
    }

    // Collects output until the child closes it (normally: ends), at most `timeout`.
    void readToEnd(std::chrono::milliseconds timeout) {
        readUntil([] { return false; }, timeout);
    }

    const std::vector<std::string>& outputLines() const { return lines; }

    // Waits up to `timeout` for the child to end by itself; its exit status, or nullopt (still running).
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid > 0) {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = -1;
                closeOutput();
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

    // TERM, then every line written up to the end of its output (at most 2 s), then as stop():
    // outputLines() is then whole, so that a test can tell that a line never came.
    void stopAndReadAll() {
        if (pid > 0) kill(pid, SIGTERM);
        readToEnd(std::chrono::milliseconds(2000));
        stop();
    }

    // TERM, up to 2 s grace, then KILL; always reaps.
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            if (!wait(std::chrono::milliseconds(2000))) {
                kill(pid, SIGKILL);
                int status = 0;
                waitpid(pid, &status, 0);
                pid = -1;
            }
        }
        closeOutput();
    }

  private:
    bool readUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (outFd < 0) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{outFd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[512];
            const ssize_t n = read(outFd, chunk, sizeof chunk);
            if (n <= 0) {
                closeOutput();
                continue;
            }
            buffered.append(chunk, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = buffered.find('\n')) != std::string::npos) {
                lines.push_back(buffered.substr(0, end));
                buffered.erase(0, end + 1);
            }
        }
        return true;
    }

    void closeOutput() {
        if (outFd >= 0) close(outFd);
        outFd = -1;
    }

    pid_t pid = -1;
    int outFd = -1;
    std::string buffered;
    std::vector<std::string> lines;
};

// Moves the calling thread into the named namespace (from /run/netns); throws on failure.
inline void enterNamespace(const std::string& name) {
    const std::string path = "/run/netns/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    const int r = setns(fd, CLONE_NEWNET);
    close(fd);
    if (r != 0) throw std::runtime_error("setns " + name + " failed: " + std::strerror(errno));
}

struct BedOptions {
    bool sensorAddress = true;  // false: the sensor side of the veth has no IPv4 address
};

class NetnsBed {
  public:
    explicit NetnsBed(BedOptions options = {}) {
        static std::atomic<int> counter{0};
        tag = std::to_string(getpid()) + "x" + std::to_string(counter++);
        runScript({"sweep"});
        std::vector<std::string> create{"create", tag};
        if (!options.sensorAddress) create.push_back("--no-sensor-address");
        // The watchdog comes first, so that a bed half made by a failing create still goes.
        startWatchdog();
        std::string out;
        if (runScript(create, &out) != 0) {
            removeBed();
            throw std::runtime_error("scripts/netns create " + tag + " failed");
        }
        std::istringstream lines(out);
        std::string line;
        std::map<std::string, std::string> values;
        while (std::getline(lines, line)) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        hostNs = values["HOST_NS"];
        sensorNs = values["SENSOR_NS"];
        hostIf = values["HOST_IF"];
        sensorIf = values["SENSOR_IF"];
        hostIp = values["HOST_IP"];
        sensorIp = values["SENSOR_IP"];
        subnet = values["NET"];
    }
    NetnsBed(const NetnsBed&) = delete;
    NetnsBed& operator=(const NetnsBed&) = delete;
    ~NetnsBed() {
        leaveHost();
        removeBed();
    }

    // Moves the calling thread into the host namespace until leaveHost() or the bed's end. Call it
    // from the thread that owns the bed, before starting threads that should live there too.
    void enterHost() {
        if (originalNs < 0) originalNs = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        enterNamespace(hostNs);
    }
    void leaveHost() {
        if (originalNs >= 0) {
            setns(originalNs, CLONE_NEWNET);
            close(originalNs);
            originalNs = -1;
        }
    }

    // Any program in the sensor (or host) namespace, through `ip netns exec`.
    ChildProcess startInSensor(std::vector<std::string> argv) const { return startIn(sensorNs, argv); }
    ChildProcess startInHost(std::vector<std::string> argv) const { return startIn(hostNs, argv); }

    // sensorsim in the sensor namespace, tied to the sensor's interface, with TCP on the sensor's
    // address (when it has one); waits up to 5 s for its ready line and throws when it does not come.
    ChildProcess startSensorSim(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{sensorSimPath, "--interface", sensorIf};
        if (!sensorIp.empty()) argv.insert(argv.end(), {"--address", sensorIp});
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess sim = startInSensor(argv);
        if (!sim.waitForLine("sensorsim: ready", std::chrono::seconds(5)))
            throw std::runtime_error("sensorsim did not get ready");
        return sim;
    }

    // Runs `body` on a thread that lives in the sensor namespace and joins it.
    void runInSensor(const std::function<void()>& body) const {
        std::thread worker([&] {
            enterNamespace(sensorNs);
            body();
        });
        worker.join();
    }

    std::string tag;
    std::string hostNs, sensorNs;
    std::string hostIf, sensorIf;
    std::string hostIp, sensorIp;  // sensorIp is empty without a sensor address
    std::string subnet;            // first three octets, e.g. "10.7.12"

  private:
    ChildProcess startIn(const std::string& ns, std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
        return ChildProcess(argv);
    }

    static int runScript(const std::vector<std::string>& args, std::string* out = nullptr) {
        std::vector<std::string> argv{"/bin/bash", scriptPath};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess child(argv);
        child.readToEnd(std::chrono::seconds(20));
        const auto status = child.wait(std::chrono::seconds(20));
        if (out)
            for (const auto& l : child.outputLines()) *out += l + "\n";
        return status.value_or(-1);
    }

    // A detached grandchild that waits on a pipe: one byte means the bed is gone already; end of file
    // (this process died, even by SIGKILL) makes it remove the bed. Being no child of ours, a kill of
    // our process tree (ctest's time-out) does not reach it. Forked before the owner enters a namespace.
    void startWatchdog() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const char* argv[] = {"/bin/bash", scriptPath.c_str(), "delete", tag.c_str(), nullptr};
        const pid_t middle = fork();
        if (middle < 0) throw std::runtime_error("fork failed");
        if (middle == 0) {
            // Only async-signal-safe calls from here: the parent may have threads.
            setsid();
            if (fork() != 0) _exit(0);
            close_range(3, static_cast<unsigned>(fds[0]) - 1, 0);
            close_range(static_cast<unsigned>(fds[0]) + 1, ~0U, 0);
            char byte;
            ssize_t n;
            do n = read(fds[0], &byte, 1);
            while (n < 0 && errno == EINTR);
            if (n == 1) _exit(0);
            execv(argv[0], const_cast<char* const*>(argv));
            _exit(127);
        }
        int status = 0;
        waitpid(middle, &status, 0);
        close(fds[0]);
        watchdogPipe = fds[1];
    }

    void removeBed() {
        runScript({"delete", tag});
        if (watchdogPipe >= 0) {
            const char done = 1;
            (void)!write(watchdogPipe, &done, 1);
            close(watchdogPipe);
            watchdogPipe = -1;
        }
    }

    int originalNs = -1;
    int watchdogPipe = -1;
};

}  // namespace netns
