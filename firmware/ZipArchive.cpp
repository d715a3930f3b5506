#include "firmware/ZipArchive.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net/Platform.h"

namespace {

// No zip archive is shorter than its end-of-central-directory record.
constexpr std::uint64_t endRecordSize = 22;
// Deflate cannot expand a stream by more than this factor (258 bytes from a 2-bit code, rounded up).
constexpr std::uint64_t maxDeflateRatio = 1032;
constexpr std::uint32_t deflateLevel = 6;

void copyOut(const std::uint8_t* from, std::uint8_t* to, std::uint64_t count, std::uint8_t key) {
    if (key == 0) {
        if (from != to) std::memcpy(to, from, count);
        return;
    }
    const std::uint64_t wide = 0x0101010101010101ull * key;
    std::uint64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, from + i, 8);
        word ^= wide;
        std::memcpy(to + i, &word, 8);
    }
    for (; i < count; ++i) to[i] = from[i] ^ key;
}

// The archive bytes as the reader sees them: held in memory by the caller, or read from a file as the
// zip library asks for them. Each byte is XOR-ed with `key` on its way into the library's own buffers,
// so that a scrambled package is unscrambled without a pass of its own over the whole file.
struct ArchiveSource {
    const std::uint8_t* data = nullptr;  // none: read from `fd`
    int fd = -1;                         // owned; closed when the library frees the source
    std::uint64_t size = 0;
    std::uint8_t key = 0;
    std::uint64_t offset = 0;
    zip_error_t error{};

    ArchiveSource() { zip_error_init(&error); }
    ~ArchiveSource() {
        closeFile(fd);
        zip_error_fini(&error);
    }
    ArchiveSource(const ArchiveSource&) = delete;
    ArchiveSource& operator=(const ArchiveSource&) = delete;

    zip_int64_t read(std::uint8_t* destination, std::uint64_t length) {
        const std::uint64_t count = std::min(length, size - offset);
        if (data != nullptr) {
            copyOut(data + offset, destination, count, key);
        } else {
            std::uint64_t done = 0;
            while (done < count) {
                const long n = readFileAt(fd, destination + done, count - done, offset + done);
                if (n <= 0) {
                    // The file shrank or failed under the reader: what it was reading counts as damaged.
                    zip_error_set(&error, ZIP_ER_READ, n < 0 ? errno : 0);
                    return -1;
                }
                done += static_cast<std::uint64_t>(n);
            }
            copyOut(destination, destination, count, key);
        }
        offset += count;
        return static_cast<zip_int64_t>(count);
    }
};

zip_int64_t archiveSourceCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<ArchiveSource*>(userdata);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            source->offset = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return source->read(static_cast<std::uint8_t*>(data), length);
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
            if (st == nullptr) return -1;
            zip_stat_init(st);
            st->size = source->size;
            st->comp_size = source->size;
            st->comp_method = ZIP_CM_STORE;
            st->encryption_method = ZIP_EM_NONE;
            st->valid =
                ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&source->error, data, length);
        case ZIP_SOURCE_FREE:
            delete source;
            return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t offset =
                zip_source_seek_compute_offset(source->offset, source->size, data, length, &source->error);
            if (offset < 0) return -1;
            source->offset = static_cast<std::uint64_t>(offset);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(source->offset);
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_SEEKABLE;
        default:
            zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}
}  // namespace

struct ZipArchive::State {
    Mode mode = Mode::Idle;

    bool open(std::unique_ptr<ArchiveSource> bytes) {
        if (mode != Mode::Idle || bytes->size < endRecordSize) return false;
        const std::uint64_t size = bytes->size;
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_function_create(archiveSourceCallback, bytes.get(), &error);
        if (source == nullptr) {
            zip_error_fini(&error);
            return false;
        }
        bytes.release();  // the library frees it with the source
        zip_t* opened = zip_open_from_source(source, ZIP_RDONLY, &error);
        zip_error_fini(&error);
        if (opened == nullptr) {
            zip_source_free(source);
            return false;
        }
        archive = opened;
        archiveSize = size;
        mode = Mode::Reader;
        return true;
    }

    zip_t* archive = nullptr;
    // Reader: length of the archive bytes. Writer: the buffer that receives the finished archive,
    // kept alive beyond the archive handle so that its bytes can be read out after zip_close.
    std::uint64_t archiveSize = 0;
    zip_source_t* output = nullptr;
    bool finished = false;

    bool stat(std::uint64_t index, zip_stat_t& st) const {
        if (mode != Mode::Reader) return false;
        zip_stat_init(&st);
        if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &st) != 0) return false;
        const zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
        return (st.valid & needed) == needed && st.name != nullptr;
    }

    bool extractable(const zip_stat_t& st) const {
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return false;
        if (st.comp_size > archiveSize) return false;
        switch (st.comp_method) {
            case ZIP_CM_STORE:
                return st.size == st.comp_size;
            case ZIP_CM_DEFLATE:
                return st.size <= st.comp_size * maxDeflateRatio + maxDeflateRatio;
            default:
                return false;
        }
    }
};

ZipArchive::ZipArchive() : state(std::make_unique<State>()) {}

