#include "sim/Sensor.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "sim/ErrorLogRing.h"

Sensor::Sensor(SimOptions options)
    : options_(std::move(options)), commandServer_(memory_, options_), loader_(options_) {
    memory_.writeU32(DeviceMemory::kItemNumberAddress, static_cast<std::uint32_t>(options_.itemNumber));
    memory_.writeU32(DeviceMemory::kSerialNumberAddress, static_cast<std::uint32_t>(options_.serialNumber));
    memory_.writeU16(DeviceMemory::kFAddressAddress, options_.fAddress);
}

Sensor::~Sensor() { stop(); }

bool Sensor::start() {
    if (!options_.errorLogFile.empty()) {
        std::string reason;
        if (!memory_.loadErrorLogFile(options_.errorLogFile, &reason)) {
            std::fprintf(stderr, "sensorsim: error log: %s\n", reason.c_str());
            return false;
        }
    }
    if (!options_.errorLogRing.empty()) {
        if (!options_.errorLogFile.empty()) {
            std::fprintf(stderr, "sensorsim: give either --error-log-file or --error-log-ring\n");
            return false;
        }
        try {
            memory_.loadErrorLog(ErrorLogRing::load(options_.errorLogRing).memory());
        } catch (const std::invalid_argument& error) {
            std::fprintf(stderr, "sensorsim: %s\n", error.what());
            return false;
        }
    }
    commandServer_.setCommand17Handler([this] {
        // A sensor still in its loader, or restarting from it, does not take the command.
        if (loader_.away()) {
            std::printf("sensorsim: command 17 ignored: restarting\n");
            std::fflush(stdout);
            return;
        }
        loader_.restart();
    });
    if (!commandServer_.start()) {
        stop();
        return false;
    }
    // other sides start here, each stopping everything on failure
    if (!options_.interface.empty()) {
        nodeResponder_ = std::make_unique<NodeResponder>(options_);
        nodeResponder_->setProbeSilence([this] { return loader_.away(); });
        // A node that takes an address serves its commands there; the line tells scripts it is done.
        nodeResponder_->setAssignHandler([this](const std::string& address) {
            if (commandServer_.restartOn(address)) {
                std::printf("sensorsim: address %s\n", address.c_str());
                std::fflush(stdout);
            }
        });
        if (!nodeResponder_->start()) {
            stop();
            return false;
        }
    }
    return true;
}

void Sensor::stop() {
    // other sides stop here, in reverse start order
    if (nodeResponder_) {
        nodeResponder_->stop();
    }
    commandServer_.stop();
    loader_.stop();
}
