// Palette and picture lumps: reading from hostile and cut-short data, writing,
// and the round trip through real archives.
#include "picture_fixtures.h"

#include "support/platform.h"

#include <unistd.h>

using namespace pictest;
using testkit::le32;
using testkit::TempDir;

namespace {

// Writes the two sides as 32-bit little-endian values with the pixel bytes behind them. The sides
// are not compared with the length of pixels, so a test can claim a picture larger or smaller than
// its data.
std::string sized_lump(uint32_t width, uint32_t height, const std::string &pixels)
{
    return le32(width) + le32(height) + pixels;
}

// Byte i is i * 13 + 5 cut to 8 bits: 5, 18, 31 and so on. As 13 is odd, the values repeat only
// after 256 bytes, so a shifted read shows.
std::string some_bytes(size_t count)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(i * 13 + 5);
    return bytes;
}

} // namespace

// A fresh picture has no pixel buffer yet, so pic_free has to accept one whose pixels are still
// null.
TEST(PictureLump, NewPictureIsEmptyAndFreesAlone)
{
    Picture *picture = pic_new();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width, 0);
    EXPECT_EQ(picture->height, 0);
    EXPECT_EQ(picture->pixels, nullptr);
    pic_free(picture);
}

TEST(PictureLump, NullStreamGivesNothing)
{
    PicturePtr        picture = make_picture(2, 2);
    const std::string palette = test_palette();
    EXPECT_EQ(pal_read(nullptr, 0), nullptr);
    EXPECT_EQ(pic_read_sized(nullptr, 0), nullptr);
    EXPECT_EQ(pic_read_raw(nullptr, 0, 2, 2), nullptr);
    EXPECT_EQ(pal_write(nullptr, as_palette(palette)), 0u);
    EXPECT_EQ(pic_write_sized(nullptr, picture.get()), 0u);
    EXPECT_EQ(pic_write_raw(nullptr, picture.get()), 0u);
}

// A pipe cannot seek. Data is waiting in it, so a reader that went on after
// the failed seek would find something to read.
TEST(PictureLump, FailedSeekGivesNull)
{
    struct Case {
        const char                      *what;
        std::function<bool(std::FILE *)> read_gives_null;
    };
    const Case cases[] = {
        {"palette", [](std::FILE *s) { return pal_read(s, 0) == nullptr; }},
        {"sized", [](std::FILE *s) { return pic_read_sized(s, 0) == nullptr; }},
        {"raw", [](std::FILE *s) { return pic_read_raw(s, 0, 2, 2) == nullptr; }},
    };
    // Serves the three readers from position 0: 8 bytes of sides, 4 pixels and 768 more bytes make
    // 780, enough for a palette, a 2 x 2 sized lump or 4 raw pixels.
    const std::string data = sized_lump(2, 2, "abcd") + std::string(PAL_SIZE, 'x');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int ends[2];
        ASSERT_TRUE(testkit::make_pipe(ends));
        ASSERT_EQ(write(ends[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
        // With the writing end closed, a reader that did go on would meet the end of the data
        // instead of waiting for more.
        close(ends[1]);
        StreamPtr stream(fdopen(ends[0], "rb"));
        ASSERT_TRUE(stream);
        EXPECT_TRUE(c.read_gives_null(stream.get()));
    }
}

TEST(PictureLump, PaletteTakesExactly768BytesAtItsOffset)
{
    TempDir           dir;
    const std::string palette = test_palette();
    testkit::write_file(dir / "long.lmp", "prefix" + palette + "trailing bytes");
    StreamPtr       stream = open_file(dir / "long.lmp", "rb");
    MemPtr<Palette> read(pal_read(stream.get(), 6));
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(read.get()), PAL_SIZE), palette);
    // The stream stands just behind the palette.
    EXPECT_EQ(std::fgetc(stream.get()), 't');
}

TEST(PictureLump, PaletteCutShortAtEveryLengthGivesNull)
{
    TempDir           dir;
    const std::string palette = test_palette();
    // Lengths 0 to 767, each behind 3 bytes that are not part of the palette. At 767 the file is
    // 770 bytes long, so a check that forgot the offset would count enough bytes and accept it.
    for (uint32_t length = 0; length < PAL_SIZE; ++length) {
        SCOPED_TRACE(length);
        testkit::write_file(dir / "short.lmp", "pre" + palette.substr(0, length));
        StreamPtr stream = open_file(dir / "short.lmp", "rb");
        EXPECT_EQ(pal_read(stream.get(), 3), nullptr);
    }
}

