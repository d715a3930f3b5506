/*
 * Plain string helpers for the package's member texts: they split at line feeds, at the last "="
 * and at the last ".", and none of the splitters trims anything.
 */
#include "firmware/PackageText.h"

std::vector<std::string> splitPackageLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

ManifestEntry splitManifestLine(const std::string& line) {
    // Because the split uses the last "=", "a=b=c" gives key "a=b" and value "c".
    const std::size_t equals = line.rfind('=');
    if (equals == std::string::npos) return {line, line};
    return {line.substr(0, equals), line.substr(equals + 1)};
}

std::int32_t packageVersionValue(const std::string& text) {
    const std::size_t equals = text.rfind('=');
    // std::stoi skips leading whitespace and stops at the first non-digit, so "version=12\r" gives
    // 12.
    return std::stoi(equals == std::string::npos ? text : text.substr(equals + 1), nullptr, 10);
}

std::optional<std::string> memberExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    return name.substr(dot);
}

bool isScrambledPackagePath(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    // The last "." may sit in a directory name: "dir.kfu/pkg" gives the tail "kfu" and counts as
    // scrambled.
    const std::string tail = dot == std::string::npos ? path.substr(0, 3) : path.substr(dot + 1, 3);
    return tail == "kfu";
}
