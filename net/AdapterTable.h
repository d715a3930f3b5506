#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/NetworkAdapter.h"

// The process-wide table of local network adapters (every interface but the loopback, in the kernel's
// order), which the adapter drop-down lists and selects by description. Used from the UI thread only.

// The table, created empty on first use.
std::vector<NetworkAdapter>& adapterTable();

// Refills `table` from the system's adapter list; a failed listing leaves it unchanged. Always 0.
std::int32_t listAdapters(std::vector<NetworkAdapter>& table);

// Refills the process-wide table and returns its descriptions in order.
std::vector<std::string> adapterDescriptions();

// Refills the process-wide table and returns the address of the last entry with that description;
// 0 (0.0.0.0) when none has it.
std::uint32_t adapterIpByDescription(const std::string& description);

// The dotted first IPv4 address of adapter `number` (counted from 1) of a fresh listing; "0.0.0.0" for
// an adapter without an address, "" when the list cannot be read or has no such adapter.
std::string adapterIp(std::int32_t number);

// The walk of adapterIpByDescription over a given table: the last match wins, 0 without one.
std::uint32_t lastIpWithDescription(const std::vector<NetworkAdapter>& table, const std::string& description);
