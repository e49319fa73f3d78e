// Writing archives: the exact bytes written, the states of an archive under
// construction, failures of the stream, and the round trip through the reader.
#include "wad2_testing.h"

#include "support/platform.h"
#include "support/version.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>

using namespace wad2test;
using testkit::le32;
using testkit::Lump;
using testkit::wad_entry;

namespace {

// What follows the 12-byte header in every archive the writer makes.
const std::string CREATOR_REST = "\r\nHOX " HOX_VERSION "\r\n";
const uint32_t    CREATOR = static_cast<uint32_t>(12 + CREATOR_REST.size());

// One archive under construction through the three separate calls, whose
// own behaviour these tests pin down; the state they share is kept in the
// writer record's fields.
struct Archive : OwnedWriter {
    int header(std::FILE *stream) { return wad2_write_header(stream, &offset, &directory, &count); }
    int add(std::FILE *stream, const char *name, uint32_t size, char type)
    {
        return wad2_add_entry(stream, &offset, &directory, &count, name, size, type);
    }
    uint32_t finish(std::FILE *stream)
    {
        return wad2_write_directory(stream, &offset, directory, count);
    }
};

// An archive of the lumps through the writer record: begin, each lump added
// and its data written, finish. 0 when any step failed.
uint32_t write_archive(std::FILE *stream, Wad2Writer *writer, const std::vector<Lump> &lumps)
{
    if (!wad2_writer_begin(stream, writer))
        return 0;
    for (const Lump &lump : lumps) {
        const uint32_t size = static_cast<uint32_t>(lump.data.size());
        if (!wad2_writer_add(stream, writer, lump.name.c_str(), size, lump.type) ||
            std::fwrite(lump.data.data(), 1, size, stream) != size)
            return 0;
    }
    return wad2_writer_finish(stream, writer);
}

// glibc only: a stream over memory, built with fopencookie.
#ifndef _WIN32
// A disk that holds capacity bytes: writes beyond it fail, as on a full disk.
// Besides, the write request numbered fail_request (counted from 0) fails
// alone, as a passing fault would. Unbuffered, so every write of the writer
// meets the disk at once, as one request.
struct Disk {
    std::string bytes;
    size_t      position = 0;
    size_t      capacity = SIZE_MAX;
    long        fail_request = -1;
    long        requests = 0;
};

ssize_t disk_write(void *cookie, const char *buffer, size_t size)
{
    Disk *disk = static_cast<Disk *>(cookie);
    if (disk->requests++ == disk->fail_request)
        return 0;
    const size_t room = disk->position < disk->capacity ? disk->capacity - disk->position : 0;
    const size_t n = std::min(size, room);
    if (disk->bytes.size() < disk->position + n)
        disk->bytes.resize(disk->position + n, '\0');
    disk->bytes.replace(disk->position, n, buffer, n);
    disk->position += n;
    return static_cast<ssize_t>(n); // 0 reports the failure
}

int disk_seek(void *cookie, off64_t *offset, int whence)
{
    Disk         *disk = static_cast<Disk *>(cookie);
    const off64_t from = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<off64_t>(disk->position)
                                              : static_cast<off64_t>(disk->bytes.size());
    if (from + *offset < 0)
        return -1;
    disk->position = static_cast<size_t>(from + *offset);
    *offset = static_cast<off64_t>(disk->position);
    return 0;
}

StreamPtr open_disk(Disk &disk)
{
    cookie_io_functions_t io{};
    io.write = disk_write;
    io.seek = disk_seek;
    StreamPtr stream(fopencookie(&disk, "wb", io));
    if (stream)
        setvbuf(stream.get(), nullptr, _IONBF, 0);
    return stream;
}
#endif

} // namespace

