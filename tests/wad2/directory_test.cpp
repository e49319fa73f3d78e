// Reading the header and the directory, from archives built byte by byte,
// and finding entries by name.
#include "wad2_testing.h"

#include "support/platform.h"

#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace wad2test;
using testkit::build_wad;
using testkit::le32;
using testkit::wad_entry;

namespace {

std::string header(uint32_t count, uint32_t directory_offset)
{
    return "WAD2" + le32(count) + le32(directory_offset);
}

struct ReadResult {
    MemPtr<Wad2Entry> directory;
    uint16_t          count;
};

ReadResult read_directory(std::FILE *stream, uint32_t base)
{
    uint16_t          count = 77; // must be overwritten on every path
    MemPtr<Wad2Entry> directory(wad2_read_directory(stream, base, &count));
    return {std::move(directory), count};
}

} // namespace

TEST(Wad2ReadDirectory, GivesEveryFieldAsStored)
{
    // Numbers with all four bytes distinct and the top bit set catch a wrong
    // byte order and any sign extension; the type, compression, pad and name
    // bytes must come back untouched, including bytes after a name's zero.
    std::string second =
        wad_entry(0x89ABCDEF, 0xFFFFFFFF, 0x80000000, 'E', "ABCDEFGHIJKLMNOP", 255);
    second[14] = '\x5A';
    second[15] = '\xA5';
    const std::string after_zero = {'A', 'B', '\0', '\x7F', 'C', 'D'};
    const std::string third = wad_entry(0, 0, 0, '\0', after_zero);
    const std::string first = wad_entry(12, 4, 5, '@', "palette", 1);
    const std::string bytes = header(3, 16) + "data" + first + second + third + "tail";

    StreamPtr stream = stream_of(bytes);
    ASSERT_TRUE(stream);
    ReadResult read = read_directory(stream.get(), 0);
    ASSERT_TRUE(read.directory);
    ASSERT_EQ(read.count, 3);
    const Wad2Entry *d = read.directory.get();

    EXPECT_EQ(d[0].offset, 12u);
    EXPECT_EQ(d[0].disk_size, 4u);
    EXPECT_EQ(d[0].size, 5u);
    EXPECT_EQ(d[0].type, '@');
    EXPECT_EQ(d[0].compression, 1);
    EXPECT_EQ(field_of(d[0]), field("palette"));

    EXPECT_EQ(d[1].offset, 0x89ABCDEFu);
    EXPECT_EQ(d[1].disk_size, 0xFFFFFFFFu);
    EXPECT_EQ(d[1].size, 0x80000000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&d[1]) + 12, 20), second.substr(12));

    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&d[2]) + 12, 20), third.substr(12));

    // The stream is left right after the directory.
    EXPECT_EQ(platform_tell(stream.get()), static_cast<int64_t>(16 + 3 * 32));
}

TEST(Wad2ReadDirectory, ArchiveInsideALargerFileCountsFromItsBase)
{
    const std::string archive = build_wad({{"ONE", '@', "12345"}, {"TWO", 'B', "xy"}});
    const std::string bytes = std::string(512, 'j') + archive + std::string(100, 'k');
    StreamPtr         stream = stream_of(bytes);
    ASSERT_TRUE(stream);

    ReadResult read = read_directory(stream.get(), 512);
    ASSERT_TRUE(read.directory);
    ASSERT_EQ(read.count, 2);
    EXPECT_EQ(read.directory.get()[0].offset, 12u);
    EXPECT_EQ(read.directory.get()[1].offset, 17u);
    EXPECT_EQ(field_of(read.directory.get()[1]), field("TWO"));
    EXPECT_EQ(platform_tell(stream.get()), static_cast<int64_t>(512 + archive.size()));

    // The junk at position 0 is no archive.
    EXPECT_FALSE(read_directory(stream.get(), 0).directory);
}

