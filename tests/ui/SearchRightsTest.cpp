// Without the rights the node search needs, Search refuses and the window closes. The program holds no
// rights at all: started as root, it gives them up for good before anything else runs.
#include <grp.h>
#include <sys/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>

#include "FormFixture.h"
#include "UiTestSupport.h"
#include "net/Platform.h"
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

    // A helper this account may not run (an installed one, outside its group): the message says so below
    // the refusal and names the command that lets the account in.
    void searchWithAHelperTheAccountMayNotRunSaysWhy() {
        if (forbiddenHelper.empty()) QSKIP("needs root to make a helper file this account may not run");
        std::string why;
        QVERIFY(!startRightsHelper(forbiddenHelper, nullptr, why));
        WorkDir dir;
        FormFixture window;
        window->NetworkAdapterCombo->addItem(QStringLiteral("stv-none"));
        window->NetworkAdapterCombo->setCurrentIndex(0);
        window->SearchNodesBtn->setEnabled(true);

        const QStringList lines = nextModalText([&] {
                                      QTest::mouseClick(window->SearchNodesBtn, Qt::LeftButton);
                                  }).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("Application must be run in admin mode!"));
        QCOMPARE(lines[1], QString::fromStdString(why));
        QVERIFY2(lines[1].startsWith(QStringLiteral("this account may not run ") +
                                     QString::fromStdString(forbiddenHelper)) &&
                     lines[1].contains(QStringLiteral("\"sudo usermod -aG ") + forbiddenGroup +
                                       QStringLiteral(" nobody\", then log in again")),
                 qPrintable(lines[1]));
        QVERIFY(!window->isVisible());
    }

  public:
    std::string forbiddenHelper;  // a copy of the helper that root and its group may run, nobody not
    QString forbiddenGroup;
};

int main(int argc, char** argv) {
    SearchRightsTest test;
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/stelvane-forbidden-XXXXXX"));
    if (geteuid() == 0) {
        // As installed, root:<group> 0750, with a group that nobody is not in (daemon, gid 1). The folder
        // is nobody's, so that the test can remove it once it is nobody.
        const std::string helper = folder.path().toStdString() + "/stelvane-rights";
        const group* daemonGroup = getgrgid(1);
        if (daemonGroup != nullptr && chown(folder.path().toLocal8Bit().constData(), 65534, 65534) == 0 &&
            QFile::copy(QStringLiteral(STELVANE_BINARY_DIR "/ui/stelvane-rights"),
                        QString::fromStdString(helper)) &&
            chown(helper.c_str(), 0, 1) == 0 && chmod(helper.c_str(), 0750) == 0) {
            test.forbiddenHelper = helper;
            test.forbiddenGroup = QString::fromLocal8Bit(daemonGroup->gr_name);
        }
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
    return QTest::qExec(&test, argc, argv);
}
#include "SearchRightsTest.moc"
