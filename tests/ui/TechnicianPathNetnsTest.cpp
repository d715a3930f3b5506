// The path a technician takes: the program started as root for a plain user, as sudo starts it
// (SUDO_USER, SUDO_UID, SUDO_GID), starts the real rights helper as that user with its three
// capabilities, gives up root and every capability, and then searches and reads the node through the
// helper, against sensorsim across a test bed. The search ends without any message box.
//
// The bed and the sensor belong to this process, which stays root so that it can remove them; the
// window runs in a second run of this program in the bed's host namespace ("--as-technician"), which
// settles its rights as the program does and becomes the technician. Needs root.
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "FormFixture.h"
#include "ModalScript.h"
#include "UiTestSupport.h"
#include "WindowScript.h"
#include "net/Platform.h"
#include "tests/e2e/NetnsBed.h"
#include "ui/ViewController.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uid_t technician = 65534;
constexpr const char* asTechnician = "--as-technician";

// The adapter the technician picks, handed to the second run.
std::string technicianAdapter;

}  // namespace

// The window's side, in the second run: already the technician.
class TechnicianWindow : public QObject {
    Q_OBJECT
  private slots:
    void searchEndsWithoutABoxAndTheNodeIsRead() {
        QVERIFY(getuid() == technician && geteuid() == technician);
        QVERIFY(holdsNoCapability());
        QVERIFY(rightsHelperServing());
        WorkDir dir;
        FormFixture form;
        TStelvaneForm* f = form.window.get();
        // No box is expected at all: each one that comes is recorded and closed, so the run goes on.
        ModalScript boxes;
        QStringList identity;
        Script script;
        script.act("choose the adapter", [&] { chooseAdapter(f, QString::fromStdString(technicianAdapter)); })
            .act("search", [&] { QTest::mouseClick(f->SearchNodesBtn, Qt::LeftButton); })
            .then(
                "the node is listed", [&] { return f->NodeIDCombo->count() == 1; },
                [&] { openList(f->NodeIDCombo); })
            .then(
                "the search has ended", [&] { return searchEnded(f, 1); }, [&] { choose(f->NodeIDCombo, 0); })
            .then(
                "the identity is shown", [&] { return f->UIDInput->text() == "0x1234abcd"; },
                [&] {
                    identity = {f->UIDInput->text(),           f->FWVersionInput->text(),
                                f->ItemNumberInput->text(),    f->SerialNumberInput->text(),
                                f->CurrentNodeIdLabel->text(), f->CurrentFAddressLabel->text()};
                });
        const bool ran = script.run(30s);
        QVERIFY2(boxes.unexpected.isEmpty(), qPrintable(QStringLiteral("a box came: ") +
                                                        boxes.unexpectedTexts.join(QStringLiteral(" | "))));
        QVERIFY2(ran, qPrintable(script.failure));
        QCOMPARE(identity, (QStringList{"0x1234abcd", "2.10.a.0", "12345", "4711", "press-7", "42"}));
    }
};

class TechnicianPathNetnsTest : public QObject {
    Q_OBJECT
  private slots:
    void searchThroughTheRightsHelperEndsWithoutABoxAndReadsTheNode() {
        if (geteuid() != 0) QSKIP("the test bed and the start for another user need root");
        netns::NetnsBed bed({.sensorAddress = false});
        netns::ChildProcess sim =
            bed.startSensorSim({"--mac", "02:00:00:00:00:01", "--uid", "1234abcd", "--device-name", "press-7",
                                "--f-address", "42", "--serial-number", "4711"});
        // The helper where the technician may start it, as in an installed copy (the build folder may be
        // root's alone).
        QTemporaryDir folder(QDir::tempPath() + "/stelvane-technician-XXXXXX");
        const fs::path helper = fs::path(folder.path().toStdString()) / "stelvane-rights";
        fs::copy_file(STELVANE_BINARY_DIR "/ui/stelvane-rights", helper);
        QCOMPARE(chmod(folder.path().toLocal8Bit().constData(), 0755), 0);
        QCOMPARE(chmod(helper.c_str(), 0755), 0);

        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string id = std::to_string(technician);
        netns::ChildProcess window = bed.startInHost(
            {"env", "-u", "PKEXEC_UID", "SUDO_USER=nobody", "SUDO_UID=" + id, "SUDO_GID=" + id,
             "QT_QPA_PLATFORM=offscreen", self, asTechnician, bed.hostIf, helper.string()});
        // Its output ends when it and its helper have ended; the bounds only end a hang.
        window.readToEnd(120s);
        const std::optional<int> status = window.wait(10s);
        for (const std::string& line : window.outputLines()) std::printf("  technician: %s\n", line.c_str());
        QCOMPARE(status.value_or(-1), 0);
    }
};

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], asTechnician) == 0) {
        // As the program starts: the rights first, before anything else runs.
        const RightsOutcome rights = settleProcessRights(argv[3]);
        std::fprintf(stderr, "%s\n", rights.message.c_str());
        if (rights.kind != RightsOutcome::Kind::droppedToUser) return 10;
        technicianAdapter = argv[2];
        // Its own arguments are not the test framework's.
        return runUiTest<TechnicianWindow>(1, argv);
    }
    return runUiTest<TechnicianPathNetnsTest>(argc, argv);
}
#include "TechnicianPathNetnsTest.moc"
