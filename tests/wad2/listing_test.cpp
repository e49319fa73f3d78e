// The directory table and its totals, compared as whole text.
#include "wad2_testing.h"

#include <algorithm>
#include <vector>

using namespace wad2test;

namespace {

const char HEADER_LINES[] = "num    offset     size    size   type cmpr  entry name\n"
                            "       (hex)      (dec)   (dec)\n";

std::string listing(const Wad2Entry *directory, uint16_t count)
{
    StreamPtr stream(testkit::temp_stream());
    if (!stream)
        return "(no temporary file)";
    wad2_list_directory(stream.get(), directory, count);
    return contents_of(stream.get());
}

} // namespace

// Sizes of 2^31 and more are negative in their columns; the totals are
// unsigned and wrap at 2^32.
TEST(Wad2ListDirectory, PrintsTableAndTotals)
{
    struct Case {
        const char            *what;
        std::vector<Wad2Entry> directory;
        std::string            text; // after the two header lines
    };
    const Case cases[] = {
        {"three entries: a full name, compression, bytes after a zero",
         {
             entry(12, 768, 768, '@', "PALETTE"),
             entry(0xABCDEF, 1000000, 64, 'B', "ABCDEFGHIJKLMNOP", 255),
             entry(0x780, 0, 3, 'E', std::string("AB\0CD", 5), 2),
         },
         "  0  0x0000000c     768     768   @    0    PALETTE\n"
         "  1  0x00abcdef  1000000      64   B    255    ABCDEFGHIJKLMNOP\n"
         "  2  0x00000780       0       3   E    2    AB\n"
         "\n"
         "Total size for   3 entries:  1000768 bytes.\n"
         "Size of the WAD2 directory:       96 bytes.\n"
         "Total (header + data + dir): 1000876 bytes.\n"},
        {"one palette entry",
         {entry(12, 768, 768, '@', "PALETTE")},
         "  0  0x0000000c     768     768   @    0    PALETTE\n"
         "\n"
         "Total size for   1 entries:      768 bytes.\n"
         "Size of the WAD2 directory:       32 bytes.\n"
         "Total (header + data + dir):     812 bytes.\n"},
        {"sizes of 2^31 and more, totals wrapping",
         {
             entry(0xFFFFFFFF, 0x80000000, 0xFFFFFFFF, '@', "A"),
             entry(0x80000000, 0x80000010, 0x7FFFFFFF, '@', "B"),
         },
         "  0  0xffffffff  -2147483648      -1   @    0    A\n"
         "  1  0x80000000  -2147483632  2147483647   @    0    B\n"
         "\n"
         "Total size for   2 entries:       16 bytes.\n"
         "Size of the WAD2 directory:       64 bytes.\n"
         "Total (header + data + dir):      92 bytes.\n"},
        {"one entry just under 4 GiB, the grand total wrapping",
         {entry(12, 0xFFFFFFF0, 0xFFFFFFF0, '@', "BIG")},
         "  0  0x0000000c     -16     -16   @    0    BIG\n"
         "\n"
         "Total size for   1 entries:  4294967280 bytes.\n"
         "Size of the WAD2 directory:       32 bytes.\n"
         "Total (header + data + dir):      28 bytes.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listing(c.directory.data(), static_cast<uint16_t>(c.directory.size())),
                  HEADER_LINES + c.text);
    }
}

// Index columns widen past three digits, and the counter reaches the last
// index of the largest directory without wrapping back to 0. Every entry not
// named is 'X', one byte at 12.
TEST(Wad2ListDirectory, LongDirectoriesEnd)
{
    struct Case {
        const char            *what;
        uint16_t               count;
        std::vector<Wad2Entry> last; // the directory's last entries
        std::string            tail; // the text's last lines
    };
    const Case cases[] = {
        {"1001 entries",
         1001,
         {entry(0x3F1, 2, 2, 'B', "NINE"), entry(0x3F3, 3, 3, 'E', "THOUSAND")},
         "998  0x0000000c       1       1   @    0    X\n"
         "999  0x000003f1       2       2   B    0    NINE\n"
         "1000  0x000003f3       3       3   E    0    THOUSAND\n"
         "\n"
         "Total size for 1001 entries:     1004 bytes.\n"
         "Size of the WAD2 directory:    32032 bytes.\n"
         "Total (header + data + dir):   33048 bytes.\n"},
        {"65535 entries",
         65535,
         {entry(0x10, 0, 0, 'B', "LAST")},
         "65533  0x0000000c       1       1   @    0    X\n"
         "65534  0x00000010       0       0   B    0    LAST\n"
         "\n"
         "Total size for 65535 entries:    65534 bytes.\n"
         "Size of the WAD2 directory:  2097120 bytes.\n"
         "Total (header + data + dir): 2162666 bytes.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Wad2Entry> directory(c.count, entry(12, 1, 1, '@', "X"));
        std::copy(c.last.begin(), c.last.end(), directory.end() - c.last.size());
        const std::string text = listing(directory.data(), c.count);
        ASSERT_GE(text.size(), c.tail.size());
        EXPECT_EQ(text.substr(0, sizeof HEADER_LINES - 1), HEADER_LINES);
        EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail);
    }
}

TEST(Wad2ListDirectory, PrintsNothingWithoutStreamDirectoryOrEntries)
{
    const Wad2Entry directory[] = {entry(12, 768, 768, '@', "PALETTE")};
    EXPECT_EQ(listing(nullptr, 1), "");
    EXPECT_EQ(listing(directory, 0), "");
    wad2_list_directory(nullptr, directory, 1); // must not touch a stream
}
