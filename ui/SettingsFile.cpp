#include "ui/SettingsFile.h"

// Debian builds SimpleIni against ICU; its wide instance then stores UTF-16 (UChar).
#define SI_CONVERT_ICU
#include <SimpleIni.h>

#include <QString>
#include <filesystem>

#include "net/Platform.h"

struct SettingsFile::Store {
    CSimpleIniW ini{false, false, false};
};

namespace {

std::u16string wide(const std::string& text) { return QString::fromUtf8(text).toStdU16String(); }

}  // namespace

SettingsFile::SettingsFile(std::string filePath)
    : path(std::move(filePath)), store(std::make_unique<Store>()) {}

SettingsFile::~SettingsFile() = default;

bool SettingsFile::exists() const {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

bool SettingsFile::load() { return store->ini.LoadFile(path.c_str()) == SI_OK; }

bool SettingsFile::keyExists(const std::string& section, const std::string& key) const {
    return store->ini.KeyExists(wide(section).c_str(), wide(key).c_str());
}

std::string SettingsFile::value(const std::string& section, const std::string& key) const {
    const UChar* found = store->ini.GetValue(wide(section).c_str(), wide(key).c_str(), nullptr);
    return found ? QString::fromUtf16(found).toStdString() : std::string();
}

void SettingsFile::setValue(const std::string& section, const std::string& key, const std::string& value) {
    store->ini.SetValue(wide(section).c_str(), wide(key).c_str(), wide(value).c_str());
}

bool SettingsFile::save() const {
    std::string text;
    if (store->ini.Save(text, true) != SI_OK) return false;
    // SimpleIni ends lines with the platform's newline; the file format asks for CR LF everywhere.
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    // The folder and the file are the program's own names: neither is followed if it is a link.
    return writeOwnFile(path, crlf.data(), crlf.size());
}
