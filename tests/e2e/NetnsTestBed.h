#pragma once

// GoogleTest fixture around the network test bed (tests/e2e/NetnsBed.h). Each test gets its own host
// and sensor namespaces; the test body runs in the host namespace, and so do the threads it starts.
//
//   class NodeSearchTest : public NetnsTestBed {};
//   TEST_F(NodeSearchTest, ListsTheNode) {
//       auto sim = bed().startSensorSim({"--nodes", "2"});
//       ... code under test, e.g. sniffNodes/sendSearchBroadcast on bed().hostIp ...
//   }
//
// For a sensor side without an IPv4 address, set `options.sensorAddress = false` in the derived
// fixture's constructor. Files under tests/e2e get the CTest label netns and need root.

#include <gtest/gtest.h>

#include <memory>

#include "tests/e2e/NetnsBed.h"

class NetnsTestBed : public ::testing::Test {
  protected:
    void SetUp() override {
        try {
            testBed = std::make_unique<netns::NetnsBed>(options);
            testBed->enterHost();
        } catch (const std::exception& e) {
            testBed.reset();
            FAIL() << "network test bed: " << e.what();
        }
    }
    void TearDown() override { testBed.reset(); }

    netns::NetnsBed& bed() { return *testBed; }

    netns::BedOptions options;

  private:
    std::unique_ptr<netns::NetnsBed> testBed;
};
