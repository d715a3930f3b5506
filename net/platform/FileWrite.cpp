/*
 * Writes whole files through openat, relative to a directory descriptor. writeIn opens without
 * truncating, checks that the target is a regular file, truncates it, and then writes in a loop.
 * writeOwnFile walks a relative path one component at a time, opening each folder with O_PATH and
 * no link following, and keeps only the current folder open through FolderFd. writeWholeFile
 * simply writes relative to the working directory.
 */
#include "net/platform/FileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace {

// Closes a descriptor on every way out; AT_FDCWD and failed opens are left alone.
class FolderFd {
  public:
    explicit FolderFd(int fd) : fd(fd) {}
    ~FolderFd() {
        if (fd >= 0) ::close(fd);
    }
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    // Closes the folder held so far before taking the new one; AT_FDCWD is negative, so it is
    // never closed.
    FolderFd& operator=(int other) {
        if (fd >= 0) ::close(fd);
        fd = other;
        return *this;
    }
    int get() const { return fd; }

  private:
    int fd;
};

bool writeIn(int folder, const char* name, const void* data, std::size_t size) {
    // Not truncated at open: only once it is known to be a regular file.
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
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
        // A write of zero bytes counts as a failure, so the loop cannot spin without progress.
        if (written <= 0) {
            ok = false;
            break;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    // errno is saved so that close does not hide the failure's reason; a close error only counts
    // when everything before it succeeded.
    const int saved = errno;
    if (::close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

}  // namespace

bool writeWholeFile(const std::string& path, const void* data, std::size_t size) {
    return writeIn(AT_FDCWD, path.c_str(), data, size);
}

bool writeOwnFile(const std::string& relativePath, const void* data, std::size_t size) {
    const std::string_view path(relativePath);
    FolderFd folder(AT_FDCWD);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        // Takes the text up to the next slash, or to the end: "config/settings.ini" yields
        // "config" and then "settings.ini", while "/x" yields an empty first component and fails.
        const std::string component(path.substr(start, end == std::string_view::npos ? end : end - start));
        if (component.empty() || component == "." || component == "..") {
            errno = EINVAL;
            return false;
        }
        if (end == std::string_view::npos) return writeIn(folder.get(), component.c_str(), data, size);
        // O_PATH needs no read right on the folder; O_NOFOLLOW with O_DIRECTORY refuses a link.
        const int next =
            ::openat(folder.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return false;
        // Replacing the folder closes the previous one, so only one directory descriptor is held
        // at a time.
        folder = next;
        start = end + 1;
    }
}

// errno is only read when unlink failed, and ENOENT means the file is already gone.
bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }
