#pragma once

// What every benchmark shares: medians, peak memory of this process and of the programs it runs, child
// processes timed as a whole, sha256 of files, and the one result line format.
//
// Every benchmark prints "ours / peer" as a time ratio (below 1: ours is faster) with the peak memory of
// both sides beside it, and ends non-zero when what ours produced differs from what the peer produced.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

// The command line: "--help" (or "-h") anywhere prints the usage and ends with 0; an argument that the
// benchmark does not take prints what was wrong and the usage on stderr and ends with 2, before
// anything is set up or measured.
class Arguments {
  public:
    Arguments(int argc, char** argv, const char* usage) : argc_(argc), argv_(argv), usage_(usage) {
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
                std::fputs(usage_, stdout);
                std::exit(0);
            }
        }
    }

    int count() const { return argc_ - 1; }
    std::string at(int index) const { return index < count() ? argv_[index + 1] : ""; }

    // Ends the program as a wrong command line does.
    [[noreturn]] void wrong(const std::string& why) const {
        std::fprintf(stderr, "%s\n%s", why.c_str(), usage_);
        std::exit(2);
    }
    // No more than `most` arguments.
    void atMost(int most) const {
        if (count() > most) wrong("too many arguments: " + at(most));
    }
    // The argument at `index` as a whole number from `least` to `most`, or `fallback` when it is absent.
    long number(int index, long least, long most, long fallback) const {
        if (index >= count()) return fallback;
        const std::string text = at(index);
        if (text.size() > 1 && text[0] == '-' && !std::isdigit(static_cast<unsigned char>(text[1])))
            wrong("unknown option: " + text);
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0 || value < least || value > most)
            wrong("not a number from " + std::to_string(least) + " to " + std::to_string(most) + ": " + text);
        return value;
    }

  private:
    int argc_;
    char** argv_;
    const char* usage_;
};

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident size of this process (VmHWM) in KiB.
inline long peakKiB() {
    long kib = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
        }
        std::fclose(status);
    }
    return kib;
}

// Starts a new peak at the current resident size, so that the next peakKiB() covers only what follows.
inline void resetPeak() {
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

inline double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// VmHWM of another process in KiB, 0 once it has ended.
inline long peakKiBOf(pid_t pid) {
    long kib = 0;
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    if (std::FILE* status = std::fopen(path.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
        }
        std::fclose(status);
    }
    return kib;
}

// A program started with its standard output (and, if asked, standard error) on a pipe. A program
// started this way inherits this process's peak in what wait4 reports, so a server's peak is read from
// its own VmHWM before it is stopped, and run() below measures short programs through GNU time.
class Process {
  public:
    Process(const std::vector<std::string>& args, bool captureStderr = false, bool discardStdout = false) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (discardStdout) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        } else {
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        }
        if (captureStderr) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        start_ = Clock::now();
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (pid_ > 0) finish(true);
        if (out_ >= 0) ::close(out_);
    }

    bool started() const { return pid_ > 0; }

    // Reads output until `text` has appeared in it or `timeout` ended; true when it appeared.
    bool waitForText(const std::string& text, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (output_.find(text) == std::string::npos) {
            if (!readSome(deadline)) return false;
        }
        return true;
    }

    // Waits for the end, reading all output; or, with `stop`, notes the peak memory and ends it with
    // TERM. The exit status, else 128 + signal.
    int finish(bool stop = false) {
        if (pid_ <= 0) return status_;
        if (stop) {
            peakKiB_ = peakKiBOf(pid_);
            ::kill(pid_, SIGTERM);
        } else {
            while (readSome(Clock::now() + std::chrono::hours(1))) {
            }
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        seconds_ = secondsSince(start_);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

    const std::string& output() const { return output_; }
    double seconds() const { return seconds_; }  // from start to the end finish() saw
    long peakKiB() const { return peakKiB_; }    // what finish(true) found, else 0

  private:
    // One read of output, waiting at most until `deadline`; false at its end or on time-out.
    bool readSome(Clock::time_point deadline) {
        if (out_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(out_, &set);
        timeval wait{static_cast<time_t>(left.count() / 1000),
                     static_cast<suseconds_t>(left.count() % 1000 * 1000)};
        if (::select(out_ + 1, &set, nullptr, nullptr, &wait) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            return false;
        }
        output_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    Clock::time_point start_;
    std::string output_;
    double seconds_ = 0;
    long peakKiB_ = 0;
    int status_ = -1;
};

// Runs a program to its end: its exit status, wall time and peak memory (stdout kept in output()).
struct Finished {
    int status = -1;
    double seconds = 0;
    long peakKiB = 0;
    std::string output;
};

// Peak memory comes from GNU time, which starts the program from its own small process; its few
// milliseconds fall on every measured program alike.
inline Finished run(std::vector<std::string> args, bool discardStdout = false) {
    char report[] = "/tmp/stelvane-bench-time-XXXXXX";
    const int reportFd = ::mkstemp(report);
    if (reportFd >= 0) {
        ::close(reportFd);
        args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", report});
    }
    Process process(args, false, discardStdout);
    Finished result;
    result.status = process.finish();
    result.seconds = process.seconds();
    result.output = process.output();
    if (reportFd >= 0) {
        if (std::FILE* file = std::fopen(report, "r")) {
            // A failing program makes time write "Command exited with non-zero status N" first.
            char line[256];
            while (std::fgets(line, sizeof line, file) != nullptr) std::sscanf(line, "%ld", &result.peakKiB);
            std::fclose(file);
        }
        ::unlink(report);
    }
    return result;
}

// sha256 of a file as sha256sum prints it (64 hex digits), or "" when it cannot be read.
inline std::string sha256(const std::string& path) {
    const Finished result = run({"sha256sum", "--", path});
    if (result.status != 0 || result.output.size() < 64) return "";
    return result.output.substr(0, 64);
}

// A duration as "1.234 s" or, below one second, "12.345 ms".
inline std::string duration(double seconds) {
    char text[32];
    if (seconds >= 1 || seconds <= 0) {
        std::snprintf(text, sizeof text, "%.3f s", seconds);
    } else {
        std::snprintf(text, sizeof text, "%.3f ms", seconds * 1000);
    }
    return text;
}

// One comparison line: both medians, their ratio and both peaks.
inline void printComparison(const char* what, const char* ours, double oursSeconds, long oursPeakKiB,
                            const char* peer, double peerSeconds, long peerPeakKiB) {
    std::printf("%s: %s %s (peak %.1f MiB), %s %s (peak %.1f MiB), ours / peer %.2f\n", what, ours,
                duration(oursSeconds).c_str(), mib(oursPeakKiB), peer, duration(peerSeconds).c_str(),
                mib(peerPeakKiB), peerSeconds > 0 ? oursSeconds / peerSeconds : 0.0);
}

}  // namespace bench
