/*
 * Thin POSIX wrappers for reading files and handling memory: opening a regular file whose size is
 * checked against a ceiling, retried positioned reads, and anonymous private mappings with a
 * huge-page hint. The descriptor and mapping owners call closeFile and unmapMemory themselves.
 */
#include "net/platform/FileAccess.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int openRegularFileForReading(const std::string& path, std::uint64_t sizeCeiling, std::uint64_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // fstat runs on the open descriptor, so the type and size checks apply to the same file that
    // is later read; every rejection closes it first.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > sizeCeiling) {
        ::close(fd);
        return -1;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

void closeFile(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

long readFileAt(int descriptor, void* destination, std::size_t length, std::uint64_t offset) {
    ssize_t n;
    do {
        // pread leaves the file offset alone, so reads at different offsets need no shared
        // position.
        n = ::pread(descriptor, destination, length, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

void* mapAnonymousMemory(std::size_t length) {
    void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // MAP_FAILED is not nullptr, so it is converted here to keep the header's nullptr contract.
    return mapping == MAP_FAILED ? nullptr : mapping;
}

void unmapMemory(void* mapping, std::size_t length) {
    if (mapping != nullptr) ::munmap(mapping, length);
}

void adviseHugePages(void* start, std::size_t length) { ::madvise(start, length, MADV_HUGEPAGE); }
