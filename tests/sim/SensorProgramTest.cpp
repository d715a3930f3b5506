/*
 * Runs the built sensor simulator as a child process and checks it end to end: its ready line, its
 * replies on the command port, how it ends on SIGTERM and SIGINT, and its exit codes and messages
 * for bad options, help and a failed start. SensorProcess spawns the program with stdout and
 * stderr on pipes and gathers both into strings. A test waits for the ready line before connecting
 * with TestClient, then signals the program and waits for the exit, and that wait also drains the
 * remaining output. The destructor kills and reaps whatever is still running, so a failed
 * assertion leaves no process behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/TestClient.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The built program, run as scripts run it; killed and reaped by the destructor whatever the test did.
class SensorProcess {
  public:
    explicit SensorProcess(std::vector<std::string> arguments) {
        // The program path goes in front as argv[0]. argv holds pointers into `arguments`, which
        // lives until posix_spawn returns, and it ends with the null that posix_spawn needs.
        arguments.insert(arguments.begin(), STELVANE_BINARY_DIR "/sim/sensorsim");
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        int out[2];
        int err[2];
        // Both pipes are close-on-exec, so the child keeps only the dup2 copies on its stdout and
        // stderr. When pipe creation fails, the object stays unstarted with pid_ at -1.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // On a spawn failure pid_ is set back to -1, so started() reports false and the destructor
        // sends no signal.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        // The parent has closed its write ends, so once the child exits a read on these ends
        // returns 0. readSome then stops at once instead of waiting out the whole limit.
        out_ = out[0];
        err_ = err[0];
    }
    // SIGKILL and then a blocking waitpid, so no zombie outlives the test. After waitForExit has
    // reaped the child, pid_ is -1 and this step is skipped.
    ~SensorProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }
    SensorProcess(const SensorProcess&) = delete;
    SensorProcess& operator=(const SensorProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // Reads stdout until `line` has come whole, or the time is up or the stream ended.
    bool waitForLine(const std::string& line, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        // The search includes the newline, so a line still being written, or a longer line that
        // only begins with `line`, does not count. Text read by earlier calls is searched again,
        // so a line that arrived before this call is found at once.
        while (stdoutText_.find(line + "\n") == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Each read waits at most the time left. A timeout, an error or the end of the stream
            // (the child closed stdout) ends the wait with false.
            if (left.count() <= 0 || !readSome(out_, stdoutText_, static_cast<int>(left.count()))) {
                return false;
            }
        }
        return true;
    }

    // Waits for the exit (bounded); the exit code, or -1 when it did not exit normally in time.
    int waitForExit(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG keeps the loop bounded by the deadline, with a check every 5 ms.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // Once the child is reaped its output is complete. Both pipes are drained with
                // zero-timeout reads until one finds nothing, so stderrText() and stdoutText()
                // then hold everything it wrote.
                while (readSome(err_, stderrText_, 0)) {
                }
                while (readSome(out_, stdoutText_, 0)) {
                }
                // A child ended by a signal gives -1, the same as one still running at the
                // deadline.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }
    void signal(int number) { ::kill(pid_, number); }
    const std::string& stdoutText() const { return stdoutText_; }
    const std::string& stderrText() const { return stderrText_; }

  private:
    // One poll and at most one read of 4096 bytes per call; callers loop. A timeout of 0 only
    // takes what is already buffered.
    static bool readSome(int fd, std::string& into, int timeoutMs) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) <= 0) {
            return false;
        }
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string stdoutText_;
    std::string stderrText_;
};

TEST(SensorProgramTest, AnswersOnTheCommandPortUntilTerminated) {
    // The documented port on an address of this folder's own.
    SensorProcess sensor({"--address", "127.0.2.2", "--uid", "12345678", "--device-name", "bench-3"});
    ASSERT_TRUE(sensor.started());
    // Connecting before this line could find no listener yet. If the line never comes, the stdout
    // gathered so far is printed.
    ASSERT_TRUE(sensor.waitForLine("sensorsim: ready", 5s)) << sensor.stdoutText();
    {
        TestClient client("127.0.2.2", 4251);
        ASSERT_TRUE(client.connected());
        // Replies echo the command byte with its top bit set (0x01 to 0x81, 0x17 to 0x97). The
        // four bytes after it are the uid 0x12345678 with the lowest byte first, so --uid 12345678
        // is read as hex.
        EXPECT_EQ(client.exchange({0x01, 0x01, 0x01, 0x00}), (Bytes{0x01, 0x81, 0x78, 0x56, 0x34, 0x12}));
        EXPECT_EQ(client.exchange({0x01, 0x17, 0x00}), concat({0x01, 0x97}, textBytes("bench-3")));
    }
    // The client's block has ended, so its connection is already closed before SIGTERM. Exit code
    // 0, and stdout holding only the ready line, show that the shutdown printed nothing else.
    sensor.signal(SIGTERM);
    EXPECT_EQ(sensor.waitForExit(5s), 0);
    EXPECT_EQ(sensor.stdoutText(), "sensorsim: ready\n");
}

TEST(SensorProgramTest, SplitsRepliesWhenToldAndKeepsTheShortReplyFault) {
    SensorProcess sensor({"--address", "127.0.2.5", "--reply-segment", "1", "--segment-pause-ms", "2",
                          "--fault", "short-reply"});
    ASSERT_TRUE(sensor.started());
    ASSERT_TRUE(sensor.waitForLine("sensorsim: ready", 5s)) << sensor.stdoutText();
    TestClient client("127.0.2.5", 4251);
    ASSERT_TRUE(client.send({0x01, 0x02, 0x00, 0x61, 0x04, 0x00}));
    // 678901 is 0x000A5BF5, sent lowest byte first as F5 5B 0A 00. The short-reply fault drops the
    // final 00, which leaves eight bytes in all.
    Bytes reply;
    // With --reply-segment 1 the reply can arrive one byte per receive, so the pieces are joined
    // until all eight bytes are in. A timeout or a close fails the test instead of looping.
    while (reply.size() < 8) {
        std::optional<Bytes> piece = client.receive();
        ASSERT_TRUE(piece.has_value() && !piece->empty());
        reply.insert(reply.end(), piece->begin(), piece->end());
    }
    // The serial number 678901 lost its last byte.
    EXPECT_EQ(reply, (Bytes{0x01, 0x82, 0x00, 0x61, 0x04, 0xF5, 0x5B, 0x0A}));
}

TEST(SensorProgramTest, InterruptStopsCleanlyWithAClientStillConnected) {
    SensorProcess sensor({"--address", "127.0.2.3", "--tcp-port", "4252"});
    ASSERT_TRUE(sensor.waitForLine("sensorsim: ready", 5s));
    TestClient client("127.0.2.3", 4252);
    ASSERT_TRUE(client.connected());
    // SIGINT arrives while an accepted connection is still open, and the program must still exit
    // normally with code 0 within five seconds.
    sensor.signal(SIGINT);
    EXPECT_EQ(sensor.waitForExit(5s), 0);
}

TEST(SensorProgramTest, BadOptionIsAUsageErrorWithExitCode2) {
    SensorProcess sensor({"--fault", "sometimes"});
    // A rejected option ends the program before it listens. It exits with code 2, puts the reason
    // and the usage on stderr, and writes nothing to stdout.
    EXPECT_EQ(sensor.waitForExit(5s), 2);
    EXPECT_NE(sensor.stderrText().find("unknown fault"), std::string::npos) << sensor.stderrText();
    EXPECT_NE(sensor.stderrText().find("usage: sensorsim"), std::string::npos);
    EXPECT_EQ(sensor.stdoutText(), "");
}

TEST(SensorProgramTest, HelpPrintsUsageAndExits0) {
    SensorProcess sensor({"--help"});
    // --help prints the usage on stdout and exits 0. One option name from the usage is checked as
    // a sample of the rest.
    EXPECT_EQ(sensor.waitForExit(5s), 0);
    EXPECT_NE(sensor.stdoutText().find("--reply-delay-ms"), std::string::npos) << sensor.stdoutText();
}

TEST(SensorProgramTest, StartFailureExits1WithReason) {
    SensorProcess sensor({"--address", "127.0.2.4", "--error-log-file", "no-such-file.bin"});
    // An option that parses but cannot be used at start gives exit code 1, not the usage code 2,
    // and the message names the file.
    EXPECT_EQ(sensor.waitForExit(5s), 1);
    EXPECT_NE(sensor.stderrText().find("no-such-file.bin"), std::string::npos) << sensor.stderrText();
}

}  // namespace
