#pragma once

#include <cstddef>
#include <string>

// Writes `size` bytes as the whole content of the file at `path`, creating it (mode 0666 less the umask)
// or replacing what it held. A symbolic link in the last place of the path is not followed and neither is
// anything but a regular file written (a privileged process must not be steered into another file, nor
// block on a pipe). False on any failure; errno tells why.
bool writeWholeFile(const std::string& path, const void* data, std::size_t size);

// Removes the file at `path` (a symbolic link there is removed, not what it points to). True when it is
// gone, also when there was none.
bool removeFile(const std::string& path);
