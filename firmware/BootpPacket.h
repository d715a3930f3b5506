#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The BOOTP message (RFC 951) as the one-shot responder reads a request and turns it into its reply.
namespace bootp {
inline constexpr std::size_t messageSize = 300;
inline constexpr std::size_t receiveBufferSize = 1500;
inline constexpr std::uint8_t bootRequest = 1;
inline constexpr std::uint8_t bootReply = 2;
inline constexpr std::size_t ciaddrOffset = 12;
inline constexpr std::size_t yiaddrOffset = 16;
inline constexpr std::size_t siaddrOffset = 20;
inline constexpr std::size_t chaddrOffset = 28;
inline constexpr std::size_t fileOffset = 108;
inline constexpr std::size_t fileSize = 128;
inline constexpr std::size_t vendOffset = 236;
inline constexpr std::uint8_t magicCookie[4] = {99, 130, 83, 99};
inline constexpr std::uint8_t padOption = 0;
inline constexpr std::uint8_t overloadOption = 52;
inline constexpr std::uint8_t endOption = 255;
inline constexpr char bootFileName[] = "TestFile1.a51";
}  // namespace bootp

// The first six chaddr bytes of a BOOTREQUEST as "%02x:%02x:..." (lower case), bytes the datagram did
// not carry reading as zero; "" when the datagram is no BOOTREQUEST.
std::string bootRequestMac(const std::uint8_t* datagram, std::size_t length);

// The 300-byte BOOTREPLY to a request: every field as received (zero where the request was shorter),
// except op 2, ciaddr 0.0.0.0, yiaddr and siaddr as given (network order) and the file field, which
// holds the boot file name followed by zeros. A vendor area in option form (magic cookie) keeps, for
// every request length, only the request's options that arrived whole and fit whole, without the
// overload option, followed by the end option and zeros.
std::array<std::uint8_t, bootp::messageSize> buildBootReply(const std::uint8_t* request, std::size_t length,
                                                            std::uint32_t yourAddress,
                                                            std::uint32_t serverAddress);
