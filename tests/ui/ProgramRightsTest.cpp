// The program's capabilities in each way it starts, read from /proc while it runs: the window holds
// none, the rights helper it started holds exactly CAP_NET_RAW, CAP_NET_ADMIN and CAP_NET_BIND_SERVICE,
// and a platform plugin that the window loads from a folder of the caller's choosing finds no
// capability either. Starts a copy of build/ui/stelvane (offscreen) as a child process; needs root to
// give the copy of the helper its file capabilities and to start as the other user.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/ProcessStatus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uid_t technician = 65534;

std::string userIds(uid_t uid) {
    const std::string id = std::to_string(uid);
    return id + "\t" + id + "\t" + id + "\t" + id;
}

// The rights helper among the window's children; -1 when it has none (yet).
pid_t helperOf(pid_t window) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto status = statusOf(std::stoi(name));
        const auto parent = status.find("PPid");
        const auto command = status.find("Name");
        if (parent != status.end() && command != status.end() && parent->second == std::to_string(window) &&
            command->second == "stelvane-rights")
            return std::stoi(name);
    }
    return -1;
}

enum class StartMode { fileCapabilities, sudo, pkexec };

// A copy of the program and its helper in a folder of their own, and a working folder the
// technician may write to.
class Installation {
  public:
    Installation() {
        const fs::path root(folder.path().toStdString());
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        for (const char* file : {"stelvane", "stelvane-rights"})
            fs::copy_file(fs::path(STELVANE_BINARY_DIR "/ui") / file, root / file);
        fs::create_directory(root / "probe");
        fs::copy_file(STELVANE_PROBE_PLUGIN, root / "probe" / fs::path(STELVANE_PROBE_PLUGIN).filename());
        fs::create_directory(root / "work");
        fs::permissions(root / "work", fs::perms::all);
        program = root / "stelvane";
        helper = root / "stelvane-rights";
        work = root / "work";
        probe = root / "probe";
    }

    bool giveHelperItsCapabilities() const {
        const std::string command =
            "setcap cap_net_raw,cap_net_admin,cap_net_bind_service=ep '" + helper.string() + "'";
        return std::system(command.c_str()) == 0;
    }

    // Starts the program as the mode would; its process id.
    pid_t start(StartMode mode, const std::vector<std::string>& arguments = {},
                const std::vector<std::string>& extraEnvironment = {}) const {
        std::vector<std::string> argv;
        std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"};
        if (mode == StartMode::fileCapabilities) {
            const std::string id = std::to_string(technician);
            argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
                    program.string()};
        } else {
            argv = {program.string()};
            const std::string id = std::to_string(technician);
            if (mode == StartMode::sudo) {
                environment.push_back("SUDO_UID=" + id);
                environment.push_back("SUDO_GID=" + id);
            } else {
                environment.push_back("PKEXEC_UID=" + id);
            }
        }
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> args, env;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : environment) env.push_back(e.data());
        env.push_back(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(work.c_str()) != 0) _exit(126);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            execve(args[0], args.data(), env.data());
            _exit(127);
        }
        return child;
    }

    QTemporaryDir folder{QDir::tempPath() + "/stelvane-rights-XXXXXX"};
    fs::path program, helper, work, probe;
};

// Waits until the window runs as the technician and its helper is up; the helper's process id.
pid_t waitForHelper(pid_t window, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t helper = helperOf(window);
        if (helper > 0 && statusOf(window)["Uid"] == userIds(technician) &&
            statusOf(window)["CapPrm"] == noCapability &&
            statusOf(helper)["CapPrm"] == theThreeNetworkRights && statusOf(helper)["CapEff"] == noCapability)
            return helper;
        int status = 0;
        if (waitpid(window, &status, WNOHANG) == window) return -1;
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

}  // namespace

Q_DECLARE_METATYPE(StartMode)

class ProgramRightsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        if (geteuid() != 0) QSKIP("needs root (file capabilities, another user)");
    }

    void startModes_data() {
        QTest::addColumn<StartMode>("mode");
        QTest::newRow("user with file capabilities") << StartMode::fileCapabilities;
        QTest::newRow("sudo") << StartMode::sudo;
        QTest::newRow("pkexec") << StartMode::pkexec;
    }

    void windowHoldsNoCapabilityAndItsHelperExactlyTheThree_data() { startModes_data(); }
    void windowHoldsNoCapabilityAndItsHelperExactlyTheThree() {
        QFETCH(StartMode, mode);
        Installation installation;
        if (mode == StartMode::fileCapabilities) QVERIFY(installation.giveHelperItsCapabilities());
        const pid_t window = installation.start(mode);
        QVERIFY(window > 0);
        const pid_t helper = waitForHelper(window, 60s);
        const auto windowStatus = statusOf(window);
        const auto helperStatus = statusOf(helper);
        // Not dumpable: its /proc entries stay root's although it runs as the technician.
        struct stat environment {};
        const bool environmentRootOnly =
            stat(("/proc/" + std::to_string(helper) + "/environ").c_str(), &environment) == 0 &&
            environment.st_uid == 0;
        kill(window, SIGTERM);
        int status = 0;
        waitpid(window, &status, 0);
        QVERIFY2(helper > 0, "the window did not start its rights helper");

        for (const char* set : {"CapPrm", "CapEff", "CapInh", "CapAmb"})
            QCOMPARE(windowStatus.at(set), std::string(noCapability));
        QCOMPARE(windowStatus.at("Uid"), userIds(technician));
        QCOMPARE(helperStatus.at("CapPrm"), std::string(theThreeNetworkRights));
        // Permitted only: each is raised around the one call that needs it.
        QCOMPARE(helperStatus.at("CapEff"), std::string(noCapability));
        QCOMPARE(helperStatus.at("CapInh"), std::string(noCapability));
        QCOMPARE(helperStatus.at("CapAmb"), std::string(noCapability));
        QCOMPARE(helperStatus.at("Uid"), userIds(technician));
        QVERIFY(environmentRootOnly);
        QVERIFY2(endsWithin(helper, 10s), "the helper outlived the window");
    }

    // The door that a platform plugin path opened: the code it loads runs in the window, which holds
    // nothing to take.
    void aPluginLoadedThroughThePluginPathFindsNoCapability_data() { startModes_data(); }
    void aPluginLoadedThroughThePluginPathFindsNoCapability() {
        QFETCH(StartMode, mode);
        Installation installation;
        if (mode == StartMode::fileCapabilities) QVERIFY(installation.giveHelperItsCapabilities());
        const std::string record = (installation.work / "record.txt").string();
        const pid_t window = installation.start(
            mode, {"-platformpluginpath", installation.probe.string(), "-platform", "stvcapprobe"},
            {"STELVANE_PROBE_RECORD=" + record});
        QVERIFY(window > 0);
        // With no platform to show on, the program ends by itself right after loading the plugin.
        const bool ended = endsWithin(window, 60s);
        if (!ended) kill(window, SIGKILL);
        waitpid(window, nullptr, 0);
        QVERIFY(ended);
        const auto recorded = statusFields(record);
        QVERIFY2(!recorded.empty(), "the plugin was not loaded");
        for (const char* set : {"CapPrm", "CapEff", "CapInh", "CapAmb"})
            QCOMPARE(recorded.at(set), std::string(noCapability));
        QCOMPARE(recorded.at("Uid"), userIds(technician));
    }
};

QTEST_GUILESS_MAIN(ProgramRightsTest)
#include "ProgramRightsTest.moc"
