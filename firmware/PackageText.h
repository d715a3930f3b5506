#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Text rules of the firmware package's own members (version, manifests, update methods).

// Lines split at each line feed only; a carriage return stays part of its line. The text after the
// last line feed is a line when it is not empty.
std::vector<std::string> splitPackageLines(const std::string& text);

// A manifest line split at its last "=". A line without "=" is its own key and its own value.
struct ManifestEntry {
    std::string key;
    std::string value;
};
ManifestEntry splitManifestLine(const std::string& line);

// The number after the last "=" of the version member (the whole text when it holds none), converted
// by std::stoi, whose std::invalid_argument or std::out_of_range passes to the caller.
std::int32_t packageVersionValue(const std::string& text);

// A member's extension: from its last "." to the end, the "." included; none without a ".".
std::optional<std::string> memberExtension(const std::string& name);

// True when the package at `path` is stored scrambled: the at most three characters after the last
// "." of the whole path (the path's first three when it holds no ".") are exactly "kfu".
bool isScrambledPackagePath(const std::string& path);
