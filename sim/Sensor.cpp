#include "sim/Sensor.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "sim/ErrorLogRing.h"

namespace {

// "2.10.a.0" (hex numbers) as the tool shows it: four decimal numbers joined by ".".
std::string shownVersion(const std::string& text) {
    try {
        const auto bytes = parseFwVersion(text);
        return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) +
               "." + std::to_string(bytes[3]);
    } catch (const std::invalid_argument&) {
        return text;
    }
}

}  // namespace

Sensor::Sensor(SimOptions options)
    : options_(std::move(options)),
      commandServer_(memory_, options_),
      loader_(options_),
      statusPage_(options_.address, options_.httpPort, [this] { return identity(); }) {
    memory_.writeU32(DeviceMemory::kItemNumberAddress, static_cast<std::uint32_t>(options_.itemNumber));
    memory_.writeU32(DeviceMemory::kSerialNumberAddress, static_cast<std::uint32_t>(options_.serialNumber));
    memory_.writeU16(DeviceMemory::kFAddressAddress, options_.fAddress);
}

Sensor::~Sensor() { stop(); }

StatusPageServer::Identity Sensor::identity() {
    StatusPageServer::Identity shown;
    shown.deviceName = commandServer_.deviceName();
    shown.uid = options_.uid;
    shown.fwVersion = shownVersion(options_.fwVersion);
    shown.itemNumber = memory_.itemNumber();
    shown.serialNumber = memory_.serialNumber();
    shown.fAddress = memory_.fAddress();
    return shown;
}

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
    // The page is not needed by any command: a port that is taken costs the page only (said on stderr).
    statusPage_.start();
    if (!options_.interface.empty()) {
        nodeResponder_ = std::make_unique<NodeResponder>(options_);
        nodeResponder_->setProbeSilence([this] { return loader_.away(); });
        // A node that takes an address serves its commands there; the line tells scripts it is done.
        nodeResponder_->setAssignHandler([this](const std::string& address) {
            statusPage_.restartOn(address);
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
    statusPage_.stop();
    commandServer_.stop();
    loader_.stop();
}
