#pragma once

#include <cstdint>
#include <string>

#include "net/GUIProgress.h"
#include "net/SensorInfo.h"
#include "net/TcpHandler.h"

// The selected sensor: written by getSensorInfo on its worker thread, read after that thread is joined.
extern std::string sensorIp;
extern SensorInfo sensorInfo;

// Fixed request telegrams; each writes into a 1024-byte request buffer and stores the telegram length.
void buildUidRequest(std::uint8_t* request, std::int32_t& length);
void buildFwVersionRequest(std::uint8_t* request, std::int32_t& length);
void buildItemNumberRequest(std::uint8_t* request, std::int32_t& length);
void buildSerialNumberRequest(std::uint8_t* request, std::int32_t& length);
void buildDeviceNameRequest(std::uint8_t* request, std::int32_t& length);
void buildWriteDeviceNameRequest(std::uint8_t* request, std::int32_t& length, const std::string& name);
void buildFAddressRequest(std::uint8_t* request, std::int32_t& length);
void buildWriteFAddressRequest(std::uint8_t* request, std::int32_t& length, std::uint32_t value);

// Each reader sends its telegram and decodes the reply. A reply that is not whole decodes as nothing
// ("0x", "", "0" or 0); the handler's lastReplyWhole() then is false.
std::string readUid(TcpHandler& handler);
std::string readFwVersion(TcpHandler& handler);
std::string readItemNumber(TcpHandler& handler);
std::string readSerialNumber(TcpHandler& handler);
std::string readDeviceName(TcpHandler& handler);
std::int32_t readFAddress(TcpHandler& handler);

// Reads the six values into `sensorInfo`. False, with `sensorInfo` emptied and `sensorIp` cleared, when
// the connection fails or any value's reply was missing, short or too long.
bool getSensorInfo(std::string address, GUIProgress* progress);
SensorInfo sensorInfoCopy();
bool writeDeviceName(std::string name);
bool writeFAddress(std::uint32_t value);
void sendCommand17(GUIProgress* progress);
