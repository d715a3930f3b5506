#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/SensorIdentity.h"
#include "tests/net/SimulatedSensor.h"

// The identity read-out and the settings writes against the simulated sensor over real TCP.
namespace {

TEST(SensorIdentityWithSensor, ReadsTheWholeIdentity) {
    SimulatedSensor sim;
    GUIProgress progress;
    progress.running = true;
    EXPECT_TRUE(getSensorInfo(sim.address(), &progress));
    EXPECT_FALSE(progress.running);
    EXPECT_EQ(sensorIp, sim.address());
    EXPECT_EQ(sensorInfo.uid, "0x8a1b2c3d");
    EXPECT_EQ(sensorInfo.fwVersion, "2.10.a.0");
    EXPECT_EQ(sensorInfo.itemNumber, "12345");
    EXPECT_EQ(sensorInfo.serialNumber, "678901");
    EXPECT_EQ(sensorInfo.deviceName, "sensor-1");
    EXPECT_EQ(sensorInfo.fAddress, 42);
    EXPECT_EQ(progress.messageCount(), 9);
    EXPECT_EQ(progress.message(8), "gsi: get f address finished");
}

TEST(SensorIdentityWithSensor, NegativeNumbersAndOtherValues) {
    SimOptions options;
    options.uid = 0x00000001;
    options.fwVersion = "0.0.ff.1";
    options.itemNumber = -1;
    options.serialNumber = INT32_MIN;
    options.fAddress = 65535;
    options.deviceName = "";
    SimulatedSensor sim(options);
    GUIProgress progress;
    EXPECT_TRUE(getSensorInfo(sim.address(), &progress));
    EXPECT_EQ(sensorInfo.uid, "0x00000001");
    EXPECT_EQ(sensorInfo.fwVersion, "0.0.ff.1");
    EXPECT_EQ(sensorInfo.itemNumber, "-1");
    EXPECT_EQ(sensorInfo.serialNumber, "-2147483648");
    EXPECT_EQ(sensorInfo.deviceName, "");
    EXPECT_EQ(sensorInfo.fAddress, 65535);
}

TEST(SensorIdentityWithSensor, ShortRepliesGiveNoFAddress) {
    SimOptions options;
    options.fault = SimFault::shortReply;
    SimulatedSensor sim(options);
    GUIProgress progress;
    EXPECT_TRUE(getSensorInfo(sim.address(), &progress));
    EXPECT_EQ(sensorInfo.fAddress, 0);            // a 6-byte reply
    EXPECT_EQ(sensorInfo.deviceName, "sensor-");  // the last byte went missing
}

TEST(SensorIdentityWithSensor, RefusedConnectionKeepsSensorInfo) {
    SimulatedSensor good;
    GUIProgress first;
    ASSERT_TRUE(getSensorInfo(good.address(), &first));
    SimOptions options;
    options.fault = SimFault::refuseConnection;
    SimulatedSensor refusing(options);
    GUIProgress second;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(getSensorInfo(refusing.address(), &second));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sensorIp, refusing.address());
    EXPECT_EQ(sensorInfo.uid, "0x8a1b2c3d");
    EXPECT_EQ(sensorInfo.deviceName, "sensor-1");
    EXPECT_EQ(sensorInfo.fAddress, 42);
    EXPECT_EQ(second.message(2), "gsi: ret false");
}

TEST(SensorIdentityWithSensor, DeviceNameWriteIsStoredAndReadBack) {
    SimulatedSensor sim;
    sensorIp = sim.address();
    EXPECT_TRUE(writeDeviceName("line-7-station-b"));
    EXPECT_EQ(sim.server().deviceName(), "line-7-station-b");
    GUIProgress progress;
    ASSERT_TRUE(getSensorInfo(sim.address(), &progress));
    EXPECT_EQ(sensorInfo.deviceName, "line-7-station-b");
}

TEST(SensorIdentityWithSensor, FAddressWriteIsStoredAndReadBack) {
    SimulatedSensor sim;
    sensorIp = sim.address();
    EXPECT_TRUE(writeFAddress(300));
    EXPECT_EQ(sim.sensor.memory().fAddress(), 300);
    GUIProgress progress;
    ASSERT_TRUE(getSensorInfo(sim.address(), &progress));
    EXPECT_EQ(sensorInfo.fAddress, 300);
}

TEST(SensorIdentityWithSensor, WritesFailOnAFaultySensor) {
    SimOptions options;
    options.fault = SimFault::shortReply;
    SimulatedSensor sim(options);
    sensorIp = sim.address();
    EXPECT_FALSE(writeDeviceName("other"));
    EXPECT_FALSE(writeFAddress(300));

    sim.server().setFault(SimFault::refuseConnection);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeDeviceName("other"));
    EXPECT_FALSE(writeFAddress(301));
    testing::internal::GetCapturedStderr();
}

TEST(SensorIdentityWithSensor, Command17ReachesTheSensor) {
    SimulatedSensor sim;
    std::atomic<int> calls{0};
    sim.server().setCommand17Handler([&calls] { calls.fetch_add(1); });
    sensorIp = sim.address();
    sendCommand17(nullptr);
    for (int i = 0; i < 200 && calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sim.server().telegrams(), (std::vector<std::vector<std::uint8_t>>{{0x01, 0x11}}));
}

}  // namespace
