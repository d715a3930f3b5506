/*
 * Fills a NetworkAdapter table from readAdapterList. Each entry copies the address and description
 * of one record and points `info` at that record. The records live in a heap vector that
 * listingBuffers keeps under the table's address. adapterDescriptions and adapterIpByDescription
 * list again before each read, while adapterIp reads a list of its own and leaves every table
 * untouched.
 */
#include "net/AdapterTable.h"

#include <map>
#include <memory>

#include "net/Addresses.h"
#include "net/Platform.h"

namespace {

// The records of each table's last successful listing, which its entries' `info` points into. A
// table's records are replaced with its entries, so no entry outlives what it refers to.
std::map<const std::vector<NetworkAdapter>*, std::unique_ptr<std::vector<AdapterRecord>>>& listingBuffers() {
    static std::map<const std::vector<NetworkAdapter>*, std::unique_ptr<std::vector<AdapterRecord>>> buffers;
    return buffers;
}

}  // namespace

std::vector<NetworkAdapter>& adapterTable() {
    static std::vector<NetworkAdapter> table;
    return table;
}

std::int32_t listAdapters(std::vector<NetworkAdapter>& table) {
    auto records = std::make_unique<std::vector<AdapterRecord>>();
    // A failed listing returns before the clear, so the old entries and the records they point
    // into both stay.
    if (!readAdapterList(*records)) return 0;
    table.clear();
    for (const AdapterRecord& record : *records) {
        NetworkAdapter adapter;
        adapter.ipv4 = record.ipv4;
        // This pointer stays valid because the heap vector is never resized after this point, and
        // moving the unique_ptr does not move its elements.
        adapter.info = &record;
        adapter.description = record.description;
        table.push_back(std::move(adapter));
    }
    // The previous records are freed only here, after no entry of this table points into them any
    // more.
    listingBuffers()[&table] = std::move(records);
    return 0;
}

std::vector<std::string> adapterDescriptions() {
    std::vector<NetworkAdapter>& table = adapterTable();
    listAdapters(table);
    std::vector<std::string> descriptions;
    for (const NetworkAdapter& adapter : table) descriptions.push_back(adapter.description);
    return descriptions;
}

std::uint32_t lastIpWithDescription(const std::vector<NetworkAdapter>& table,
                                    const std::string& description) {
    std::uint32_t ip = 0;
    for (const NetworkAdapter& adapter : table)
        if (adapter.description == description) ip = adapter.ipv4;
    return ip;
}

std::uint32_t adapterIpByDescription(const std::string& description) {
    std::vector<NetworkAdapter>& table = adapterTable();
    listAdapters(table);
    return lastIpWithDescription(table, description);
}

std::string adapterIp(std::int32_t number) {
    std::vector<AdapterRecord> records;
    // The number counts from 1, so 0 and negatives give "". Number 2 with three records reads
    // records[1].
    if (number < 1 || !readAdapterList(records) || static_cast<std::size_t>(number) > records.size())
        return "";
    return ipToString(records[static_cast<std::size_t>(number - 1)].ipv4);
}