// An archive high in a sparse file whose directory lies beyond 4 GiB. A base
// and offset added in 32 bits would wrap onto the decoy directory near the
// start of the file.
TEST(Wad2ReadDirectory, PositionsBeyondFourGibibytesDoNotWrap)
{
    const uint32_t base = 0xFFFFFF00u;
    const uint32_t offset = 0x200u; // base + offset = 2^32 + 0x100
    StreamPtr      stream(testkit::temp_stream());
    ASSERT_TRUE(stream);
    const std::string decoy = wad_entry(1, 1, 1, '@', "DECOY");
    const std::string real = wad_entry(2, 3, 4, 'B', "REAL");
    if (platform_seek(stream.get(), 0x100, SEEK_SET) != 0 ||
        std::fwrite(decoy.data(), 1, decoy.size(), stream.get()) != decoy.size() ||
        platform_seek(stream.get(), base, SEEK_SET) != 0 ||
        std::fwrite(header(1, offset).data(), 1, 12, stream.get()) != 12 ||
        platform_seek(stream.get(), static_cast<int64_t>(base) + offset, SEEK_SET) != 0 ||
        std::fwrite(real.data(), 1, real.size(), stream.get()) != real.size() ||
        std::fflush(stream.get()) != 0)
        GTEST_SKIP() << "no sparse file of 4 GiB here";

    ReadResult read = read_directory(stream.get(), base);
    ASSERT_TRUE(read.directory);
    ASSERT_EQ(read.count, 1);
    EXPECT_EQ(field_of(read.directory.get()[0]), field("REAL"));
    EXPECT_EQ(read.directory.get()[0].size, 4u);
}

TEST(Wad2ReadDirectory, RefusesMalformedArchivesLeavingCountZero)
{
    struct Case {
        std::string what;
        std::string bytes;
        uint32_t    base;
    };
    const std::string one = wad_entry(12, 0, 0, '@', "X");
    std::vector<Case> cases = {
        {"empty file", "", 0},
        {"0 entries", header(0, 12), 0},
        {"65536 entries", header(65536, 12) + std::string(65536u * 32, '\0'), 0},
        {"count 2^32-1", header(0xFFFFFFFF, 12) + one, 0},
        {"unfinished header of the writer", "WAD2********" + one, 0},
        {"PWAD magic", "PWAD" + le32(1) + le32(12) + one, 0},
        {"lower-case magic", "wad2" + le32(1) + le32(12) + one, 0},
        {"directory cut short", header(2, 12) + one + one.substr(0, 31), 0},
        {"directory offset past the end", header(1, 1000) + one, 0},
        {"directory offset 2^32-1", header(1, 0xFFFFFFFF) + one, 0},
        {"base past the end", header(1, 12) + one, 4096},
        {"base inside the magic", header(1, 12) + one, 1},
    };
    // Every cut of a good archive, whose directory is its last part, falls
    // short somewhere: in the magic, the count, the offset or the directory.
    const std::string good = build_wad({{"A", '@', "abc"}, {"LONGERNAMEHERE!!", 'B', "de"}});
    for (size_t length = 0; length < good.size(); ++length)
        cases.push_back({"cut at " + std::to_string(length), good.substr(0, length), 0});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StreamPtr stream = stream_of(c.bytes);
        ASSERT_TRUE(stream);
        ReadResult read = read_directory(stream.get(), c.base);
        EXPECT_FALSE(read.directory);
        EXPECT_EQ(read.count, 0);
    }

    StreamPtr stream = stream_of(good);
    EXPECT_TRUE(read_directory(stream.get(), 0).directory) << "the uncut archive reads";
    EXPECT_EQ(read_directory(nullptr, 0).count, 0) << "no stream";
}

// A pipe cannot seek; the archive waiting in it must not be read as if the
// seek had worked.
TEST(Wad2ReadDirectory, FailedSeekGivesNothing)
{
    const std::string archive = build_wad({{"A", '@', "abc"}});
    int               ends[2];
    ASSERT_TRUE(testkit::make_pipe(ends));
    ASSERT_EQ(write(ends[1], archive.data(), archive.size()), static_cast<ssize_t>(archive.size()));
    close(ends[1]);
    StreamPtr stream(fdopen(ends[0], "rb"));
    ASSERT_TRUE(stream);
    ReadResult read = read_directory(stream.get(), 0);
    EXPECT_FALSE(read.directory);
    EXPECT_EQ(read.count, 0);
}

