// Streams and directories for the archive tests: real temporary files, so that
// seeks, short reads and positions behave as they do on disk.
#pragma once

#include "common/testkit.h"
#include "support/mem.h"
#include "support/owned.h"
#include "wad2/wad2.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace wad2test {

// An anonymous read-write file holding bytes, standing at its start.
inline StreamPtr stream_of(const std::string &bytes)
{
    StreamPtr stream(testkit::temp_stream());
    if (stream) {
        std::fwrite(bytes.data(), 1, bytes.size(), stream.get());
        std::rewind(stream.get());
    }
    return stream;
}

// Everything the stream holds, from its start; the position is lost.
inline std::string contents_of(std::FILE *stream)
{
    std::fflush(stream);
    std::rewind(stream);
    std::string bytes;
    char        buffer[65536];
    size_t      n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        bytes.append(buffer, n);
    return bytes;
}

// The name field as its 16 raw bytes.
inline std::string field_of(const Wad2Entry &entry)
{
    return std::string(entry.name, sizeof entry.name);
}

// A 16-byte name field from text, zero-padded.
inline std::string field(const std::string &name)
{
    std::string bytes = name.substr(0, 16);
    bytes.resize(16, '\0');
    return bytes;
}

// An entry in memory, as the reader would give it back.
inline Wad2Entry entry(uint32_t offset, uint32_t disk_size, uint32_t size, char type,
                       const std::string &name, uint8_t compression = 0)
{
    Wad2Entry e{};
    e.offset = offset;
    e.disk_size = disk_size;
    e.size = size;
    e.type = type;
    e.compression = compression;
    const std::string bytes = field(name);
    for (size_t i = 0; i < sizeof e.name; ++i)
        e.name[i] = bytes[i];
    return e;
}

// A writer record that frees its directory when it goes, however the test
// ends. Passed to the writer functions as the Wad2Writer it is.
struct OwnedWriter : Wad2Writer {
    OwnedWriter() = default;
    OwnedWriter(const OwnedWriter &) = delete;
    OwnedWriter &operator=(const OwnedWriter &) = delete;
    ~OwnedWriter() { wad2_writer_free(this); }
};

} // namespace wad2test
