#pragma once

#include <cstddef>
#include <string>

// Writes `size` bytes as the whole content of the file at `path`, creating it (mode 0666 less the umask)
// or replacing what it held. The folders on the way are the caller's choice (a name the technician picked
// in a save dialog) and are taken as they are; a symbolic link in the last place of the path is not
// followed and neither is anything but a regular file written (a process must not be steered into
// another file, nor block on a pipe). False on any failure; errno tells why.
bool writeWholeFile(const std::string& path, const void* data, std::size_t size);

// As writeWholeFile for a file whose every component the program names itself ("config/settings.ini",
// "elog.binary"), relative to the working directory: each folder on the way is opened without following
// a symbolic link and the file is written inside it, so that a link put in place of a folder leads
// nowhere. An absolute path, an empty component, "." or ".." fail with EINVAL.
bool writeOwnFile(const std::string& relativePath, const void* data, std::size_t size);

// Removes the file at `path` (a symbolic link there is removed, not what it points to). True when it is
// gone, also when there was none.
bool removeFile(const std::string& path);
