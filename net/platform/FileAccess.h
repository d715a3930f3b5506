#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Opens the regular file at `path` for reading (close-on-exec) and tells its size; -1 when it cannot be
// opened, is no regular file or is larger than `sizeCeiling`. The caller owns the descriptor.
int openRegularFileForReading(const std::string& path, std::uint64_t sizeCeiling, std::uint64_t& size);

// Closes a descriptor that openRegularFileForReading gave; a negative one is ignored.
void closeFile(int descriptor);

// One positioned read (retried on EINTR): the byte count read, 0 at the end of the file, -1 on failure
// (errno tells why).
long readFileAt(int descriptor, void* destination, std::size_t length, std::uint64_t offset);

// An anonymous private read-write mapping of `length` bytes, or nullptr when the memory cannot be had.
void* mapAnonymousMemory(std::size_t length);
void unmapMemory(void* mapping, std::size_t length);

// Asks for the range to be backed by huge pages; only a hint, the memory works without it.
void adviseHugePages(void* start, std::size_t length);
