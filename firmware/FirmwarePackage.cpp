/*
 * Reads a firmware package in three calls that share one open zip reader. load opens the file,
 * bounds the sizes its members state and reads the version; readMethods fills updateMethods;
 * readFiles fills firmwareFiles by pairing each manifest with the member before it. memberFailed
 * is shared between the two readers, so a failure in either refuses the whole package.
 * loadFirmwarePackage drives this sequence and turns the outcome into the text to show.
 */
#include "firmware/FirmwarePackage.h"

#include <new>

#include "firmware/LargeBlock.h"
#include "firmware/PackageText.h"
#include "net/Platform.h"

std::vector<FirmwareFile> firmwareFiles;
std::vector<UpdateMethod> updateMethods;
std::int32_t packageVersion = 0;
FirmwarePackage firmwarePackage;

namespace {

const std::string versionMemberName = "version.kmd";
const std::string manifestExtension = ".kmd";

// Keys and fields are parallel arrays in the same order. A key that matches none of them is
// ignored, and a key given twice keeps the later value.
void setManifestValue(FirmwareFile& file, const ManifestEntry& entry) {
    std::string FirmwareFile::*const fields[] = {
        &FirmwareFile::name,     &FirmwareFile::type,         &FirmwareFile::description,
        &FirmwareFile::location, &FirmwareFile::startaddress, &FirmwareFile::endaddress,
        &FirmwareFile::version,  &FirmwareFile::device,       &FirmwareFile::ui};
    const char* const keys[] = {"name",       "type",    "description", "location", "startaddress",
                                "endaddress", "version", "device",      "ui"};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        if (entry.key == keys[i]) {
            file.*fields[i] = entry.value;
            return;
        }
    }
}

}  // namespace

FirmwarePackage::FirmwarePackage() = default;
FirmwarePackage::~FirmwarePackage() = default;

// Ends both reader and writer and drops the finished bytes, so a load never reads beside a
// half-built archive.
void FirmwarePackage::releaseArchive() {
    zip.readerEnd();
    zip.writerEnd();
    finishedArchive = {};
}

bool FirmwarePackage::extractMember(std::uint64_t index, std::string& text) {
    ZipArchive::MemberStat stat;
    if (!zip.memberStat(index, stat) || !stat.extractable) return false;
    try {
        // A stated length too large to allocate becomes a failed extraction instead of an
        // exception leaving the reader.
        text.resize(stat.uncompressedSize);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return zip.extractToMem(index, reinterpret_cast<std::uint8_t*>(text.data()), text.size());
}

std::int32_t FirmwarePackage::load(const std::string& path) {
    std::int32_t result = 0;
    // The previous package's version, failure flag and lists are reset before the new file is
    // opened.
    packageVersion = 0;
    memberFailed = false;
    clearFiles();
    clearMethods();

    releaseArchive();
    std::uint64_t size = 0;
    const int fd = openRegularFileForReading(path, maxPackageFileSize, size);
    if (fd < 0) return -1;
    // The zip reader reads the file as it extracts the members, unscrambling a scrambled package on
    // the way: the file is neither copied whole into memory nor passed over a second time.
    const std::uint8_t key = isScrambledPackagePath(path) ? packageScrambleKey : 0;
    if (!zip.readerInitFile(fd, size, key)) return -1;
    // Every member is looked at, so that a later "version.kmd" decides over an earlier one. What the
    // members claim to hold is bounded before any of them is extracted.
    const std::uint64_t count = zip.memberCount();
    std::uint64_t statedTotal = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        ZipArchive::MemberStat stat;
        // Comparing against the room left, instead of adding first, keeps the sum from
        // overflowing: with 500 MiB stated so far, a 20 MiB member exceeds the 12 MiB left and is
        // refused.
        if (!zip.memberStat(i, stat) || stat.uncompressedSize > maxPackageContentSize - statedTotal) {
            releaseArchive();
            return -1;
        }
        statedTotal += stat.uncompressedSize;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        ZipArchive::MemberStat stat;
        std::string text;
        if (!zip.memberStat(i, stat) || (stat.name == versionMemberName && !extractMember(i, text))) {
            releaseArchive();
            return -1;
        }
        if (stat.name != versionMemberName) continue;
        packageVersion = packageVersionValue(text);
        // With several version.kmd members, the last one sets both the global and the result; a
        // package without one keeps 0.
        result = packageVersion > supportedPackageVersion ? -2 : packageVersion;
    }
    return result;
}

