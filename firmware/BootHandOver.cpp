/*
 * Builds the update's memo lines. The wait is rounded up to whole seconds, so 59.2 s shows as "60
 * s".
 */
#include "firmware/BootHandOver.h"

std::string portInUseLine(std::uint16_t port) {
    return "Error: Port " + std::to_string(port) + " is in use by another program. The update stops.";
}

std::string addressRequestWaitLine(std::chrono::milliseconds wait) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    return "Waiting up to " + std::to_string(seconds) + " s for the sensor's address request (BOOTP)";
}
