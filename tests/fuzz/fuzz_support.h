// Shared by the fuzz targets: a private scratch folder that dataDir and
// programDir point at, whole-file writes, and a check that stops the run.
#pragma once
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "base/text.h"
#include "storage/locations.h"

// An invariant that must hold for every input; a failure is a finding. The
// last system error is shown too: it tells a full disk from a fault of ours.
#define FUZZ_CHECK(cond)                                                                       \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            int error = errno;                                                                 \
            fprintf(stderr, "%s:%d: invariant broken: %s (last system error: %s)\n", __FILE__, \
                    __LINE__, #cond, strerror(error));                                         \
            abort();                                                                           \
        }                                                                                      \
    } while (0)

namespace fuzz {
// One folder per process, removed when the process ends normally; dataDir and
// programDir both point at it, so no loader ever looks anywhere else. It is
// made inside $ZENTICK_FUZZ_SCRATCH when set (the scripts remove that folder
// after a crash too), else in memory where possible: every settings save flushes.
inline const std::string& scratchFolder() {
    static const std::string folder = [] {
        const char* parent = getenv("ZENTICK_FUZZ_SCRATCH");
        if (!parent || !*parent) parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        char pattern[512];
        snprintf(pattern, sizeof pattern, "%s/zentick-fuzz-XXXXXX", parent);
        if (!mkdtemp(pattern)) abort();
        std::string f = std::string(pattern) + "/";
        snprintf(dataDir, sizeof dataDir, "%s", f.c_str());
        snprintf(programDir, sizeof programDir, "%s", f.c_str());
        static std::string removeAtExit;
        removeAtExit = pattern;
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        return f;
    }();
    return folder;
}

inline void writeWholeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(size == 0 || fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(fclose(f) == 0);
}

inline std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
}

// Reads fixed-size values off the front of the input; past its end, zeros.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t take(int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | (pos_ < size_ ? data_[pos_++] : 0);
        return v;
    }
    const uint8_t* rest() const { return data_ + pos_; }
    size_t restSize() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};
}  // namespace fuzz
