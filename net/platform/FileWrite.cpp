#include "net/platform/FileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool writeWholeFile(const std::string& path, const void* data, std::size_t size) {
    // Not truncated at open: only once it is known to be a regular file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ok = false;
    } else if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        ok = false;
    } else {
        ok = ::ftruncate(fd, 0) == 0;
    }
    const auto* bytes = static_cast<const char*>(data);
    while (ok && size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    const int saved = errno;
    if (::close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }
