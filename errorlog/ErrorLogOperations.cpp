/*
 * Reads the sensor's error log over TCP into the global `errorLog`, or loads and saves it as a
 * .kel file. `readErrorLog` connects, loads the device description, dumps the raw bytes into
 * `rawErrorLog`, and then passes the description and the bytes to `errorLog.setData` before
 * returning its rows. The file functions work on the same global object, so a save writes
 * whichever log was read or loaded last.
 */
#include "errorlog/ErrorLogOperations.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "errorlog/DeviceFile.h"
#include "net/Diagnostics.h"
#include "net/SensorIdentity.h"
#include "net/TcpHandler.h"

ErrorLog errorLog(1, true);
std::vector<std::uint8_t> rawErrorLog;

namespace {

const char* failureText(std::int32_t result) {
    switch (result) {
        case -2:
            return "got no reply";
        case -3:
            return "got an incomplete reply";
        case -4:
            return "got a reply longer than asked for";
        case -5:
            return "was echoed with another address";
        default:
            return "failed";
    }
}

}  // namespace

std::vector<ErrorLogRow> readErrorLog(bool* read) {
    using std::chrono::milliseconds;
    // Reset first, so that every early return reports the log as not read.
    if (read != nullptr) *read = false;
    TcpHandler handler(sensorIp, TcpHandler::commandPort);
    // Whatever ends this read early, the dump of an earlier one must not look like its result.
    if (handler.status() != 0 || !loadDeviceDescription()) {
        TcpHandler::discardDumpFile();
        return {};
    }
    rawErrorLog.clear();
    // The sensor needs these pauses around the dump.
    std::this_thread::sleep_for(milliseconds(200));
    rawErrorLog = handler.dumpErrorLog();
    if (rawErrorLog.empty()) {
        // Rows decoded from a dump with a gap would show bytes the sensor never sent.
        const TcpHandler::DumpFailure failure = handler.dumpFailure();
        char address[16];
        std::snprintf(address, sizeof address, "0x%04X", static_cast<unsigned>(failure.address));
        // For example, a chunk at address 0x40 that came back short (result -3) gives "Error:
        // error log not read: the read at 0x0040 got an incomplete reply (-3)".
        writeDiagnostic(DiagnosticStream::standardOutput,
                        std::string("Error: error log not read: the read at ") + address + " " +
                            failureText(failure.result) + " (" + std::to_string(failure.result) + ")");
        return {};
    }
    std::this_thread::sleep_for(milliseconds(200));
    errorLog.setData(deviceDescription, rawErrorLog);
    std::this_thread::sleep_for(milliseconds(500));
    if (read != nullptr) *read = true;
    // A log without entries returns an empty list here while `*read` is true.
    return errorLog.rows();
}

std::vector<ErrorLogRow> loadErrorLogFile(const std::string& path, std::int32_t* status) {
    auto [rows, outcome] = errorLog.loadKel(path);
    if (status != nullptr) *status = outcome;
    return rows;
}

bool saveErrorLogFile(const std::string& path) { return errorLog.saveKel(path); }
