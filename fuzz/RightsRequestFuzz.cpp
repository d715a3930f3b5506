// Outside input of the rights helper: any message from the window's side as a request, and any reply
// as the window reads it. A request that parses must come back the same when encoded again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/platform/RightsRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto request = parseRightsRequest(data, size)) {
        const std::vector<std::uint8_t> again = encodeRightsRequest(*request);
        if (again != std::vector<std::uint8_t>(data, data + size)) __builtin_trap();
        if (request->adapter.empty() || request->adapter.size() > 15) __builtin_trap();
    }
    if (const auto reply = parseRightsReply(data, size)) {
        if (encodeRightsReply(*reply) != std::vector<std::uint8_t>(data, data + size)) __builtin_trap();
    }
    return 0;
}
