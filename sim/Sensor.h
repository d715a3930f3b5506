#pragma once

#include <memory>

#include "sim/CommandServer.h"
#include "sim/DeviceMemory.h"
#include "sim/Loader.h"
#include "sim/NodeResponder.h"
#include "sim/SimOptions.h"
#include "sim/StatusPageServer.h"

// The whole simulated sensor: device memory plus every protocol side that talks about it. Each side is
// its own object here; start() starts them in order and stop() ends them in reverse.
class Sensor {
  public:
    explicit Sensor(SimOptions options);  // fills the device memory from the options
    ~Sensor();                            // stops every side
    Sensor(const Sensor&) = delete;
    Sensor& operator=(const Sensor&) = delete;

    // Starts every side; false (reason on stderr, nothing left running) when one cannot start.
    bool start();
    void stop();  // prompt; joins every thread; safe to call twice

    const SimOptions& options() const { return options_; }
    DeviceMemory& memory() { return memory_; }
    CommandServer& commandServer() { return commandServer_; }
    Loader& loader() { return loader_; }
    NodeResponder* nodeResponder() { return nodeResponder_.get(); }  // null without --interface
    StatusPageServer& statusPage() { return statusPage_; }

  private:
    StatusPageServer::Identity identity();  // as the command side holds it now

    const SimOptions options_;
    DeviceMemory memory_;
    CommandServer commandServer_;
    // other sides are added below, each an object of its own (e.g. std::unique_ptr<NodeResponder>)
    Loader loader_;                                 // what command 0x11 restarts the sensor into
    std::unique_ptr<NodeResponder> nodeResponder_;  // only with an interface
    StatusPageServer statusPage_;                   // shows the identity as the command side holds it
};
