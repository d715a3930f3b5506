#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the firmware package needs of a zip library, and nothing more: a reader over an archive held
// in memory and a writer that builds an archive in memory. One object is idle, a reader or a writer;
// ending either makes it idle again. Member indexes follow the central directory's order.
class ZipArchive {
  public:
    enum class Mode { Idle, Reader, Writer };

    struct MemberStat {
        std::string name;                    // as stored, byte for byte
        std::uint64_t uncompressedSize = 0;  // as the archive states it
        // False for a member that cannot be extracted as it stands: one that is encrypted, compressed
        // by a method other than stored or deflated, or whose stated length its data cannot hold (so
        // that no caller allocates a buffer for a length that a few bytes claim).
        bool extractable = false;
    };

    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    Mode mode() const;

    // Reader over `size` bytes at `data`, which the caller keeps alive and unchanged until readerEnd;
    // the reader sees every byte XOR-ed with `key` (0: the bytes as they are). Fails (and stays idle)
    // on bytes that hold no zip archive, or when the object is not idle.
    bool readerInitMem(const std::uint8_t* data, std::uint64_t size, std::uint8_t key = 0);
    // The same over the first `size` bytes of an open file, read as the members are; the reader owns
    // `fd` from here on (also when this fails) and closes it at readerEnd.
    bool readerInitFile(int fd, std::uint64_t size, std::uint8_t key = 0);
    std::uint64_t memberCount() const;
    // Name and stated length of any member, whatever its method; fails for an index out of range.
    bool memberStat(std::uint64_t index, MemberStat& stat) const;
    // Extracts the whole member into `buffer`, which must be exactly its uncompressed length. Fails
    // where memberStat fails, for a member that is not extractable, on damaged data, a CRC-32 mismatch
    // and a length other than stated.
    bool extractToMem(std::uint64_t index, std::uint8_t* buffer, std::uint64_t bufferSize) const;
    void readerEnd();

    // Writer that builds the archive on the heap. Fails when the object is not idle.
    bool writerInitHeap();
    // Adds a copy of the bytes as a member deflated at level 6. Fails when no writer is open, for a
    // name that holds a NUL byte or one that the archive holds already.
    bool writerAddMem(const std::string& name, const void* data, std::uint64_t size);
    // Writes the central directory and hands over the whole archive. The writer stays open until
    // writerEnd; a second finish fails.
    bool writerFinalizeHeapArchive(std::vector<std::uint8_t>& archive);
    void writerEnd();

  private:
    struct State;
    std::unique_ptr<State> state;
};
