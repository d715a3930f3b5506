// A search that the rights helper refuses: the window says so, with the helper's reason. The program
// runs as a user without capabilities beside a helper that holds them, in a network namespace of its
// own whose only adapters are a veth pair that is down (both removed with the namespace).
#include <grp.h>
#include <sched.h>
#include <unistd.h>

#include <QComboBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FormFixture.h"
#include "UiTestSupport.h"
#include "net/AdapterTable.h"
#include "net/Platform.h"
#include "ui/DropDownComboBox.h"
#include "ui/ViewController.h"

namespace {

bool helperReady = false;

// A namespace of this process alone, a veth pair left down, the helper started, root given up.
bool prepareAsRoot() {
    if (unshare(CLONE_NEWNET) != 0 ||
        std::system("ip link add stvsearch0 type veth peer name stvsearch1") != 0) {
        std::perror("SearchRefusalNetnsTest: namespace and veth pair");
        return false;
    }
    std::string why;
    if (!startRightsHelper(STELVANE_BINARY_DIR "/ui/stelvane-rights", nullptr, why)) {
        std::fprintf(stderr, "SearchRefusalNetnsTest: helper: %s\n", why.c_str());
        return false;
    }
    const gid_t nogroup = 65534;
    return setgroups(1, &nogroup) == 0 && setresgid(nogroup, nogroup, nogroup) == 0 &&
           setresuid(65534, 65534, 65534) == 0;
}

}  // namespace

class SearchRefusalNetnsTest : public QObject {
    Q_OBJECT
  private slots:
    void aSearchOnAnAdapterThatIsDownShowsTheHelpersReason() {
        if (!helperReady) QSKIP("needs root to make its namespace and start the rights helper");
        WorkDir dir;
        FormFixture window;
        for (const std::string& description : adapterDescriptions())
            window->NetworkAdapterCombo->addItem(QString::fromStdString(description));
        QVERIFY(window->NetworkAdapterCombo->count() >= 1);
        window->NetworkAdapterCombo->setCurrentIndex(0);
        window->SearchNodesBtn->setEnabled(true);

        // The box comes while the search goes on; closing it and ending the search as the node box
        // would lets the handler return.
        QString shown;
        bool seen = false;
        onNextModal(
            [&](QWidget* modal) {
                if (auto* box = qobject_cast<QMessageBox*>(modal)) shown = box->text();
                if (snifferProgress) snifferProgress->running = false;
            },
            &seen);
        QTest::mouseClick(window->SearchNodesBtn, Qt::LeftButton);
        QVERIFY(seen);
        const QStringList lines = shown.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("The rights helper did not carry out the request."));
        QVERIFY2(lines[1].startsWith(QStringLiteral("adapter \"stvsearch")) &&
                     lines[1].endsWith(QStringLiteral("\" is down")),
                 qPrintable(lines[1]));
        QVERIFY(window->isVisible());
        QVERIFY(window->DebugOutput->toPlainText().contains(QStringLiteral("bind failed")));
        // Taken when shown: the next search starts with nothing left over.
        QVERIFY(takeRightsHelperRefusal().empty());
    }
};

int main(int argc, char** argv) {
    if (geteuid() == 0) {
        helperReady = prepareAsRoot();
        if (!helperReady) return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    StelvaneApplication application(argc, argv);
    application.setFont(formFont());
    SearchRefusalNetnsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "SearchRefusalNetnsTest.moc"
