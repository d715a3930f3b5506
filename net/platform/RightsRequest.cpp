/*
 * Turns the window's requests to the rights helper, and the helper's replies, into byte messages
 * and back. Each encoder writes the fixed fields, then a one-byte length followed by that many
 * name or text bytes, then any fields the kind calls for. Each parser reads the same order and
 * returns nothing unless every read fit, no byte is left over and the values are in range.
 * Addresses keep their first octet in the lowest byte in memory and travel first octet first.
 */
#include "net/platform/RightsRequest.h"

#include <net/if.h>

#include <algorithm>

#include "net/ByteReader.h"

namespace {

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    // Shifts from the top byte down: port 69 in 2 bytes gives shifts 8 then 0, so 0x00 then 0x45.
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The address value keeps its first octet in the lowest byte; on the wire it goes first.
void putAddress(std::vector<std::uint8_t>& out, std::uint32_t address) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(address >> shift));
}

std::uint32_t takeAddress(ByteReader& reader) {
    const std::uint32_t inOrder = reader.u32be();
    return (inOrder >> 24) | ((inOrder >> 8) & 0xFF00u) | ((inOrder << 8) & 0xFF0000u) | (inOrder << 24);
}

bool plausibleAdapterName(const std::string& name) {
    // Below IFNAMSIZ means 1 to 15 bytes, leaving room for the terminating zero.
    return !name.empty() && name.size() < IFNAMSIZ && name.find('\0') == std::string::npos &&
           name.find('/') == std::string::npos;
}

}  // namespace

std::vector<std::uint8_t> encodeRightsRequest(const RightsRequest& request) {
    std::vector<std::uint8_t> out{
        static_cast<std::uint8_t>(request.kind),
        static_cast<std::uint8_t>(std::min<std::size_t>(request.adapter.size(), 255))};
    // A name longer than 255 bytes is cut to 255, which the parser then refuses as too long for an
    // interface.
    out.insert(out.end(), request.adapter.begin(), request.adapter.begin() + out[1]);
    if (request.kind == RightsRequestKind::removeNeighbour) putAddress(out, request.address);
    if (request.kind == RightsRequestKind::serverSocket) {
        putBigEndian(out, request.port, 2);
        putAddress(out, request.address);
    }
    return out;
}

std::optional<RightsRequest> parseRightsRequest(const std::uint8_t* data, std::size_t size) {
    if (size > rightsMessageLimit) return std::nullopt;
    ByteReader reader(data, size);
    RightsRequest request;
    const std::uint8_t kind = reader.u8();
    const std::span<const std::uint8_t> name = reader.span(reader.u8());
    request.adapter.assign(name.begin(), name.end());
    switch (kind) {
        case static_cast<std::uint8_t>(RightsRequestKind::rawSocket):
            break;
        case static_cast<std::uint8_t>(RightsRequestKind::removeNeighbour):
            request.address = takeAddress(reader);
            break;
        case static_cast<std::uint8_t>(RightsRequestKind::serverSocket):
            request.port = reader.u16be();
            request.address = takeAddress(reader);
            break;
        default:
            return std::nullopt;
    }
    // One check after all reads: any short read, any byte left over or an implausible name rejects
    // the whole message.
    if (!reader.ok() || reader.remaining() != 0 || !plausibleAdapterName(request.adapter))
        return std::nullopt;
    request.kind = static_cast<RightsRequestKind>(kind);
    return request;
}

std::vector<std::uint8_t> encodeRightsReply(const RightsReply& reply) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(reply.status)};
    putBigEndian(out, static_cast<std::uint32_t>(reply.error), 4);
    const std::size_t length = std::min<std::size_t>(reply.text.size(), 255);
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), reply.text.begin(), reply.text.begin() + static_cast<std::ptrdiff_t>(length));
    return out;
}

std::optional<RightsReply> parseRightsReply(const std::uint8_t* data, std::size_t size) {
    if (size > rightsMessageLimit) return std::nullopt;
    ByteReader reader(data, size);
    RightsReply reply;
    const std::uint8_t status = reader.u8();
    // The error number crosses as its 32-bit pattern, so a negative value written by
    // encodeRightsReply comes back unchanged.
    reply.error = static_cast<int>(reader.u32be());
    const std::span<const std::uint8_t> text = reader.span(reader.u8());
    // Status codes above failed (2) are not a known RightsStatus and reject the reply.
    if (!reader.ok() || reader.remaining() != 0 || status > static_cast<std::uint8_t>(RightsStatus::failed))
        return std::nullopt;
    reply.status = static_cast<RightsStatus>(status);
    reply.text.assign(text.begin(), text.end());
    return reply;
}
