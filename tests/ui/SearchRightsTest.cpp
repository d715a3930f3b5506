// Without the rights the node search needs, Search refuses and the window closes. The program holds no
// rights at all: started as root, it gives them up for good before anything else runs.
#include <grp.h>
#include <sys/capability.h>
#include <unistd.h>

#include <QComboBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <memory>

#include "FormFixture.h"
#include "UiTestSupport.h"
#include "ui/AboutForm.h"
#include "ui/DropDownComboBox.h"
#include "ui/UserRights.h"
#include "ui/ViewController.h"

class SearchRightsTest : public QObject {
    Q_OBJECT
  private slots:
    void searchWithoutRightsRefusesAndClosesTheWindow() {
        if (isUserAdmin()) QSKIP("this process holds the network rights (file capabilities)");
        WorkDir dir;
        FormFixture window;
        // An adapter as chosen; its address is never used, since the search stops at the check.
        window->NetworkAdapterCombo->addItem(QStringLiteral("stv-none"));
        window->NetworkAdapterCombo->setCurrentIndex(0);
        window->SearchNodesBtn->setEnabled(true);

        const QString shown =
            nextModalText([&] { QTest::mouseClick(window->SearchNodesBtn, Qt::LeftButton); });
        QCOMPARE(shown, QStringLiteral("Application must be run in admin mode!"));
        QVERIFY(!window->isVisible());
        QVERIFY(!window->DebugOutput->toPlainText().contains(QStringLiteral("snifferthread started")));
    }
};

int main(int argc, char** argv) {
    if (geteuid() == 0) {
        // Leaving uid 0 for good clears every capability.
        const gid_t nogroup = 65534;
        if (setgroups(1, &nogroup) != 0 || setresgid(nogroup, nogroup, nogroup) != 0 ||
            setresuid(65534, 65534, 65534) != 0) {
            std::perror("SearchRightsTest: giving up root");
            return 1;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    StelvaneApplication application(argc, argv);
    application.setFont(formFont());
    SearchRightsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "SearchRightsTest.moc"
