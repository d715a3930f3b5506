// The first demonstration button probes the fixed node 192.168.10.11. It is only ever pressed here,
// inside a pair of network namespaces whose sensor side holds that address.
#include <QPushButton>
#include <QTest>
#include <memory>

#include "PageTestSupport.h"
#include "UiTestSupport.h"
#include "net/NodeProbe.h"
#include "tests/e2e/NetnsBed.h"
#include "ui/ViewController.h"

namespace {

void ip(const std::string& ns, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"ip", "-n", ns};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    netns::ChildProcess command(argv);
    QCOMPARE(command.wait(std::chrono::seconds(20)), std::optional<int>(0));
}

struct Session {
    WorkDir dir;
    bool settingsWritten;
    PageForm window;
    std::unique_ptr<netns::NetnsBed> bed;

    explicit Session(const QByteArray& language) : settingsWritten(writeLanguage(language)) {}
    TStelvaneForm* operator->() const { return window.operator->(); }

    static bool writeLanguage(const QByteArray& language) {
        WorkDir::write("config/settings.ini", "[lastSession]\r\nlanguage = " + language + "\r\n");
        return true;
    }
};

}  // namespace

class DebugCardNetnsTest : public QObject {
    Q_OBJECT
  private slots:
    void answeredDemoProbeSaysSuccessful() {
        Session session("de");
        netns::BedOptions options;
        options.sensorAddress = false;
        session.bed = std::make_unique<netns::NetnsBed>(options);
        // The bed on the demonstration subnet: the sensor side holds the fixed address alone, so that it
        // answers from it, and the host side has a neighbour address there.
        ip(session.bed->hostNs, {"addr", "flush", "dev", session.bed->hostIf});
        ip(session.bed->hostNs, {"addr", "add", "192.168.10.1/24", "dev", session.bed->hostIf});
        ip(session.bed->sensorNs, {"addr", "add", "192.168.10.11/24", "dev", session.bed->sensorIf});
        session.bed->enterHost();
        netns::ChildProcess sim = session.bed->startSensorSim({});
        hostIpText = "192.168.10.1";
        ModalScript script;
        script.message();
        StelvaneApplication::runHandler([&] { session->DemoBtn1Click(session->DemoBtn1); });
        QVERIFY(script.finished());
        QCOMPARE(script.messages, QStringList{"Erfolgreich."});
    }

    // A node that answers from another address is not the demonstration node: nothing is shown.
    void demoProbeAnsweredFromAnotherAddressShowsNothing() {
        Session session("en");
        session.bed = std::make_unique<netns::NetnsBed>();
        session.bed->enterHost();
        netns::ChildProcess sim = session.bed->startSensorSim({});
        hostIpText = session.bed->hostIp;
        ModalScript script;
        StelvaneApplication::runHandler([&] { session->DemoBtn1Click(session->DemoBtn1); });
        QCoreApplication::processEvents();
        QVERIFY(script.finished());
        QVERIFY(script.messages.isEmpty());
        QVERIFY(pingNode(session.bed->sensorIp, hostIpText, 200));  // the node does answer
    }
};

STELVANE_UI_TEST_MAIN(DebugCardNetnsTest)
#include "DebugCardNetnsTest.moc"
