#include <sys/capability.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>

#include "UiTestSupport.h"
#include "ui/UserRights.h"

namespace {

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

}  // namespace

class UserRightsTest : public QObject {
    Q_OBJECT
  private slots:
    void rootIsAdmin() {
        if (geteuid() != 0) QSKIP("needs root");
        QVERIFY(isUserAdmin());
    }

    // An effective user other than root holds no effective capabilities until it raises them from its
    // permitted set; all three network rights are needed.
    void networkCapabilitiesWithoutRoot() {
        if (geteuid() != 0) QSKIP("needs root to change the effective user");
        const int plain = inChild([] { return seteuid(65534) == 0 && !isUserAdmin() ? 0 : 1; });
        QCOMPARE(plain, 0);
        const int two = inChild([] {
            if (seteuid(65534) != 0 || !raiseEffective({CAP_NET_RAW, CAP_NET_ADMIN})) return 2;
            return isUserAdmin() ? 1 : 0;
        });
        QCOMPARE(two, 0);
        const int all = inChild([] {
            if (seteuid(65534) != 0 || !raiseEffective({CAP_NET_RAW, CAP_NET_ADMIN, CAP_NET_BIND_SERVICE}))
                return 2;
            return isUserAdmin() ? 0 : 1;
        });
        QCOMPARE(all, 0);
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
