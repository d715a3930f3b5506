#pragma once

#include <gtest/gtest.h>

#include "sim/Sensor.h"
#include "tests/net/LoopbackAddress.h"

// The in-process simulated sensor on a loopback address of its own, port 4251, started for one test.
struct SimulatedSensor {
    explicit SimulatedSensor(SimOptions options = {}) : sensor(withOwnAddress(std::move(options))) {
        started = sensor.start();
        EXPECT_TRUE(started) << "simulated sensor did not start on " << address();
    }

    const std::string& address() const { return sensor.options().address; }
    CommandServer& server() { return sensor.commandServer(); }

    static SimOptions withOwnAddress(SimOptions options) {
        options.address = uniqueLoopbackAddress();
        options.tcpPort = 4251;
        return options;
    }

    Sensor sensor;
    bool started = false;
};