// Each side has to lie in 1 to 65535, because Picture keeps its sides in 16 bits while the lump
// stores 32. The rows try both ends of that range and values beyond it.
TEST(PictureLump, SizedLumpSides)
{
    struct Case {
        const char *what;
        uint32_t    width, height;
        bool        accepted;
    };
    const Case cases[] = {
        {"smallest", 1, 1, true},
        {"widest", 65535, 1, true},
        {"tallest", 1, 65535, true},
        {"width 0", 0, 1, false},
        {"height 0", 1, 0, false},
        {"width 65536", 65536, 1, false},
        {"height 65536", 1, 65536, false},
        // 65537 and 0x10002 keep a small low half: a reader that only
        // truncated to 16 bits would accept them.
        {"width 65537", 65537, 1, false},
        {"height 0x10002", 1, 0x10002, false},
        {"width 0x80000001", 0x80000001u, 1, false},
        {"width 0xFFFFFFFF", 0xFFFFFFFFu, 1, false},
        {"height 0xFFFFFFFF", 1, 0xFFFFFFFFu, false},
        {"both too big", 0xFFFFFFFFu, 0xFFFFFFFFu, false},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Enough pixel bytes for any accepted size, so only the sides decide.
        const std::string pixels = some_bytes(65535 + 4);
        testkit::write_file(dir / "pic.lmp", "xx" + sized_lump(c.width, c.height, pixels));
        StreamPtr  stream = open_file(dir / "pic.lmp", "rb");
        PicturePtr picture(pic_read_sized(stream.get(), 2));
        if (!c.accepted) {
            EXPECT_EQ(picture, nullptr);
            continue;
        }
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
        // The widest lump takes 65535 of the 65539 pixel bytes and the smallest just 1: bytes left
        // over must neither fail the read nor get into the picture.
        EXPECT_EQ(pixels_of(*picture), pixels.substr(0, c.width * c.height));
    }
}

// Every prefix of a good lump fails cleanly; the sanitizer build checks that
// each failure released what it took.
TEST(PictureLump, CutShortAtEveryLengthGivesNull)
{
    TempDir           dir;
    const std::string pixels = some_bytes(3 * 2);
    struct Case {
        const char                                     *what;
        std::string                                     lump;
        std::function<Picture *(std::FILE *, uint32_t)> read;
    };
    // The sized lump is 14 bytes, 8 of sides and 6 of pixels, so its cuts fall in the header as
    // well as in the pixels. The raw one is 6 bytes of pixels, with its sides given as arguments.
    const Case cases[] = {
        {"sized", sized_lump(3, 2, pixels),
         [](std::FILE *s, uint32_t offset) { return pic_read_sized(s, offset); }},
        {"raw", pixels,
         [](std::FILE *s, uint32_t offset) { return pic_read_raw(s, offset, 3, 2); }},
    };
    for (const Case &c : cases) {
        for (size_t length = 0; length <= c.lump.size(); ++length) {
            SCOPED_TRACE(std::string(c.what) + " cut to " + std::to_string(length));
            testkit::write_file(dir / "pic.lmp", "1234567" + c.lump.substr(0, length));
            StreamPtr  stream = open_file(dir / "pic.lmp", "rb");
            PicturePtr picture(c.read(stream.get(), 7));
            if (length < c.lump.size()) {
                EXPECT_EQ(picture, nullptr);
                continue;
            }
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->width, 3);
            EXPECT_EQ(picture->height, 2);
            EXPECT_EQ(pixels_of(*picture), pixels);
        }
    }
}

// A header of a few bytes may claim 4 GiB of pixels. The claim is checked
// against the file before memory is taken, so the read fails as a short lump
// does instead of ending the process for want of memory. The sanitizers
// reserve far more address space than the limit allows, so the check needs
// the plain build.
#if defined(__SANITIZE_ADDRESS__)
#    define PICTEST_ASAN 1
#elif defined(__has_feature)
#    if __has_feature(address_sanitizer)
// GCC announces the sanitizer with a macro of its own, Clang through __has_feature. The inner #if
// stays separate because a preprocessor without __has_feature could not parse the call, even
// behind a defined() test on the same line.
#        define PICTEST_ASAN 1
#    endif
#endif