TEST(Wad2ReadDirectory, ReadsTheLargestDirectory)
{
    const uint32_t count = 65535;
    std::string    bytes = header(count, 12);
    bytes.reserve(12 + count * 32);
    for (uint32_t i = 0; i < count; ++i)
        bytes += wad_entry(i, i * 3, ~i, static_cast<char>('A' + i % 26), "E" + std::to_string(i));
    StreamPtr stream = stream_of(bytes);
    ASSERT_TRUE(stream);

    ReadResult read = read_directory(stream.get(), 0);
    ASSERT_TRUE(read.directory);
    ASSERT_EQ(read.count, 65535);
    for (uint32_t i = 0; i < count; ++i) {
        const Wad2Entry &e = read.directory.get()[i];
        if (e.offset != i || e.disk_size != i * 3 || e.size != ~i ||
            e.type != static_cast<char>('A' + i % 26) ||
            field_of(e) != field("E" + std::to_string(i)))
            FAIL() << "entry " << i << " differs";
    }
}

TEST(Wad2FindEntry, MatchesNamesFoldingOnlyAsciiLetters)
{
    const Wad2Entry directory[] = {
        entry(0, 0, 0, '@', "PALETTE"),                   // 0
        entry(0, 0, 0, 'B', "ABCDEFGHIJKLMNOP"),          // 1: fills the field
        entry(0, 0, 0, 'B', "SAME"),                      // 2
        entry(0, 0, 0, 'E', "SAME"),                      // 3
        entry(0, 0, 0, '@', "A@B[C"),                     // 4
        entry(0, 0, 0, '@', "\xC4X"),                     // 5: Latin-1 capital A umlaut
        entry(0, 0, 0, '@', ""),                          // 6
        entry(0, 0, 0, '@', std::string("PIC\0JUNK", 8)), // 7: bytes after the zero
        entry(0, 0, 0, '@', "HIDDEN"),                    // 8: beyond the count given
    };
    const uint16_t count = 8;
    struct Case {
        const char *what;
        const char *name;
        uint16_t    expected;
    };
    const Case cases[] = {
        {"exact", "PALETTE", 0},
        {"lower case finds upper case", "palette", 0},
        {"mixed case", "PaLeTtE", 0},
        {"a prefix is no match", "PALETT", count},
        {"a longer name is no match", "PALETTES", count},
        {"16 characters against a full field", "abcdefghijklmnop", 1},
        {"longer than 16 matches on the first 16", "ABCDEFGHIJKLMNOPQRS", 1},
        {"15 characters against a full field", "ABCDEFGHIJKLMNO", count},
        {"duplicates give the lower index", "same", 2},
        {"@ and [ are not the letters ` and {", "a`b{c", count},
        {"the same bytes match", "a@b[c", 4},
        {"bytes above 127 do not fold", "\xE4X", count},
        {"bytes above 127 match themselves", "\xC4x", 5},
        {"the empty name matches an empty field", "", 6},
        {"the field ends at its zero", "pic", 7},
        {"bytes after the zero are no part of the name", "PICJUNK", count},
        {"entries past the count are not searched", "HIDDEN", count},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wad2_find_entry(directory, count, c.name), c.expected);
    }
    EXPECT_EQ(wad2_find_entry(directory, 0, "PALETTE"), 0) << "count 0";
}

TEST(Wad2FindEntry, NullDirectoryIsFatalWhateverTheCount)
{
    for (uint16_t count : {0, 3}) {
        SCOPED_TRACE(count);
        const testkit::Outcome outcome =
            testkit::run_in_child([count] { wad2_find_entry(nullptr, count, "PALETTE"); });
        EXPECT_EQ(outcome.signal, 0);
        EXPECT_EQ(outcome.status, 5);
        EXPECT_EQ(outcome.out,
                  "\nProgram Error: *** BUG: Cannot find entry in NULL directory ***\n");
        EXPECT_EQ(outcome.err, "");
    }
}

