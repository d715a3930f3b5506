// The simulated sensor's telegram handling: any bytes in one receive, split and carried out as the
// command server does, must neither crash nor read past what arrived.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/CommandInterpreter.h"
#include "sim/DeviceMemory.h"
#include "sim/SimOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static DeviceMemory memory;
    static CommandInterpreter interpreter(memory, SimOptions{});
    CommandInterpreter::Session session;
    std::span<const std::uint8_t> received(data, size);
    const bool wrongEcho = size > 0 && (data[size - 1] & 0x80) != 0;
    while (!received.empty()) {
        std::size_t length = CommandInterpreter::firstTelegramLength(received);
        if (length == 0 || length > received.size()) {
            __builtin_trap();
        }
        interpreter.execute(session, received.first(length), wrongEcho);
        received = received.subspan(length);
    }
    return 0;
}