TEST(PictureLump, HugeClaimInSmallFileTakesNoMemory)
{
#ifdef PICTEST_ASAN
    GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
#elif defined(_WIN32)
    GTEST_SKIP() << "no address-space limit here";
#else
    TempDir dir;
    // 65535 x 65535 is 4294836225 pixels, which still fits in 32 bits, so the sides pass the range
    // check and the 100 bytes actually present have to decide. The raw file has no header; its
    // claim comes in the arguments.
    testkit::write_file(dir / "huge.lmp", sized_lump(65535, 65535, some_bytes(100)));
    testkit::write_file(dir / "huge.bit", some_bytes(100));
    // The limit covers the whole process, so it is set in a child and leaves the tests that follow
    // unaffected.
    const testkit::Outcome outcome = testkit::run_in_child([&] {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = rlim_t{1} << 30; // 1 GiB, a quarter of the claim
        setrlimit(RLIMIT_AS, &limit);
        std::FILE *sized = std::fopen((dir / "huge.lmp").c_str(), "rb");
        std::FILE *raw = std::fopen((dir / "huge.bit").c_str(), "rb");
        Picture   *a = pic_read_sized(sized, 0);
        Picture   *b = pic_read_raw(raw, 0, 65535, 65535);
        std::printf("%s %s", a ? "picture" : "null", b ? "picture" : "null");
    });
    // The text is printed after both reads, so a child that ended during either of them shows here
    // as a bad status or missing output.
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_EQ(outcome.out, "null null");
#endif
}

// Positions past 2 GiB (and past 4 GiB minus a little) are reachable: a lump
// near the top of a sparse file reads back.
TEST(PictureLump, ReadsAtOffsetsPast2GiB)
{
    TempDir            dir;
    const std::string  path = dir / "sparse.wad";
    const std::string  palette = test_palette();
    const std::string  lump = sized_lump(2, 3, "ABCDEF");
    // 0x90000000 is 2415919104, above the 2147483647 that a signed 32-bit offset can hold.
    // 0xFFFFF000 lies 4096 bytes below 4 GiB, so the 14-byte lump and the position 8 bytes into it
    // still fit in a uint32_t.
    constexpr uint32_t PAL_AT = 0x90000000u;
    constexpr uint32_t PIC_AT = 0xFFFFF000u;
    {
        StreamPtr out = open_file(path, "wb");
        // Seeking past the end leaves holes, so few bytes are stored where the file system
        // supports that. The flush belongs to the condition because buffered writes may not fail
        // before it.
        if (platform_seek(out.get(), PAL_AT, SEEK_SET) != 0 ||
            std::fwrite(palette.data(), 1, palette.size(), out.get()) != palette.size() ||
            platform_seek(out.get(), PIC_AT, SEEK_SET) != 0 ||
            std::fwrite(lump.data(), 1, lump.size(), out.get()) != lump.size() ||
            std::fflush(out.get()) != 0)
            GTEST_SKIP() << "no sparse file of 4 GiB here";
    }
    StreamPtr       stream = open_file(path, "rb");
    MemPtr<Palette> read(pal_read(stream.get(), PAL_AT));
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(read.get()), PAL_SIZE), palette);
    PicturePtr picture(pic_read_sized(stream.get(), PIC_AT));
    ASSERT_TRUE(picture);
    EXPECT_EQ(pixels_of(*picture), "ABCDEF");
    // Skipping the 8 bytes of sides lands on the first pixel, which also moves the stream back
    // from where the last read ended.
    PicturePtr raw(pic_read_raw(stream.get(), PIC_AT + 8, 3, 2));
    ASSERT_TRUE(raw);
    EXPECT_EQ(pixels_of(*raw), "ABCDEF");
}

// The writers take no offset: each writes at the stream's position and returns its byte count. The
// file is compared with bytes assembled here before the readers are tried, so an error shared by a
// writer and its reader cannot cancel out.
TEST(PictureLump, WritersRoundTrip)
{
    TempDir           dir;
    const std::string path = dir / "lumps.wad";
    PicturePtr        screen = make_picture(320, 200);
    PicturePtr        chars = make_picture(128, 128);
    const std::string palette = test_palette();
    {
        StreamPtr out = open_file(path, "wb");
        ASSERT_EQ(std::fwrite("HEAD", 1, 4, out.get()), 4u);
        EXPECT_EQ(pic_write_sized(out.get(), screen.get()), 64008u);
        EXPECT_EQ(pic_write_raw(out.get(), chars.get()), 16384u);
        EXPECT_EQ(pal_write(out.get(), as_palette(palette)), PAL_SIZE);
        // Closing by hand brings the last buffered bytes to the file and lets a failure show;
        // release keeps StreamPtr from closing the stream again.
        ASSERT_EQ(std::fclose(out.release()), 0);
    }
    const std::string bytes = testkit::read_file(path);
    EXPECT_EQ(bytes,
              "HEAD" + sized_lump(320, 200, pixels_of(*screen)) + pixels_of(*chars) + palette);

    StreamPtr  in = open_file(path, "rb");
    PicturePtr sized(pic_read_sized(in.get(), 4));
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->width, 320);
    EXPECT_EQ(sized->height, 200);
    EXPECT_EQ(pixels_of(*sized), pixels_of(*screen));
    PicturePtr raw(pic_read_raw(in.get(), 4 + 64008, 128, 128));
    ASSERT_TRUE(raw);
    EXPECT_EQ(pixels_of(*raw), pixels_of(*chars));
    MemPtr<Palette> pal(pal_read(in.get(), 4 + 64008 + 16384));
    ASSERT_TRUE(pal);
    EXPECT_EQ(std::memcmp(pal.get(), palette.data(), PAL_SIZE), 0);
}

