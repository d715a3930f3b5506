// A platform plugin that only records, as the toolkit loads it, the capability lines of the process
// that loaded it and the folder that process takes for its own, into the file named by
// STELVANE_PROBE_RECORD. It offers no platform, so the program that asked for it ends right after.
#include <QCoreApplication>
#include <QObject>
#include <QtPlugin>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const bool recorded = [] {
    const char* target = std::getenv("STELVANE_PROBE_RECORD");
    if (target == nullptr) return false;
    std::ifstream status("/proc/self/status");
    std::ofstream record(target);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Cap", 0) == 0 || line.rfind("Uid", 0) == 0) record << line << '\n';
    record << "ProgramFolder:\t" << QCoreApplication::applicationDirPath().toStdString() << '\n';
    return true;
}();

}  // namespace

class CapabilityProbePlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                          "CapabilityProbePlugin.json")
};

#include "CapabilityProbePlugin.moc"
