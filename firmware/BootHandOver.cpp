#include "firmware/BootHandOver.h"

std::string portInUseLine(std::uint16_t port) {
    return "Error: Port " + std::to_string(port) + " is in use by another program. The update stops.";
}
