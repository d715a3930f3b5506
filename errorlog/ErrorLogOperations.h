#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "errorlog/ErrorLog.h"
#include "errorlog/ErrorLogRow.h"

// The error log of the program: error texts of kind 1, only entries of listed error bits.
extern ErrorLog errorLog;
// The bytes of the last error-log dump.
extern std::vector<std::uint8_t> rawErrorLog;

// Reads and decodes the error log of the sensor at `sensorIp`. Empty when the connection fails,
// "pnio.dev" holds no complete description of the sensor (then the log is not read) or a chunk of the
// dump failed (then `rawErrorLog` is empty, `errorLog` keeps the last log and an "Error: " line on
// standard output names the chunk and why). A failed read leaves no "elog.binary". `read`, when given,
// tells whether the log was read whole, which an empty row list alone cannot tell from a log without
// entries.
std::vector<ErrorLogRow> readErrorLog(bool* read = nullptr);

// Loads a .kel file into `errorLog`; status 0 loaded, -1 no bytes, -2 header not valid.
std::vector<ErrorLogRow> loadErrorLogFile(const std::string& path, std::int32_t* status);

// Writes the current log as a .kel file; false when it could not be written.
bool saveErrorLogFile(const std::string& path);
