#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "firmware/FirmwareFile.h"
#include "firmware/UpdateMethod.h"
#include "firmware/ZipArchive.h"

// Reader and writer of KFU firmware packages: a zip archive, XOR-scrambled when its name ends in
// "kfu", holding the images, a ".kmd" manifest right after each image, the update methods (".kum",
// ".kur" in version 1) and "version.kmd". The reader fills the globals below; the writer builds an
// archive in memory from records of the same kinds and writes it to a file.
class FirmwarePackage {
  public:
    FirmwarePackage();
    ~FirmwarePackage();
    FirmwarePackage(const FirmwarePackage&) = delete;
    FirmwarePackage& operator=(const FirmwarePackage&) = delete;

    // Opens the package file for the zip reader, which reads it as it extracts the members (a scrambled
    // package is unscrambled on the way), and reads its version: 0 to 2, -1 when the file cannot be read,
    // holds no zip archive (or a damaged "version.kmd") or runs past a ceiling below, -2 when its
    // version is newer than this reader. A non-numeric version throws the standard library's
    // conversion error. Members that no rule uses are never extracted, whatever their method.
    std::int32_t load(const std::string& path);
    // Fills updateMethods from the package opened by load; true when it holds at least one method.
    bool readMethods();
    // Fills firmwareFiles from the package opened by load: one record per manifest.
    void readFiles();
    // True when readMethods or readFiles met a member that could not be read whole (damaged data,
    // CRC mismatch) or a manifest without a member before it; the package is then to be refused.
    bool readFailed() const;
    void clearFiles();
    void clearMethods();
    void scramble(std::uint8_t key);
    std::int32_t formatVersion() const;

    // Writer: create once, addFile / addMethod in archive order, then save or saveScrambled once.
    // Failures print one line on the standard output and end the writer.
    bool create();
    bool addFile(const FirmwareFile& file);
    bool addMethod(const UpdateMethod& method);
    // Finishes the archive and writes it to folder + "/" + fileName; false when finishing failed or
    // the file could not be created or written in full.
    bool saveArchive(const std::string& fileName, const std::string& folder, bool scramble);
    void save(const std::string& fileName, const std::string& folder);
    void saveScrambled(const std::string& fileName, const std::string& folder);

    // The finished archive after a save, which scramble works on; empty after a load, since the reader
    // reads the package file as it extracts.
    std::span<const std::uint8_t> archiveBytes() const;

  private:
    bool addMember(const std::string& name, const void* data, std::uint64_t size);
    bool extractMember(std::uint64_t index, std::string& text);
    void releaseArchive();

    ZipArchive zip;
    std::vector<std::uint8_t> finishedArchive;
    bool memberFailed = false;
};

// The images and update methods of the loaded package; they change only when a package is loaded.
extern std::vector<FirmwareFile> firmwareFiles;
extern std::vector<UpdateMethod> updateMethods;
// Version of the package that FirmwarePackage::load read last; 0 at start.
extern std::int32_t packageVersion;
inline constexpr std::int32_t supportedPackageVersion = 2;
// XOR byte of scrambled (".kfu") packages, the same for reading and writing.
inline constexpr std::uint8_t packageScrambleKey = 0xA7;
// Ceilings on what a package may ask of memory, well above any sensor's firmware: the file itself,
// and the sum of the lengths its members state. A file beyond the first is refused ("KFU file is out
// of date.") before any of it is read; one beyond the second before any member is extracted.
inline constexpr std::uint64_t maxPackageFileSize = 256ull << 20;
inline constexpr std::uint64_t maxPackageContentSize = 512ull << 20;
extern FirmwarePackage firmwarePackage;

// Loads the package at `path` into firmwarePackage, firmwareFiles and updateMethods. Returns "" when
// loaded, else the text to show: "KFU handler is out of date.\nPlease update Stelvane." for a newer
// package, "KFU file is out of date." for any other refusal.
std::string loadFirmwarePackage(const std::string& path);

// The part of `path` after its last "/" or "\", or the whole path when it holds neither.
std::string fileNameOf(const std::string& path);
