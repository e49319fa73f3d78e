// The writer's two kinds of archive: WAD3 differs from WAD2 in its first four
// bytes only, and any other kind is refused before a byte is written.
#include "wad2_testing.h"

#include "support/version.h"

using namespace wad2test;
using testkit::le32;
using testkit::wad_entry;

namespace {

// Begins an archive of the given kind, adds one 3-byte entry, finishes.
// Returns the bytes written, or "" when a step failed.
std::string one_entry_archive(unsigned magic)
{
    StreamPtr   stream(testkit::temp_stream());
    OwnedWriter writer;
    if (wad2_writer_begin(stream.get(), &writer, magic) != 1 ||
        wad2_writer_add(stream.get(), &writer, "brick", 3, 'C', true) != 1 ||
        std::fwrite("abc", 1, 3, stream.get()) != 3 ||
        wad2_writer_finish(stream.get(), &writer) == 0)
        return std::string();
    return contents_of(stream.get());
}

TEST(WriterMagic, Wad3DiffersFromWad2InItsMagicOnly)
{
    const std::string creator = "\r\nHOX " HOX_VERSION "\r\n";
    const uint32_t    data = static_cast<uint32_t>(12 + creator.size());
    const std::string tail = creator + "abc" + wad_entry(data, 3, 3, 'C', "brick");
    EXPECT_EQ(one_entry_archive(WAD_MAGIC_WAD2), "WAD2" + le32(1) + le32(data + 3) + tail);
    EXPECT_EQ(one_entry_archive(WAD_MAGIC_WAD3), "WAD3" + le32(1) + le32(data + 3) + tail);

    // The reader takes the result for what it is.
    StreamPtr         stream(stream_of(one_entry_archive(WAD_MAGIC_WAD3)));
    uint16_t          count = 0;
    unsigned          magic = 0;
    MemPtr<Wad2Entry> directory(
        wad_read_directory(stream.get(), 0, WAD_MAGIC_WAD2 | WAD_MAGIC_WAD3, &count, &magic));
    ASSERT_TRUE(directory);
    EXPECT_EQ(magic, WAD_MAGIC_WAD3);
    EXPECT_EQ(count, 1);
}

TEST(WriterMagic, OtherKindsAreRefusedBeforeAnyByte)
{
    for (const unsigned magic : {0u, WAD_MAGIC_WAD2 | WAD_MAGIC_WAD3, 4u}) {
        SCOPED_TRACE(magic);
        StreamPtr   stream(testkit::temp_stream());
        OwnedWriter writer;
        EXPECT_EQ(wad2_writer_begin(stream.get(), &writer, magic), 0);
        EXPECT_EQ(contents_of(stream.get()), "");
        // Nothing was begun, so nothing can be added.
        EXPECT_EQ(wad2_writer_add(stream.get(), &writer, "a", 1, '@'), 0);
    }
}

} // namespace