TEST(Wad2Writer, HeaderAloneGivesAnEmptyArchive)
{
    ASSERT_EQ(std::string(HOX_VERSION).substr(0, 4), "0.3 ");
    StreamPtr stream(testkit::temp_stream());
    ASSERT_TRUE(stream);
    // A plain record, not an owning one: the stale block is not to be freed.
    Wad2Entry  stale{};
    Wad2Writer state;
    state.directory = &stale; // the header never looks at what it is given
    state.offset = 99;
    state.count = 7;
    ASSERT_EQ(wad2_write_header(stream.get(), &state.offset, &state.directory, &state.count), 1);
    EXPECT_EQ(state.directory, nullptr);
    EXPECT_EQ(state.offset, CREATOR);
    EXPECT_EQ(state.count, 0);
    EXPECT_EQ(contents_of(stream.get()), "WAD2********" + CREATOR_REST);

    ASSERT_EQ(platform_seek(stream.get(), 0, SEEK_END), 0);
    EXPECT_EQ(wad2_write_directory(stream.get(), &state.offset, state.directory, state.count),
              CREATOR);
    EXPECT_EQ(state.offset, 0u);
    EXPECT_EQ(contents_of(stream.get()), "WAD2" + le32(0) + le32(CREATOR) + CREATOR_REST);

    // Readers take 1 to 65535 entries only.
    uint16_t count = 5;
    std::rewind(stream.get());
    EXPECT_EQ(wad2_read_directory(stream.get(), 0, &count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST(Wad2Writer, WritesDataBackToBackAndTheDirectoryLast)
{
    StreamPtr stream(testkit::temp_stream());
    ASSERT_TRUE(stream);
    OwnedWriter writer;
    uint32_t    length =
        write_archive(stream.get(), &writer, {{"first", '@', "0123456789"}, {"Second", 'B', ""}});
    // With the 11-character version text: offsets 31 and 41, directory at 41,
    // 41 + 64 = 105 bytes in all.
    EXPECT_EQ(length, CREATOR + 10 + 64);
    ASSERT_EQ(writer.count, 2);
    EXPECT_EQ(writer.directory[0].offset, CREATOR);
    EXPECT_EQ(writer.directory[1].offset, CREATOR + 10);
    const std::string expected = "WAD2" + le32(2) + le32(CREATOR + 10) + CREATOR_REST +
                                 "0123456789" + wad_entry(CREATOR, 10, 10, '@', "FIRST") +
                                 wad_entry(CREATOR + 10, 0, 0, 'B', "SECOND");
    EXPECT_EQ(contents_of(stream.get()), expected);
}

// The separate call and the record's default upper-case a to z; the record's
// keep_case stores the bytes as given. All three cut the name to 16 bytes.
TEST(Wad2Writer, StoresNamesUpperCasedOrAsGivenAndCutTo16)
{
    struct Case {
        const char *what;
        std::string name;
        std::string upper; // all 16 bytes
        std::string kept;  // all 16 bytes, with keep_case
    };
    const Case cases[] = {
        {"lower case", "palette", field("PALETTE"), field("palette")},
        {"mixed case", "ConBack", field("CONBACK"), field("ConBack")},
        {"20 characters", "abcdefghijklmnopqrst", "ABCDEFGHIJKLMNOP", "abcdefghijklmnop"},
        {"exactly 16", "0123456789abcdef", "0123456789ABCDEF", "0123456789abcdef"},
        {"digits and punctuation kept", "a1_-.!*z", field("A1_-.!*Z"), field("a1_-.!*z")},
        {"only a to z change", "`{@[~", field("`{@[~"), field("`{@[~")},
        {"bytes above 127 kept",
         "\xE4\xFF"
         "b",
         field("\xE4\xFF"
               "B"),
         field("\xE4\xFF"
               "b")},
        {"empty", "", field(""), field("")},
    };
    enum class Call { add_entry, writer_default, writer_keep_case };
    for (const Case &c : cases) {
        for (Call call : {Call::add_entry, Call::writer_default, Call::writer_keep_case}) {
            SCOPED_TRACE(std::string(c.what) + (call == Call::add_entry        ? ", wad2_add_entry"
                                                : call == Call::writer_default ? ", wad2_writer_add"
                                                                               : ", keep_case"));
            StreamPtr stream(testkit::temp_stream());
            ASSERT_TRUE(stream);
            Archive archive;
            ASSERT_EQ(archive.header(stream.get()), 1);
            if (call == Call::add_entry)
                ASSERT_EQ(archive.add(stream.get(), c.name.c_str(), 3, 'E'), 1);
            else
                ASSERT_EQ(wad2_writer_add(stream.get(), &archive, c.name.c_str(), 3, 'E',
                                          call == Call::writer_keep_case),
                          1);
            ASSERT_EQ(archive.count, 1);
            const Wad2Entry   &e = archive.directory[0];
            const std::string &expected = call == Call::writer_keep_case ? c.kept : c.upper;
            EXPECT_EQ(field_of(e), expected);
            EXPECT_EQ(e.offset, CREATOR);
            EXPECT_EQ(e.disk_size, 3u);
            EXPECT_EQ(e.size, 3u);
            EXPECT_EQ(e.type, 'E');
            EXPECT_EQ(e.compression, 0);
            EXPECT_EQ(e.pad[0], 0);
            EXPECT_EQ(e.pad[1], 0);
            EXPECT_EQ(archive.offset, CREATOR + 3);
            // And on disk, as the directory's last 16 bytes.
            ASSERT_EQ(std::fwrite("abc", 1, 3, stream.get()), 3u);
            ASSERT_EQ(archive.finish(stream.get()), CREATOR + 3 + 32);
            const std::string bytes = contents_of(stream.get());
            EXPECT_EQ(bytes.substr(bytes.size() - 16), expected);
        }
    }
}

TEST(Wad2Writer, RoundTripThroughTheReader)
{
    const std::vector<Lump> lumps = {
        {"PALETTE", '@', std::string(768, '\x11')},
        {"conchars", 'E', std::string(128 * 128, '\x22')},
        {"SIXTEEN_CHARS_AB", 'B', "\x02\0\0\0\x01\0\0\0xy"},
        {"empty", 'Z', ""},
        {"big", '\x7F', std::string(70000, '\x33')},
    };
    StreamPtr stream(testkit::temp_stream());
    ASSERT_TRUE(stream);
    OwnedWriter       writer;
    const uint32_t    length = write_archive(stream.get(), &writer, lumps);
    const std::string bytes = contents_of(stream.get());
    ASSERT_EQ(length, bytes.size());

    std::rewind(stream.get());
    uint16_t          count = 0;
    MemPtr<Wad2Entry> directory(wad2_read_directory(stream.get(), 0, &count));
    ASSERT_TRUE(directory);
    ASSERT_EQ(count, lumps.size());
    EXPECT_EQ(std::memcmp(directory.get(), writer.directory, count * sizeof(Wad2Entry)), 0);
    for (uint16_t i = 0; i < count; ++i) {
        SCOPED_TRACE(lumps[i].name);
        const Wad2Entry &e = directory.get()[i];
        std::string      name = lumps[i].name.substr(0, 16);
        std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        EXPECT_EQ(field_of(e), field(name));
        EXPECT_EQ(e.type, lumps[i].type);
        EXPECT_EQ(e.disk_size, lumps[i].data.size());
        EXPECT_EQ(e.size, lumps[i].data.size());
        EXPECT_EQ(bytes.substr(e.offset, e.disk_size), lumps[i].data);
    }
}

// The archive starts wherever the stream stands; both seeks of the directory
// are relative, so they land on 512 + 4 and 512 + the directory offset.
TEST(Wad2Writer, ArchiveInsideALargerFile)
{
    StreamPtr stream(testkit::temp_stream());
    ASSERT_TRUE(stream);
    const std::string prefix(512, 'p');
    ASSERT_EQ(std::fwrite(prefix.data(), 1, prefix.size(), stream.get()), prefix.size());
    OwnedWriter    writer;
    const uint32_t length =
        write_archive(stream.get(), &writer, {{"A", '@', "abcde"}, {"B", 'B', "fg"}});
    ASSERT_EQ(length, CREATOR + 7 + 64);
    EXPECT_EQ(platform_tell(stream.get()), static_cast<int64_t>(512 + length));

    const std::string expected = prefix + "WAD2" + le32(2) + le32(CREATOR + 7) + CREATOR_REST +
                                 "abcdefg" + wad_entry(CREATOR, 5, 5, '@', "A") +
                                 wad_entry(CREATOR + 5, 2, 2, 'B', "B");
    EXPECT_EQ(contents_of(stream.get()), expected);

    uint16_t          count = 0;
    MemPtr<Wad2Entry> directory(wad2_read_directory(stream.get(), 512, &count));
    ASSERT_TRUE(directory);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(directory.get()[1].offset, CREATOR + 5);
}

TEST(Wad2Writer, RefusesCallsOutOfOrder)
{
    StreamPtr stream(testkit::temp_stream());
    ASSERT_TRUE(stream);
    Archive archive;
    EXPECT_EQ(archive.add(stream.get(), "A", 1, '@'), 0) << "no header yet";
    EXPECT_EQ(archive.finish(stream.get()), 0u) << "no header yet";
    EXPECT_EQ(archive.header(nullptr), 0);
    EXPECT_EQ(archive.count, 0);
    EXPECT_EQ(archive.directory, nullptr);
    EXPECT_EQ(contents_of(stream.get()), "");

    ASSERT_EQ(archive.header(stream.get()), 1);
    ASSERT_EQ(archive.add(stream.get(), "A", 1, '@'), 1);
    ASSERT_EQ(std::fwrite("x", 1, 1, stream.get()), 1u);
    Wad2Entry *const block = archive.directory;
    EXPECT_EQ(archive.add(nullptr, "B", 1, '@'), 0);
    EXPECT_EQ(archive.finish(nullptr), 0u);
    EXPECT_EQ(archive.offset, CREATOR + 1) << "a refusal changes nothing";
    EXPECT_EQ(archive.count, 1);
    EXPECT_EQ(archive.directory, block);

    ASSERT_EQ(archive.finish(stream.get()), CREATOR + 1 + 32);
    const std::string finished = contents_of(stream.get());
    ASSERT_EQ(platform_seek(stream.get(), 0, SEEK_END), 0);
    EXPECT_EQ(archive.finish(stream.get()), 0u) << "the directory is written once";
    EXPECT_EQ(archive.add(stream.get(), "B", 1, '@'), 0) << "the archive is finished";
    EXPECT_EQ(archive.count, 1);
    EXPECT_EQ(contents_of(stream.get()), finished);
}

TEST(Wad2Writer, RefusesA65536thEntry)
{
    StreamPtr stream(testkit::temp_stream());
    ASSERT_TRUE(stream);
    Archive archive;
    ASSERT_EQ(archive.header(stream.get()), 1);
    // Adding 65535 entries one by one is quadratic under allocators that copy
    // on every resize, so the full directory is laid out here directly.
    Wad2Entry *const block = static_cast<Wad2Entry *>(mem_alloc(65535 * sizeof(Wad2Entry)));
    archive.directory = block;
    for (uint32_t i = 0; i < 65535; ++i)
        block[i] = entry(CREATOR, 0, 0, '@', "E" + std::to_string(i));
    archive.count = 65535;

    EXPECT_EQ(archive.add(stream.get(), "ONE_TOO_MANY", 0, '@'), 0);
    EXPECT_EQ(archive.count, 65535);
    EXPECT_EQ(archive.offset, CREATOR);
    EXPECT_EQ(archive.directory, block);

    ASSERT_EQ(archive.finish(stream.get()), CREATOR + 65535u * 32);
    std::rewind(stream.get());
    uint16_t          count = 0;
    MemPtr<Wad2Entry> directory(wad2_read_directory(stream.get(), 0, &count));
    ASSERT_TRUE(directory);
    ASSERT_EQ(count, 65535);
    EXPECT_EQ(std::memcmp(directory.get(), block, 65535 * sizeof(Wad2Entry)), 0);
}

// Positions and the archive's length are 32-bit: an entry that would carry
// the archive, directory included, past 4 GiB - 1 bytes is refused.
TEST(Wad2Writer, RefusesAnArchiveOfFourGibibytes)
{
    StreamPtr stream(testkit::temp_stream());
    ASSERT_TRUE(stream);
    Archive archive;
    ASSERT_EQ(archive.header(stream.get()), 1);
    EXPECT_EQ(archive.add(stream.get(), "HUGE", UINT32_MAX - CREATOR - 31, '@'), 0);
    EXPECT_EQ(archive.add(stream.get(), "HUGE", UINT32_MAX, '@'), 0);
    EXPECT_EQ(archive.count, 0);
    EXPECT_EQ(archive.directory, nullptr);
    EXPECT_EQ(archive.offset, CREATOR);

    ASSERT_EQ(archive.add(stream.get(), "HUGE", UINT32_MAX - CREATOR - 32, '@'), 1);
    EXPECT_EQ(archive.offset, UINT32_MAX - 32);
    EXPECT_EQ(archive.add(stream.get(), "EMPTY", 0, '@'), 0) << "no room for its directory entry";
    EXPECT_EQ(archive.count, 1);
    EXPECT_EQ(archive.offset, UINT32_MAX - 32);
}

TEST(Wad2Writer, FailedWriteOfTheHeaderChangesNothing)
{
    StreamPtr stream(testkit::temp_stream());
    ASSERT_TRUE(stream);
    StreamPtr read_only(fdopen(dup(fileno(stream.get())), "rb"));
    ASSERT_TRUE(read_only);
    Wad2Entry  stale{};
    Wad2Writer state; // plain: the stale block is not to be freed
    state.directory = &stale;
    state.offset = 99;
    state.count = 7;
    EXPECT_EQ(wad2_write_header(read_only.get(), &state.offset, &state.directory, &state.count), 0);
    EXPECT_EQ(state.directory, &stale);
    EXPECT_EQ(state.offset, 99u);
    EXPECT_EQ(state.count, 7);
}

// A pipe takes the header and the data but cannot seek back to patch them.
TEST(Wad2Writer, FailedSeekFinishesTheArchiveAnyway)
{
    int ends[2];
    ASSERT_TRUE(testkit::make_pipe(ends));
    StreamPtr stream(fdopen(ends[1], "wb"));
    ASSERT_TRUE(stream);
    Archive archive;
    ASSERT_EQ(archive.header(stream.get()), 1);
    ASSERT_EQ(archive.add(stream.get(), "A", 3, '@'), 1);
    ASSERT_EQ(std::fwrite("abc", 1, 3, stream.get()), 3u);
    EXPECT_EQ(archive.finish(stream.get()), 0u);
    EXPECT_EQ(archive.offset, 0u);
    stream.reset();
    close(ends[0]);
}

#ifndef _WIN32
// A disk that fills up at any byte, or a single write that fails: the writer
// reports 0 from the call whose write came short, and never a length for an
// archive not written whole.
TEST(Wad2Writer, ShortWritesFail)
{
    const std::vector<Lump> lumps = {{"A", '@', "abcdef"}, {"LONGNAME", 'B', ""}, {"C", 'E', "gh"}};
    Disk                    whole;
    {
        StreamPtr stream = open_disk(whole);
        ASSERT_TRUE(stream);
        OwnedWriter writer;
        ASSERT_EQ(write_archive(stream.get(), &writer, lumps), CREATOR + 8 + 96);
    }
    const std::string expected = whole.bytes;
    ASSERT_EQ(expected.size(), CREATOR + 8 + 96);

    struct Case {
        std::string what;
        size_t      capacity;
        long        fail_request;
    };
    std::vector<Case> cases;
    for (size_t capacity = 0; capacity < expected.size(); ++capacity)
        cases.push_back({"disk full at " + std::to_string(capacity), capacity, -1});
    for (long request = 0; request < whole.requests; ++request)
        cases.push_back({"write request " + std::to_string(request) + " fails", SIZE_MAX, request});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Disk disk;
        disk.capacity = c.capacity;
        disk.fail_request = c.fail_request;
        StreamPtr stream = open_disk(disk);
        ASSERT_TRUE(stream);
        Archive archive;
        if (!archive.header(stream.get())) {
            EXPECT_EQ(archive.offset, 0u);
            continue;
        }
        EXPECT_EQ(archive.offset, CREATOR);
        bool data_written = true;
        for (const Lump &lump : lumps) {
            const uint32_t size = static_cast<uint32_t>(lump.data.size());
            ASSERT_EQ(archive.add(stream.get(), lump.name.c_str(), size, lump.type), 1);
            data_written =
                data_written && std::fwrite(lump.data.data(), 1, size, stream.get()) == size;
        }
        if (!data_written)
            continue; // the caller's own write failed; it would stop here
        EXPECT_EQ(archive.finish(stream.get()), 0u);
        EXPECT_EQ(archive.offset, 0u);
        // What reached a full disk is the archive's beginning.
        if (c.fail_request < 0) {
            EXPECT_EQ(disk.bytes, expected.substr(0, c.capacity));
        }
    }
}
#endif
