#include <sys/capability.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "UiTestSupport.h"
#include "net/platform/ProcessRights.h"
#include "net/platform/RightsHelper.h"
#include "ui/UserRights.h"

namespace {

const std::string helperProgram = STELVANE_BINARY_DIR "/ui/stelvane-rights";

// Runs `body` in a child process (rights changes must not touch the test process) and returns its exit
// code, or -1 when it did not end normally.
template <class Body>
int inChild(Body body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool raiseEffective(std::initializer_list<cap_value_t> rights) {
    cap_t caps = cap_get_proc();
    if (!caps) return false;
    std::vector<cap_value_t> list(rights);
    bool ok = cap_set_flag(caps, CAP_EFFECTIVE, static_cast<int>(list.size()), list.data(), CAP_SET) == 0 &&
              cap_set_proc(caps) == 0;
    cap_free(caps);
    return ok;
}

// The capability lines of a program started from here, as the kernel reports them.
std::string capabilitiesOfAChild() {
    FILE* pipe = popen("grep -E '^Cap(Inh|Prm|Eff|Amb)' /proc/self/status", "r");
    if (!pipe) return "popen failed";
    std::string lines;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) lines += buffer;
    pclose(pipe);
    return lines;
}

bool allIds(uid_t expected) {
    uid_t real = 0, effective = 0, saved = 0;
    return getresuid(&real, &effective, &saved) == 0 && real == expected && effective == expected &&
           saved == expected;
}

bool allGroupIds(gid_t expected) {
    gid_t real = 0, effective = 0, saved = 0;
    return getresgid(&real, &effective, &saved) == 0 && real == expected && effective == expected &&
           saved == expected;
}

void setInvoker(const char* sudoUid, const char* sudoGid, const char* pkexecUid) {
    for (auto [name, value] :
         {std::pair{"SUDO_UID", sudoUid}, {"SUDO_GID", sudoGid}, {"PKEXEC_UID", pkexecUid}}) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
}

}  // namespace

class UserRightsTest : public QObject {
    Q_OBJECT
  private slots:
    void rootIsAdmin() {
        if (geteuid() != 0) QSKIP("needs root");
        QVERIFY(isUserAdmin());
    }

    // Outside root, only a serving rights helper counts: capabilities of the window's own are no
    // longer what the network operations use.
    void onlyTheRightsHelperCountsWithoutRoot() {
        if (geteuid() != 0) QSKIP("needs root to change the effective user");
        const int plain = inChild([] { return seteuid(65534) == 0 && !isUserAdmin() ? 0 : 1; });
        QCOMPARE(plain, 0);
        const int own = inChild([] {
            if (seteuid(65534) != 0 || !raiseEffective({CAP_NET_RAW, CAP_NET_ADMIN, CAP_NET_BIND_SERVICE}))
                return 2;
            return isUserAdmin() ? 1 : 0;
        });
        QCOMPARE(own, 0);
        const int helped = inChild([] {
            std::string why;
            if (!startRightsHelper(helperProgram, nullptr, why) || seteuid(65534) != 0) return 2;
            if (!isUserAdmin()) return 1;
            stopRightsHelper();
            return isUserAdmin() ? 3 : 0;
        });
        QCOMPARE(helped, 0);
    }

    // A start through sudo or pkexec ends as the invoking user without any capability, served by a
    // rights helper that holds the three; the number returned names the first check that failed.
    void rootStartForAUserBecomesThatUser_data() {
        QTest::addColumn<QByteArray>("sudoUid");
        QTest::addColumn<QByteArray>("sudoGid");
        QTest::addColumn<QByteArray>("pkexecUid");
        QTest::newRow("sudo") << QByteArray("65534") << QByteArray("65534") << QByteArray();
        QTest::newRow("pkexec") << QByteArray() << QByteArray() << QByteArray("65534");
    }
    void rootStartForAUserBecomesThatUser() {
        if (geteuid() != 0) QSKIP("needs root");
        QFETCH(QByteArray, sudoUid);
        QFETCH(QByteArray, sudoGid);
        QFETCH(QByteArray, pkexecUid);
        const int result = inChild([&] {
            setInvoker(sudoUid.isEmpty() ? nullptr : sudoUid.constData(),
                       sudoGid.isEmpty() ? nullptr : sudoGid.constData(),
                       pkexecUid.isEmpty() ? nullptr : pkexecUid.constData());
            const RightsOutcome outcome = settleProcessRights(helperProgram);
            if (outcome.kind != RightsOutcome::Kind::droppedToUser) return 10;
            if (outcome.message.find("without any capability; the rights helper holds") == std::string::npos)
                return 11;
            if (!allIds(65534)) return 12;
            if (!allGroupIds(65534)) return 13;
            if (!holdsNoCapability()) return 14;
            if (!isUserAdmin()) return 15;
            // What the web engine starts (its helper processes) holds nothing.
            const std::string child = capabilitiesOfAChild();
            for (const char* line : {"CapInh:\t0000000000000000", "CapPrm:\t0000000000000000",
                                     "CapEff:\t0000000000000000", "CapAmb:\t0000000000000000"}) {
                if (child.find(line) == std::string::npos) return 16;
            }
            if (std::string(std::getenv("HOME") ? std::getenv("HOME") : "") != "/nonexistent") return 17;
            return 0;
        });
        QCOMPARE(result, 0);
    }

    void rootStartWithoutAUserStaysRootAndSaysSo() {
        if (geteuid() != 0) QSKIP("needs root");
        const int result = inChild([] {
            setInvoker(nullptr, nullptr, nullptr);
            const RightsOutcome outcome = settleProcessRights(helperProgram);
            if (outcome.kind != RightsOutcome::Kind::stayedRoot) return 10;
            if (rightsHelperProcess() != -1) return 13;
            if (outcome.message.find("running as root") == std::string::npos) return 11;
            if (!allIds(0) || !isUserAdmin()) return 12;
            return 0;
        });
        QCOMPARE(result, 0);
    }

    // The invoking user is taken from sudo's or pkexec's variables only when they name one.
    void unusableInvokerStaysRoot() {
        if (geteuid() != 0) QSKIP("needs root");
        for (const char* uid : {"0", "", "12x", "-5"}) {
            const int result = inChild([uid] {
                setInvoker(uid, nullptr, nullptr);
                return settleProcessRights("").kind == RightsOutcome::Kind::stayedRoot && allIds(0) ? 0 : 1;
            });
            QVERIFY2(result == 0, uid);
        }
    }

    void ordinaryUserIsNotAdmin() {
        if (geteuid() == 0) {
            const int result = inChild([] {
                // Drop every right for good, as a process started by an ordinary user has none.
                return setresuid(65534, 65534, 65534) == 0 && !isUserAdmin() ? 0 : 1;
            });
            QCOMPARE(result, 0);
        } else {
            cap_t caps = cap_get_proc();
            cap_flag_value_t raw = CAP_CLEAR;
            cap_get_flag(caps, CAP_NET_RAW, CAP_EFFECTIVE, &raw);
            cap_free(caps);
            if (raw == CAP_SET) QSKIP("this process holds network rights");
            QVERIFY(!isUserAdmin());
        }
    }
};

STELVANE_UI_TEST_MAIN(UserRightsTest)
#include "UserRightsTest.moc"