bool FirmwarePackage::readMethods() {
    updateMethods.clear();
    // Version 1 packages name their methods .kur; any other version uses .kum.
    const std::string methodExtension = packageVersion == 1 ? ".kur" : ".kum";
    const std::uint64_t count = zip.memberCount();
    for (std::uint64_t i = 0; i < count; ++i) {
        ZipArchive::MemberStat stat;
        if (!zip.memberStat(i, stat)) {
            memberFailed = true;
            break;
        }
        if (memberExtension(stat.name) != methodExtension) continue;
        std::string text;
        if (!extractMember(i, text)) {
            memberFailed = true;
            break;
        }
        // The method name drops the extension: "update.kum" becomes "update".
        updateMethods.push_back(
            {stat.name.substr(0, stat.name.size() - methodExtension.size()), splitPackageLines(text)});
    }
    // One unreadable member empties the whole list, so readMethods then returns false.
    if (memberFailed) clearMethods();
    return !updateMethods.empty();
}

void FirmwarePackage::readFiles() {
    firmwareFiles.clear();
    const std::uint64_t count = zip.memberCount();
    for (std::uint64_t i = 0; i < count && !memberFailed; ++i) {
        ZipArchive::MemberStat stat;
        if (!zip.memberStat(i, stat)) {
            memberFailed = true;
            break;
        }
        if (stat.name == versionMemberName || memberExtension(stat.name) != manifestExtension) continue;
        // A manifest describes the member right before it; the first member has none.
        ZipArchive::MemberStat image;
        std::string manifest;
        // The image is the member before the manifest, so a manifest that comes first in the
        // archive is refused.
        if (i == 0 || !zip.memberStat(i - 1, image) || !extractMember(i, manifest)) {
            memberFailed = true;
            break;
        }
        FirmwareFile file;
        file.name = image.name;
        file.size = image.uncompressedSize;
        // A member that cannot be extracted gets an empty block, which the check below turns into
        // a failure.
        LargeBlock bytes = image.extractable ? allocateLargeBlock(file.size) : LargeBlock();
        if (!bytes || !zip.extractToMem(i - 1, bytes.get(), file.size)) {
            memberFailed = true;
            break;
        }
        // Ownership of the bytes passes to the shared pointer, so copies of the record share one
        // buffer.
        file.data = std::shared_ptr<std::uint8_t[]>(std::move(bytes));
        for (const std::string& line : splitPackageLines(manifest))
            setManifestValue(file, splitManifestLine(line));
        firmwareFiles.push_back(std::move(file));
    }
    if (memberFailed) clearFiles();
}

bool FirmwarePackage::readFailed() const { return memberFailed; }

void FirmwarePackage::clearFiles() { firmwareFiles.clear(); }

void FirmwarePackage::clearMethods() { updateMethods.clear(); }

void FirmwarePackage::scramble(std::uint8_t key) {
    // XOR with the same key twice restores the bytes, so this one step both scrambles and
    // unscrambles.
    for (std::uint8_t& byte : finishedArchive) byte ^= key;
}

std::int32_t FirmwarePackage::formatVersion() const { return supportedPackageVersion; }

std::span<const std::uint8_t> FirmwarePackage::archiveBytes() const { return finishedArchive; }

std::string loadFirmwarePackage(const std::string& path) {
    std::int32_t r = firmwarePackage.load(path);
    // Files are read only when at least one method was found; a failure in either step empties
    // both lists and becomes -1.
    if (r >= 0 && r <= supportedPackageVersion) {
        if (firmwarePackage.readMethods()) firmwarePackage.readFiles();
        if (!firmwarePackage.readFailed()) return "";
        firmwarePackage.clearFiles();
        firmwarePackage.clearMethods();
        r = -1;
    }
    // -2 means a newer package; -1, and any other value outside 0 to the supported version, gives
    // the generic text.
    if (r == -2) return "KFU handler is out of date.\nPlease update Stelvane.";
    return "KFU file is out of date.";
}

std::string fileNameOf(const std::string& path) {
    // "pkg/fw\a.kfu" gives "a.kfu"; whichever separator comes last counts.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
