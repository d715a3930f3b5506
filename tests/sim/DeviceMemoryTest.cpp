/*
 * Tests for DeviceMemory and Sensor. They check that multi-byte values are stored low byte first
 * at fixed addresses, and that reads and writes running past the top address are refused. They
 * also check that an error-log file is taken only when it holds exactly 2048 bytes. Finally, they
 * check that a Sensor copies its options into memory but refuses to start when its error-log file
 * cannot be read.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "sim/DeviceMemory.h"
#include "sim/Sensor.h"

namespace {

// Writes size bytes cycling through 0..250, so each byte equals its position modulo 251; for
// example, position 2047 holds 2047 % 251 = 39, and trunc makes a reused file name start empty.
void writeFile(const std::string& path, std::size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < size; ++i) {
        file.put(static_cast<char>(i % 251));
    }
}

TEST(DeviceMemoryTest, ValuesLowByteFirstAtTheirAddresses) {
    DeviceMemory memory;
    memory.writeU32(DeviceMemory::kItemNumberAddress, 0x11223344);
    memory.writeU16(DeviceMemory::kFAddressAddress, 0xBEEF);
    // The test expects kItemNumberAddress at 0x005D and kFAddressAddress at 0x5800, so 0x11223344
    // reads back as 44 33 22 11 and 0xBEEF as EF BE.
    EXPECT_EQ(memory.read(0x005D, 4), (std::vector<std::uint8_t>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(memory.read(0x5800, 2), (std::vector<std::uint8_t>{0xEF, 0xBE}));
    EXPECT_EQ(memory.itemNumber(), 0x11223344);
}

TEST(DeviceMemoryTest, RunsLeavingTheMemoryAreRefused) {
    DeviceMemory memory;
    const std::uint8_t two[2] = {1, 2};
    // A two-byte run at 0xFFFF would need address 0x10000, so the write fails and the read returns
    // empty, while a one-byte read there and a two-byte write at 0xFFFE both end on 0xFFFF and are
    // accepted.
    EXPECT_FALSE(memory.write(0xFFFF, two));
    EXPECT_TRUE(memory.read(0xFFFF, 2).empty());
    EXPECT_EQ(memory.read(0xFFFF, 1).size(), 1u);
    EXPECT_TRUE(memory.write(0xFFFE, two));
}

TEST(DeviceMemoryTest, ErrorLogFileMustHoldExactly2048Bytes) {
    // Empty, one byte short and one byte over: each failed load must name 2048 in its reason and
    // leave the log all zero.
    for (std::size_t size : {0u, 2047u, 2049u}) {
        writeFile("elog-wrong.bin", size);
        DeviceMemory memory;
        std::string reason;
        EXPECT_FALSE(memory.loadErrorLogFile("elog-wrong.bin", &reason)) << size;
        EXPECT_NE(reason.find("2048"), std::string::npos);
        EXPECT_EQ(memory.errorLog(), std::vector<std::uint8_t>(2048, 0));
    }
    DeviceMemory memory;
    // A missing file is refused too, and the reason pointer may be left out.
    EXPECT_FALSE(memory.loadErrorLogFile("no-such-file.bin"));

    writeFile("elog-right.bin", 2048);
    ASSERT_TRUE(memory.loadErrorLogFile("elog-right.bin"));
    std::vector<std::uint8_t> log = memory.errorLog();
    EXPECT_EQ(log[0], 0);
    EXPECT_EQ(log[2047], 2047 % 251);
    // The reads at 0x0FFF and 0x1800 bracket 0x1000..0x17FF, the 0x800 = 2048 bytes the log is
    // expected to occupy.
    EXPECT_EQ(memory.read(0x0FFF, 1), std::vector<std::uint8_t>{0});  // nothing spilled below
    EXPECT_EQ(memory.read(0x1800, 1), std::vector<std::uint8_t>{0});  // nor above
}

TEST(DeviceMemoryTest, SensorFillsMemoryFromOptionsAndRefusesBadErrorLogFile) {
    SimOptions options;
    options.address = "127.0.2.1";
    options.tcpPort = 0;
    // An itemNumber of -1 is stored as FF FF FF FF, and serial 7 follows at 0x0061 (0x5D + 4) as
    // 07 00 00 00, so eight bytes from 0x005D cover both.
    options.itemNumber = -1;
    options.serialNumber = 7;
    options.fAddress = 65534;
    options.errorLogFile = "no-such-file.bin";
    Sensor sensor(options);
    EXPECT_EQ(sensor.memory().read(0x005D, 8),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0}));
    EXPECT_EQ(sensor.memory().fAddress(), 65534);
    // Construction succeeds with a missing error-log file; the refusal only shows when start() is
    // called.
    EXPECT_FALSE(sensor.start());
}

}  // namespace
