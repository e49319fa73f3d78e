// Helpers shared by the fuzz targets: input bytes as streams, scratch folders
// on disk, and a check that turns a broken promise into a finding.
#pragma once

#include "support/owned.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A failed check aborts, so libFuzzer saves the input that broke it.
#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "fuzz check failed: %s (%s) at %s:%d\n", what, #condition,        \
                         __FILE__, __LINE__);                                                      \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzz {

inline uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A read-only stream over a copy of the bytes. fmemopen refuses a size of 0, so
// the empty input reads from the null device, which is just as empty.
class InputStream {
  public:
    InputStream(const uint8_t *data, size_t size) : bytes_(data, data + size)
    {
        if (size == 0)
            stream_.reset(std::fopen("/dev/null", "rb"));
        else
            stream_.reset(fmemopen(bytes_.data(), bytes_.size(), "rb"));
        FUZZ_CHECK(stream_, "cannot open the input as a stream");
    }
    std::FILE *get() const { return stream_.get(); }

  private:
    std::vector<uint8_t> bytes_;
    StreamPtr            stream_;
};

// A growing in-memory output stream; text() is valid after close().
class OutputStream {
  public:
    OutputStream()
    {
        stream_ = open_memstream(&buffer_, &length_);
        FUZZ_CHECK(stream_, "cannot open a memory stream");
    }
    ~OutputStream()
    {
        if (stream_)
            std::fclose(stream_);
        std::free(buffer_);
    }
    OutputStream(const OutputStream &) = delete;
    OutputStream &operator=(const OutputStream &) = delete;
    std::FILE    *get() const { return stream_; }
    std::string   close()
    {
        FUZZ_CHECK(std::fclose(stream_) == 0, "memory stream close");
        stream_ = nullptr;
        return std::string(buffer_, length_);
    }

  private:
    char      *buffer_ = nullptr;
    size_t     length_ = 0;
    std::FILE *stream_ = nullptr;
};

inline bool is_directory(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline void remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *dir = opendir(path.c_str())) {
            while (dirent *e = readdir(dir)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    remove_tree(path + "/" + e->d_name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Every path under root (folders too), relative to it, in no set order.
inline void list_tree(const std::string &root, const std::string &rel,
                      std::vector<std::string> &out)
{
    DIR *dir = opendir((rel.empty() ? root : root + "/" + rel).c_str());
    if (!dir)
        return;
    while (dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const std::string child = rel.empty() ? e->d_name : rel + "/" + e->d_name;
        out.push_back(child);
        if (is_directory(std::string(root).append("/").append(child)))
            list_tree(root, child, out);
    }
    closedir(dir);
}

// A scratch folder of this process under $TMPDIR (or /tmp), removed when the
// process ends normally; after a finding it stays for a look. libFuzzer's
// -fork and -jobs start processes of their own, each with its own folder.
// The name lives in a plain array, so it is still there when the exit handler
// runs, after static objects may have gone.
inline const char *scratch_root()
{
    static char name[4096];
    static bool made = false;
    if (!made) {
        const char *tmp = std::getenv("TMPDIR");
        std::snprintf(name, sizeof name, "%s/lumpex-fuzz-XXXXXX", tmp && *tmp ? tmp : "/tmp");
        FUZZ_CHECK(mkdtemp(name), "mkdtemp");
        made = true;
        std::atexit([] { remove_tree(name); });
    }
    return name;
}

} // namespace fuzz
