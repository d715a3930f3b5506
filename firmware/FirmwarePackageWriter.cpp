/*
 * Builds a package in memory through the zip writer and writes it out. create starts the writer
 * with a version.kmd member; addFile and addMethod then append members in the order the reader
 * expects. saveArchive finishes the archive, scrambles it if asked, and writes the bytes. Each
 * failure prints one line, and the results of save and saveScrambled are dropped.
 */
#include <cstdio>

#include "firmware/FirmwarePackage.h"
#include "net/Diagnostics.h"

namespace {

std::string manifestText(const FirmwareFile& file) {
    // Every key is written, empty values included, as key=value lines that each end in a newline;
    // the keys are the ones the reader maps back to fields.
    const std::pair<const char*, const std::string*> lines[] = {{"name", &file.name},
                                                                {"type", &file.type},
                                                                {"description", &file.description},
                                                                {"location", &file.location},
                                                                {"startaddress", &file.startaddress},
                                                                {"endaddress", &file.endaddress},
                                                                {"version", &file.version},
                                                                {"device", &file.device},
                                                                {"ui", &file.ui}};
    std::string text;
    for (const auto& [key, value] : lines) text.append(key).append("=").append(*value).append("\n");
    return text;
}

std::string methodText(const UpdateMethod& method) {
    std::string text;
    // Lines are joined by single newlines with none after the last, so the text holds exactly the
    // lines given.
    for (std::size_t i = 0; i < method.lines.size(); ++i) {
        if (i > 0) text.push_back('\n');
        text.append(method.lines[i]);
    }
    return text;
}

void print(const char* line) { writeDiagnostic(DiagnosticStream::standardOutput, line); }

}  // namespace

bool FirmwarePackage::addMember(const std::string& name, const void* data, std::uint64_t size) {
    if (zip.writerAddMem(name, data, size)) return true;
    print("Failed to add file to zip archive.");
    zip.writerEnd();
    return false;
}

bool FirmwarePackage::create() {
    bool result = true;
    // Only the reader of the last load ends: the images it gave stay listed.
    zip.readerEnd();
    if (!zip.writerInitHeap()) {
        print("Failed to initialize zip archive.");
        result = false;
    }
    // With supportedPackageVersion 2 the member holds "version=2" with no line end, so the written
    // package states the version this reader supports.
    const std::string version = "version=" + std::to_string(supportedPackageVersion);
    if (!addMember("version.kmd", version.data(), version.size())) result = false;
    return result;
}

bool FirmwarePackage::addFile(const FirmwareFile& file) {
    // Both members are attempted even when the image fails. The image comes first because the
    // reader takes each manifest's image from the member before it.
    const bool image = addMember(file.name, file.data.get(), file.size);
    const std::string manifest = manifestText(file);
    const bool described = addMember(file.name + ".kmd", manifest.data(), manifest.size());
    return image && described;
}

bool FirmwarePackage::addMethod(const UpdateMethod& method) {
    const std::string text = methodText(method);
    // Always .kum, because the package is written as version 2, and the reader looks for .kum
    // rather than the version 1 .kur.
    return addMember(method.name + ".kum", text.data(), text.size());
}

bool FirmwarePackage::saveArchive(const std::string& fileName, const std::string& folder, bool scramble) {
    bool result = true;
    // The previous save's bytes are dropped first, so a failed finish leaves nothing to scramble
    // or write.
    finishedArchive = {};
    std::vector<std::uint8_t> archive;
    if (zip.writerFinalizeHeapArchive(archive)) {
        finishedArchive = std::move(archive);
    } else {
        print("Failed to finalize zip archive.");
        result = false;
    }
    zip.writerEnd();
    if (scramble) this->scramble(packageScrambleKey);

    // A package that did not reach the disk whole is a failure too, not only one that failed to finish.
    const std::string path = folder + "/" + fileName;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        print("Failed to write zip archive.");
        return false;
    }
    // An empty archive, left by a failed finish, counts as written: the file is created empty, and
    // false comes from the finish alone.
    bool written = finishedArchive.empty() || std::fwrite(finishedArchive.data(), 1, finishedArchive.size(),
                                                          out) == finishedArchive.size();
    // Buffered bytes reach the disk only at close, so a failing fclose also marks the file as not
    // written.
    if (std::fclose(out) != 0) written = false;
    if (!written) {
        print("Failed to write zip archive.");
        result = false;
    }
    return result;
}

void FirmwarePackage::save(const std::string& fileName, const std::string& folder) {
    // The outcome is reported only through the printed line.
    saveArchive(fileName, folder, false);
}

void FirmwarePackage::saveScrambled(const std::string& fileName, const std::string& folder) {
    saveArchive(fileName, folder, true);
}