TEST(PictureLump, WritersRefuseEmptyPicturesAndReportFailedWrites)
{
    TempDir dir;
    struct Case {
        const char *what;
        uint16_t    width, height;
    };
    const Case empty[] = {{"no width", 0, 4}, {"no height", 4, 0}, {"neither", 0, 0}};
    for (const Case &c : empty) {
        SCOPED_TRACE(c.what);
        // The pixels are null, so the writers have to turn the picture down by its sides before
        // they touch the buffer.
        Picture   picture{c.width, c.height, nullptr};
        StreamPtr out = open_file(dir / "empty.lmp", "wb");
        EXPECT_EQ(pic_write_sized(out.get(), &picture), 0u);
        EXPECT_EQ(pic_write_raw(out.get(), &picture), 0u);
        ASSERT_EQ(std::fclose(out.release()), 0);
        EXPECT_EQ(testkit::read_file(dir / "empty.lmp"), "");
    }

    // A stream open for reading takes no bytes.
    testkit::write_file(dir / "ro.lmp", "");
    StreamPtr         ro = open_file(dir / "ro.lmp", "rb");
    PicturePtr        picture = make_picture(3, 3);
    const std::string palette = test_palette();
    EXPECT_EQ(pic_write_sized(ro.get(), picture.get()), 0u);
    EXPECT_EQ(pic_write_raw(ro.get(), picture.get()), 0u);
    EXPECT_EQ(pal_write(ro.get(), as_palette(palette)), 0u);
}

// A failed write stops the call at once; the pieces before it stay.
TEST(PictureLump, SizedWriteFailingPartWayKeepsWhatWasWritten)
{
    if (!testkit::CAN_LIMIT_FILE_SIZE)
        GTEST_SKIP() << "no file size limit here";
    TempDir           dir;
    const std::string path = dir / "cut.lmp";
    PicturePtr        picture = make_picture(40, 30);
    const std::string expected = sized_lump(40, 30, pixels_of(*picture));
    // The file would be 8 + 1200 = 1208 bytes. The limits stop it before anything, inside the
    // width, right after it, inside the height, right after the header, among the pixels and one
    // byte before the end.
    for (long long limit : {0LL, 3LL, 4LL, 7LL, 8LL, 500LL, 1207LL}) {
        SCOPED_TRACE(limit);
        // The result comes back as text from the child. It is 0 even when 1207 bytes got through,
        // so a caller cannot learn from it how much reached the file.
        EXPECT_EQ(write_with_limit(path, limit, true,
                                   [&](std::FILE *s) { return pic_write_sized(s, picture.get()); }),
                  "0");
        EXPECT_EQ(testkit::read_file(path), expected.substr(0, static_cast<size_t>(limit)));
    }
}

// Every sized picture of a real archive reads, and writes back as the very
// bytes it came from.
TEST(PictureLump, CorpusPicturesRoundTrip)
{
    const std::string path = testkit::corpus_dir() + "/gfx.wad";
    if (!testkit::exists(path))
        GTEST_SKIP() << "no corpus archive " << path;
    const std::string                wad = testkit::read_file(path);
    const std::vector<CorpusPicture> pictures = corpus_pictures(wad);
    // Without this, an archive with no picture entries would pass with the loop never run.
    EXPECT_FALSE(pictures.empty());

    TempDir   dir;
    StreamPtr archive = open_file(path, "rb");
    for (const CorpusPicture &entry : pictures) {
        SCOPED_TRACE(entry.name);
        PicturePtr picture(pic_read_sized(archive.get(), entry.offset));
        ASSERT_TRUE(picture);
        const uint32_t lump_size = 8 + uint32_t{picture->width} * picture->height;
        // The entry may be longer than its sides and pixels need. The rest is not part of what
        // pic_read_sized returns, so the comparison below stops at lump_size.
        ASSERT_LE(lump_size, entry.size);

        StreamPtr out = open_file(dir / "copy.lmp", "wb");
        EXPECT_EQ(pic_write_sized(out.get(), picture.get()), lump_size);
        ASSERT_EQ(std::fclose(out.release()), 0);
        EXPECT_EQ(testkit::read_file(dir / "copy.lmp"), wad.substr(entry.offset, lump_size));
    }
}
