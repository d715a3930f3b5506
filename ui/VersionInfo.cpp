/*
 * Reads the program's version block from an ELF section of the file on disk and answers queries on
 * it, as the version-information calls do elsewhere. The size and copy functions each read the
 * section again. The query functions take the copied block, check its magic first line, and look
 * for an exact query path among its "path=value" lines.
 */
#include "ui/VersionInfo.h"

#include <QString>
#include <algorithm>
#include <cstring>
#include <optional>

#include "ui/ElfSection.h"

namespace {

// Upper bound passed to the section reader, so any size reported fits easily in 32 bits.
constexpr std::uint64_t maxBlockSize = 64 * 1024;

std::optional<std::vector<char>> readBlock(const std::wstring& path) {
    // The wide path is turned into the local 8-bit encoding that the ELF reader takes.
    return readElfSection(QString::fromStdWString(path).toLocal8Bit().toStdString(), versionBlockSection,
                          maxBlockSize);
}

// The raw value of one item, or nothing; the block must begin with its magic line.
std::optional<std::string> findItem(const std::vector<char>& block, const std::string& subBlock) {
    // The section may carry a terminating NUL; the text ends there.
    const auto end = std::find(block.begin(), block.end(), '\0');
    const std::string text(block.begin(), end);
    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        std::string line = text.substr(lineStart, lineEnd - lineStart);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The magic has to be the first line; if it is not, nothing is found, even when the item
        // follows.
        if (first) {
            if (line != versionBlockMagic) return std::nullopt;
            first = false;
        } else if (line.size() > subBlock.size() && line.compare(0, subBlock.size(), subBlock) == 0 &&
                   line[subBlock.size()] == '=') {
            return line.substr(subBlock.size() + 1);
        }
        // On the last line lineEnd equals the text size, so lineStart goes past it and the loop
        // ends.
        lineStart = lineEnd + 1;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> hexWord(const std::string& text) {
    // Exactly four hex digits, e.g. "0409" gives 0x0409 and "04B0" gives 0x04B0; anything else
    // gives nothing.
    if (text.size() != 4 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
}

}  // namespace

std::uint32_t getFileVersionInfoSize(const std::wstring& path) {
    auto block = readBlock(path);
    return block ? static_cast<std::uint32_t>(block->size()) : 0;
}

bool getFileVersionInfo(const std::wstring& path, std::uint32_t size, std::vector<char>& block) {
    auto read = readBlock(path);
    if (!read) return false;
    // A size smaller than the block cuts off its tail, and with it any items on the lines that are
    // cut.
    if (read->size() > size) read->resize(size);
    block = std::move(*read);
    return true;
}

bool verQueryTranslations(const std::vector<char>& block, std::vector<std::uint16_t>& words) {
    auto value = findItem(block, "\\VarFileInfo\\Translation");
    if (!value) return false;
    words.clear();
    // "<language> <code page>" pairs separated by commas; a malformed pair ends the list.
    std::size_t start = 0;
    while (start < value->size()) {
        std::size_t end = value->find(',', start);
        if (end == std::string::npos) end = value->size();
        std::string pair = value->substr(start, end - start);
        // Spaces after a comma are dropped. Example: "0409 04B0, 0407 04E4" yields 0x0409, 0x04B0,
        // 0x0407, 0x04E4.
        pair.erase(0, pair.find_first_not_of(' '));
        const std::size_t space = pair.find(' ');
        if (space == std::string::npos) break;
        auto language = hexWord(pair.substr(0, space));
        auto codePage = hexWord(pair.substr(space + 1));
        if (!language || !codePage) break;
        words.push_back(*language);
        words.push_back(*codePage);
        start = end + 1;
    }
    // False when not even the first pair parses, even though the item is present.
    return !words.empty();
}

bool verQueryString(const std::vector<char>& block, const std::string& subBlock, std::wstring& value) {
    auto item = findItem(block, subBlock);
    if (!item) return false;
    // The stored value is UTF-8 and is decoded into the wide string.
    value = QString::fromUtf8(item->data(), static_cast<qsizetype>(item->size())).toStdWString();
    return true;
}
