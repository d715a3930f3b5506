#pragma once

#include <memory>
#include <string>

// "config/settings.ini" through SimpleIni's wide-character, case-insensitive instance (UTF-8 off, one
// value per key, no multi-line values). Files are written with CR LF line ends and without a BOM, so
// that the file reads the same on every platform the tool runs on. The path is relative to the working
// directory; a save follows no symbolic link in any of its components.
class SettingsFile {
  public:
    static constexpr const char* defaultPath = "config/settings.ini";

    explicit SettingsFile(std::string path = defaultPath);
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    bool exists() const;
    bool load();
    bool keyExists(const std::string& section, const std::string& key) const;
    // The value as 8-bit text (UTF-8); "" when the key is missing.
    std::string value(const std::string& section, const std::string& key) const;
    void setValue(const std::string& section, const std::string& key, const std::string& value);
    bool save() const;

  private:
    struct Store;
    std::string path;
    std::unique_ptr<Store> store;
};
