/*
 * Defines the shared sensor description; reset restores every field's default.
 */
#include "errorlog/DeviceDescription.h"

DeviceDescription deviceDescription;

void DeviceDescription::reset() { *this = DeviceDescription{}; }
