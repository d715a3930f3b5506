#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/platform/AdapterRecord.h"

// The host's network interfaces as the kernel lists them (route netlink, interface-index order).

// Every interface but the loopback, each with its first IPv4 address (0 when it has none). False, and
// `adapters` untouched, when the kernel cannot be asked.
bool readAdapterList(std::vector<AdapterRecord>& adapters);

// One IPv4 address of this host and the interface that holds it.
struct LocalAddress {
    int interfaceIndex = 0;
    std::uint32_t ipv4 = 0;  // first octet in the lowest byte
};

// Every local IPv4 address (the loopback's too), in the kernel's order. False when it cannot be read.
bool readLocalAddresses(std::vector<LocalAddress>& addresses);

// The interface's name, or "" when no interface has that index.
std::string interfaceName(int interfaceIndex);

// The index of the named interface, or 0 when there is none.
int interfaceIndexOf(const std::string& name);

// An interface's IFF_ flags as far as the rights helper asks: nothing when there is no such interface.
struct InterfaceState {
    bool loopback = false;
    bool up = false;  // set administratively up
};
std::optional<InterfaceState> interfaceState(const std::string& name);

// Whether the interface holds the IPv4 address (first octet in the lowest byte) among its own.
bool interfaceHolds(int interfaceIndex, std::uint32_t address);

// Name of the interface that holds the IPv4 address (first octet in the lowest byte), or "" when none
// does (or the table cannot be read).
std::string interfaceHoldingAddress(std::uint32_t address);

// The model of the device behind an interface, from the udev database ("ID_MODEL_FROM_DATABASE"), the
// USB device's product text or the driver's name, in that order; "" for a virtual interface and when the
// sysfs under `sysfsNetRoot` belongs to another network namespace (its ifindex differs).
std::string adapterModel(const std::string& sysfsNetRoot, const std::string& udevDataRoot,
                         const std::string& name, int interfaceIndex);