// The header alone: its three fields as stored, whatever they say, when its
// magic is one of those accepted; nothing otherwise.
TEST(WadReadHeader, AcceptsTheMagicsAskedFor)
{
    const unsigned BOTH = WAD_MAGIC_WAD2 | WAD_MAGIC_WAD3;
    struct Case {
        const char *what;
        std::string bytes;
        uint32_t    base;
        unsigned    accepted;
        unsigned    magic; // 0: refused
        uint32_t    count, directory_offset;
    };
    const Case cases[] = {
        {"WAD2", "WAD2" + le32(3) + le32(0x89ABCDEF), 0, WAD_MAGIC_WAD2, WAD_MAGIC_WAD2, 3,
         0x89ABCDEF},
        {"WAD3 accepted", "WAD3" + le32(2) + le32(40), 0, BOTH, WAD_MAGIC_WAD3, 2, 40},
        {"WAD3 alone accepted", "WAD3" + le32(2) + le32(40), 0, WAD_MAGIC_WAD3, WAD_MAGIC_WAD3, 2,
         40},
        {"WAD3 refused", "WAD3" + le32(2) + le32(40), 0, WAD_MAGIC_WAD2, 0, 0, 0},
        {"WAD2 refused", "WAD2" + le32(2) + le32(40), 0, WAD_MAGIC_WAD3, 0, 0, 0},
        {"nothing accepted", "WAD2" + le32(2) + le32(40), 0, 0, 0, 0, 0},
        {"a count no directory reader takes", "WAD2" + le32(0) + le32(0xFFFFFFFF), 0,
         WAD_MAGIC_WAD2, WAD_MAGIC_WAD2, 0, 0xFFFFFFFF},
        {"at a base", "junk" + ("WAD3" + le32(7) + le32(9)), 4, BOTH, WAD_MAGIC_WAD3, 7, 9},
        {"another magic", "WAD4" + le32(2) + le32(40), 0, BOTH, 0, 0, 0},
        {"cut short", "WAD3" + le32(2) + "\x28", 0, BOTH, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StreamPtr stream = stream_of(c.bytes);
        ASSERT_TRUE(stream);
        WadHeader header{99, 99, 99}; // overwritten on every path
        EXPECT_EQ(wad_read_header(stream.get(), c.base, c.accepted, &header), c.magic != 0);
        EXPECT_EQ(header.magic, c.magic);
        EXPECT_EQ(header.count, c.count);
        EXPECT_EQ(header.directory_offset, c.directory_offset);
    }
    WadHeader header{99, 99, 99};
    EXPECT_EQ(wad_read_header(nullptr, 0, BOTH, &header), 0);
    EXPECT_EQ(header.magic, 0u);
}

// A WAD3 archive has the directory of a WAD2 one; only the magic tells them
// apart, and the caller says which it takes.
TEST(WadReadDirectory, ReadsWad3OnlyWhenAsked)
{
    const unsigned    BOTH = WAD_MAGIC_WAD2 | WAD_MAGIC_WAD3;
    const std::string wad2 = build_wad({{"ONE", '@', "12345"}, {"TWO", 'C', "xy"}});
    const std::string wad3 = "WAD3" + wad2.substr(4);
    struct Case {
        const char *what;
        std::string bytes;
        unsigned    accepted;
        unsigned    magic; // 0: refused
    };
    const Case cases[] = {
        {"WAD2 among both", wad2, BOTH, WAD_MAGIC_WAD2},
        {"WAD3 among both", wad3, BOTH, WAD_MAGIC_WAD3},
        {"WAD3 alone", wad3, WAD_MAGIC_WAD3, WAD_MAGIC_WAD3},
        {"WAD3 where only WAD2 is taken", wad3, WAD_MAGIC_WAD2, 0},
        {"WAD2 where only WAD3 is taken", wad2, WAD_MAGIC_WAD3, 0},
        {"WAD3 with no entries", "WAD3" + le32(0) + le32(12), BOTH, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StreamPtr stream = stream_of(c.bytes);
        ASSERT_TRUE(stream);
        uint16_t          count = 77;
        unsigned          magic = 77;
        MemPtr<Wad2Entry> directory(
            wad_read_directory(stream.get(), 0, c.accepted, &count, &magic));
        EXPECT_EQ(magic, c.magic);
        if (c.magic == 0) {
            EXPECT_FALSE(directory);
            EXPECT_EQ(count, 0);
            continue;
        }
        ASSERT_TRUE(directory);
        ASSERT_EQ(count, 2);
        EXPECT_EQ(field_of(directory.get()[1]), field("TWO"));
        EXPECT_EQ(directory.get()[1].offset, 17u);
        EXPECT_EQ(directory.get()[1].type, 'C');
    }

    // The magic's place may be null; the older call takes WAD2 alone.
    StreamPtr stream = stream_of(wad3);
    uint16_t  count = 0;
    EXPECT_TRUE(MemPtr<Wad2Entry>(wad_read_directory(stream.get(), 0, BOTH, &count, nullptr)));
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(MemPtr<Wad2Entry>(wad2_read_directory(stream.get(), 0, &count)));
    EXPECT_EQ(count, 0);
}

TEST(Wad2EntryName, EndsAtTheZeroOrAfterSixteenBytes)
{
    struct Case {
        const char *what;
        std::string field; // zero-padded to 16
        std::string name;
    };
    const Case cases[] = {
        {"plain", "PALETTE", "PALETTE"},
        {"bytes after the zero", std::string("PIC\0JUNK", 8), "PIC"},
        {"16 bytes and no zero", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {"empty", "", ""},
        {"case and bytes above 127 kept", "a\xE4*b", "a\xE4*b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // On the heap, so that a read past the field shows under the address
        // sanitizer.
        const auto held = std::make_unique<Wad2Entry>(entry(0, 0, 0, '@', c.field));
        EXPECT_EQ(wad2_entry_name(*held), c.name);
    }
}

TEST(Wad2FindPalette, TheFirstLumpNamedPalette)
{
    struct Case {
        const char            *what;
        std::vector<Wad2Entry> directory;
        int                    found; // its index, or -1 for none
    };
    const std::string after_zero("PALETTE\0X", 9);
    const Case        cases[] = {
               {"alone", {entry(0, 0, 0, '@', "PALETTE")}, 0},
               {"after other entries",
                {entry(0, 0, 0, 'B', "PIC"), entry(0, 0, 0, '@', "TEXT"), entry(0, 0, 0, '@', "PALETTE")},
                2},
               {"letters folded", {entry(0, 0, 0, '@', "Palette")}, 0},
               {"the first of two", {entry(0, 0, 0, '@', "palette"), entry(0, 0, 0, '@', "PALETTE")}, 0},
               {"bytes after the zero", {entry(0, 0, 0, '@', after_zero)}, 0},
               {"another type is skipped",
                {entry(0, 0, 0, 'B', "PALETTE"), entry(0, 0, 0, '@', "PALETTE")},
                1},
               {"a longer name", {entry(0, 0, 0, '@', "PALETTE2")}, -1},
               {"a shorter name", {entry(0, 0, 0, '@', "PALETT")}, -1},
               {"no '@' entry of that name", {entry(0, 0, 0, 'B', "PALETTE")}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t   count = static_cast<uint16_t>(c.directory.size());
        const Wad2Entry *palette = wad2_find_palette(c.directory.data(), count);
        EXPECT_EQ(palette ? palette - c.directory.data() : -1, c.found);
    }
    // Entries beyond the count are not looked at.
    const Wad2Entry two[] = {entry(0, 0, 0, '@', "TEXT"), entry(0, 0, 0, '@', "PALETTE")};
    EXPECT_EQ(wad2_find_palette(two, 1), nullptr);
    EXPECT_EQ(wad2_find_palette(two, 0), nullptr);
}

TEST(Wad2EntryInside, EndsWithinTheArchive)
{
    struct Case {
        const char *what;
        uint32_t    offset, disk_size;
        uint64_t    length;
        bool        inside;
    };
    const Case cases[] = {
        {"well inside", 12, 5, 100, true},
        {"ends exactly at the end", 12, 88, 100, true},
        {"one byte past the end", 12, 89, 100, false},
        {"empty, at the end", 100, 0, 100, true},
        {"empty, one past the end", 101, 0, 100, false},
        // 2^32 - 1 + 2 wraps to 1 in 32 bits, which would be inside.
        {"offset and size past 2^32", 0xFFFFFFFF, 2, 100, false},
        {"past 2^32, in a file that long", 0xFFFFFFFF, 2, 0x100000001, true},
        {"largest of both", 0xFFFFFFFF, 0xFFFFFFFF, 0x1FFFFFFFE, true},
        {"one byte short of the largest", 0xFFFFFFFF, 0xFFFFFFFF, 0x1FFFFFFFD, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The stored size decides, not the unpacked one, which here never fits.
        const Wad2Entry e = entry(c.offset, c.disk_size, 0xFFFFFFFF, '@', "X");
        EXPECT_EQ(wad2_entry_inside(e, c.length), c.inside);
    }
}
