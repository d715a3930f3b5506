#include "errorlog/ErrorLogOperations.h"

#include <chrono>
#include <thread>

#include "errorlog/DeviceFile.h"
#include "net/SensorIdentity.h"
#include "net/TcpHandler.h"

ErrorLog errorLog(1, true);
std::vector<std::uint8_t> rawErrorLog;

std::vector<ErrorLogRow> readErrorLog() {
    using std::chrono::milliseconds;
    TcpHandler handler(sensorIp, TcpHandler::commandPort);
    if (handler.status() != 0) return {};
    if (!loadDeviceDescription()) return {};
    rawErrorLog.clear();
    // The sensor needs these pauses around the dump.
    std::this_thread::sleep_for(milliseconds(200));
    rawErrorLog = handler.dumpErrorLog();
    std::this_thread::sleep_for(milliseconds(200));
    errorLog.setData(deviceDescription, rawErrorLog);
    std::this_thread::sleep_for(milliseconds(500));
    return errorLog.rows();
}

std::vector<ErrorLogRow> loadErrorLogFile(const std::string& path, std::int32_t* status) {
    auto [rows, outcome] = errorLog.loadKel(path);
    if (status != nullptr) *status = outcome;
    return rows;
}

bool saveErrorLogFile(const std::string& path) { return errorLog.saveKel(path); }
