// What the archive module's tests share: fixtures as streams, and readable
// names for the results.
#pragma once

#include "archive/archive.h"
#include "common/testkit.h"
#include "support/owned.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Found by GoogleTest through the enumeration's namespace.
inline void PrintTo(ArchiveProblem problem, std::ostream *out)
{
    static const char *const names[] = {"none", "cannot_open", "wrong_kind", "bad_directory"};
    *out << names[static_cast<int>(problem)];
}

namespace archivetest {

// A temporary stream holding the bytes, at its start.
inline StreamPtr stream_of(const std::string &bytes)
{
    StreamPtr stream(testkit::temp_stream());
    EXPECT_TRUE(stream);
    if (!stream)
        return stream;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream.get()), bytes.size());
    EXPECT_EQ(std::fflush(stream.get()), 0);
    std::rewind(stream.get());
    return stream;
}

// One 64-byte PAK directory entry.
inline std::string pak_record(const std::string &path, uint32_t offset, uint32_t size)
{
    std::string field = path.substr(0, 56);
    field.resize(56, '\0');
    return field + testkit::le32(offset) + testkit::le32(size);
}

// A PAK header.
inline std::string pak_header(uint32_t directory_offset, uint32_t directory_length)
{
    return "PACK" + testkit::le32(directory_offset) + testkit::le32(directory_length);
}

} // namespace archivetest
