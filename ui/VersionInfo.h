#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The program file's version block. Linux executables have no version resource, so the build places the
// block in the ELF section ".stelvane.version" of the program (cmake/StelvaneVersionBlock.cmake), and
// these functions read it back from the file on disk in the way the version-information functions of
// other platforms do. The block is UTF-8 text: a first line "StelvaneVersionInfo 1", then one line per
// item, "<query path>=<value>":
//   \VarFileInfo\Translation=0409 04B0[, <language> <code page>]...
//   \StringFileInfo\040904B0\FileVersion=2, 1, 0, 7
constexpr const char* versionBlockSection = ".stelvane.version";
constexpr const char* versionBlockMagic = "StelvaneVersionInfo 1";

// Size of the file's version block in bytes; 0 when it has none.
std::uint32_t getFileVersionInfoSize(const std::wstring& path);
// Copies the block (at most `size` bytes); false on failure.
bool getFileVersionInfo(const std::wstring& path, std::uint32_t size, std::vector<char>& block);
// "\VarFileInfo\Translation": the translation list as 16-bit words, language then code page for each
// translation; false when the block has none.
bool verQueryTranslations(const std::vector<char>& block, std::vector<std::uint16_t>& words);
// A string value by its query path ("\StringFileInfo\<8 hex digits>\<name>"); false when missing.
bool verQueryString(const std::vector<char>& block, const std::string& subBlock, std::wstring& value);