ZipArchive::~ZipArchive() {
    readerEnd();
    writerEnd();
}

ZipArchive::Mode ZipArchive::mode() const { return state->mode; }

bool ZipArchive::readerInitMem(const std::uint8_t* data, std::uint64_t size, std::uint8_t key) {
    if (data == nullptr) return false;
    auto source = std::make_unique<ArchiveSource>();
    source->data = data;
    source->size = size;
    source->key = key;
    return state->open(std::move(source));
}

bool ZipArchive::readerInitFile(int fd, std::uint64_t size, std::uint8_t key) {
    auto source = std::make_unique<ArchiveSource>();
    source->fd = fd;
    source->size = size;
    source->key = key;
    return state->open(std::move(source));
}

std::uint64_t ZipArchive::memberCount() const {
    if (state->mode != Mode::Reader) return 0;
    const zip_int64_t count = zip_get_num_entries(state->archive, 0);
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

bool ZipArchive::memberStat(std::uint64_t index, MemberStat& stat) const {
    zip_stat_t st;
    if (!state->stat(index, st)) return false;
    stat.name = st.name;
    stat.uncompressedSize = st.size;
    stat.extractable = state->extractable(st);
    return true;
}

bool ZipArchive::extractToMem(std::uint64_t index, std::uint8_t* buffer, std::uint64_t bufferSize) const {
    zip_stat_t st;
    if (!state->stat(index, st) || !state->extractable(st) || st.size != bufferSize) return false;
    zip_file_t* file = zip_fopen_index(state->archive, index, 0);
    if (file == nullptr) return false;
    std::uint64_t done = 0;
    bool ok = true;
    while (ok && done < bufferSize) {
        const zip_int64_t n = zip_fread(file, buffer + done, bufferSize - done);
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::uint64_t>(n);
    }
    // The CRC-32 and the length are checked when the stream reports its end, so read on to it: a
    // member that gives more bytes than stated, or fails the check, is damaged.
    if (ok) {
        std::uint8_t extra;
        ok = zip_fread(file, &extra, 1) == 0;
    }
    if (zip_fclose(file) != 0) ok = false;
    return ok;
}

void ZipArchive::readerEnd() {
    if (state->mode != Mode::Reader) return;
    zip_discard(state->archive);
    state->archive = nullptr;
    state->archiveSize = 0;
    state->mode = Mode::Idle;
}

bool ZipArchive::writerInitHeap() {
    if (state->mode != Mode::Idle) return false;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* output = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (output == nullptr) {
        zip_error_fini(&error);
        return false;
    }
    zip_source_keep(output);
    zip_t* archive = zip_open_from_source(output, ZIP_CREATE | ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        zip_source_free(output);  // the reference taken by zip_source_keep
        zip_source_free(output);
        return false;
    }
    state->archive = archive;
    state->output = output;
    state->finished = false;
    state->mode = Mode::Writer;
    return true;
}

bool ZipArchive::writerAddMem(const std::string& name, const void* data, std::uint64_t size) {
    if (state->mode != Mode::Writer || state->finished) return false;
    if (name.find('\0') != std::string::npos || (size > 0 && data == nullptr)) return false;
    // libzip compresses when the archive is closed, so the member keeps its own copy of the bytes.
    void* copy = nullptr;
    if (size > 0) {
        copy = std::malloc(size);
        if (copy == nullptr) return false;
        std::memcpy(copy, data, size);
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(copy, size, 1, &error);
    zip_error_fini(&error);
    if (source == nullptr) {
        std::free(copy);
        return false;
    }
    const zip_int64_t index = zip_file_add(state->archive, name.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    if (zip_set_file_compression(state->archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                 deflateLevel) != 0) {
        zip_delete(state->archive, static_cast<zip_uint64_t>(index));
        return false;
    }
    return true;
}

bool ZipArchive::writerFinalizeHeapArchive(std::vector<std::uint8_t>& archive) {
    if (state->mode != Mode::Writer || state->finished) return false;
    state->finished = true;
    if (zip_get_num_entries(state->archive, 0) == 0) {
        // libzip writes nothing for an archive without members; an empty zip archive is its end record.
        archive.assign(endRecordSize, 0);
        const std::uint8_t signature[] = {'P', 'K', 5, 6};
        std::memcpy(archive.data(), signature, sizeof signature);
        return true;
    }
    const int closed = zip_close(state->archive);
    if (closed != 0) return false;
    state->archive = nullptr;  // zip_close freed it
    zip_source_t* output = state->output;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(output, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
    archive.resize(st.size);
    if (zip_source_open(output) != 0) return false;
    std::uint64_t done = 0;
    bool ok = true;
    while (ok && done < st.size) {
        const zip_int64_t n = zip_source_read(output, archive.data() + done, st.size - done);
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::uint64_t>(n);
    }
    zip_source_close(output);
    if (!ok) archive.clear();
    return ok;
}

void ZipArchive::writerEnd() {
    if (state->mode != Mode::Writer) return;
    if (state->archive != nullptr) zip_discard(state->archive);
    zip_source_free(state->output);
    state->archive = nullptr;
    state->output = nullptr;
    state->finished = false;
    state->mode = Mode::Idle;
}
