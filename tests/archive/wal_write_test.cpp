// The WAL writer's refusals, and Wal.txt written from a file and read back
// giving the same layout and kept bytes.
#include "archive/archive_testing.h"
#include "archive/wal_text.h"
#include "archive/wal_write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using archivetest::stream_of;
using testkit::build_wal;
using testkit::WalFixture;

struct Level {
    Picture     picture{};
    std::string pixels;
    Level(uint16_t width, uint16_t height) : pixels(size_t{width} * height, '\x07')
    {
        picture.width = width;
        picture.height = height;
        picture.pixels = reinterpret_cast<uint8_t *>(pixels.data());
    }
};

TEST(WalWrite, RefusesWhatCannotBeTheFile)
{
    WalLayout layout;
    layout.width = 16;
    layout.height = 8;
    wal_standard_layout(&layout);
    ASSERT_EQ(layout.length, 100u + 128 + 32 + 8 + 2);
    Level          l0(16, 8), l1(8, 4), l2(4, 2), l3(2, 1), wrong(8, 8);
    const Picture *all[4] = {&l0.picture, &l1.picture, &l2.picture, &l3.picture};

    struct Case {
        const char         *label;
        WalLayout           layout;
        std::vector<int>    given; // levels given; the others null
        std::vector<WalRun> kept;
        bool                wrong_level1;
        WalWriteCause       cause;
        uint64_t            offset;
    };
    WalLayout zero = layout;
    zero.width = 0;
    WalLayout huge = layout;
    huge.length = uint64_t{1} << 32;
    WalLayout cut = layout;
    cut.length = 100 + 128 + 10; // level 1 cut short
    WalLayout inside = layout;
    inside.offsets[0] = 60;
    const Case cases[] = {
        {"whole", layout, {0, 1, 2, 3}, {}, false, WalWriteCause::none, 0},
        {"a side of 0", zero, {0}, {}, false, WalWriteCause::bad_sides, 0},
        {"past 4 GiB", huge, {0, 1, 2, 3}, {}, false, WalWriteCause::too_large, 0},
        {"level 0 in the header", inside, {0}, {}, false, WalWriteCause::level0_cut, 0},
        {"a picture for a level cut short", cut, {0, 1}, {}, false, WalWriteCause::level_cut, 0},
        {"a level's sides", layout, {0, 1, 2, 3}, {}, true, WalWriteCause::level_sides, 0},
        {"a level not given and no bytes", layout, {0, 1, 3}, {}, false, WalWriteCause::hole, 260},
        {"its bytes given instead",
         layout,
         {0, 1, 3},
         {{260, std::string(8, 'k')}},
         false,
         WalWriteCause::none,
         0},
        {"bytes in the header",
         layout,
         {0, 1, 2, 3},
         {{99, "x"}},
         false,
         WalWriteCause::run_outside,
         99},
        {"bytes past the length",
         layout,
         {0, 1, 2, 3},
         {{270, "xx"}},
         false,
         WalWriteCause::run_outside,
         270},
        {"cut short, its bytes kept",
         cut,
         {0},
         {{228, std::string(10, 'c')}},
         false,
         WalWriteCause::none,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const Picture *levels[4] = {};
        for (int level : c.given)
            levels[level] = all[level];
        if (c.wrong_level1)
            levels[1] = &wrong.picture;
        std::string           bytes;
        const WalWriteProblem problem = wal_build(c.layout, levels, c.kept, &bytes);
        EXPECT_EQ(problem.cause, c.cause);
        EXPECT_EQ(problem.offset, c.offset);
        EXPECT_EQ(bytes.size(), c.cause == WalWriteCause::none ? c.layout.length : 0);
    }
}

// A file with bytes between its levels and a level cut short: described, read back and built again, the same bytes; a next frame
// named "-" and a name with a byte after its zero go as their fields' bytes.
TEST(WalWrite, DescriptionGivesTheFileAgain)
{
    WalFixture fixture;
    fixture.name = "e1u1/x";
    fixture.next = "-";
    fixture.width = 16;
    fixture.height = 16;
    std::string wal = build_wal(fixture);
    wal[10] = 'z';                    // after the name's zero
    wal.insert(100 + 256, "between"); // level 1 moves on by 7
    wal.resize(wal.size() - 3);       // level 3 cut short
    for (int level = 1; level < 4; ++level) {
        const size_t   at = testkit::WAL_OFFSETS_AT + 4 * level;
        const uint32_t offset = static_cast<uint8_t>(wal[at]) | static_cast<uint8_t>(wal[at + 1])
                                                                    << 8;
        wal.replace(at, 4, testkit::le32(offset + 7));
    }
    auto      stream = stream_of(wal);
    WalHeader header;
    wal_parse_header(reinterpret_cast<const uint8_t *>(wal.data()), &header);
    std::string text;
    ASSERT_TRUE(wal_describe(stream.get(), 0, wal.size(), header, {"a.png", "b.png", "c.png"}, true,
                             &text));
    EXPECT_NE(text.find("name_bytes "), std::string::npos) << text;
    EXPECT_NE(text.find("next_bytes 2d00"), std::string::npos) << text;
    EXPECT_NE(text.find("bytes 356 " + std::string("6265747765656e") + "\n"), std::string::npos)
        << text;

    WalDescription description;
    WalTextProblem problem;
    ASSERT_TRUE(wal_read_description(text, &description, &problem)) << problem.what;
    EXPECT_EQ(description.files[2], "c.png");
    EXPECT_TRUE(description.files[3].empty());
    // The levels' pixels as the file holds them.
    std::vector<Level> pictures;
    const Picture     *levels[4] = {};
    pictures.reserve(3);
    for (int level = 0; level < 3; ++level) {
        pictures.emplace_back(static_cast<uint16_t>(16 >> level),
                              static_cast<uint16_t>(16 >> level));
        pictures.back().pixels = wal.substr(header.offsets[level], pictures.back().pixels.size());
        pictures.back().picture.pixels = reinterpret_cast<uint8_t *>(pictures.back().pixels.data());
        levels[level] = &pictures.back().picture;
    }
    std::string built;
    ASSERT_EQ(wal_build(description.layout, levels, description.kept, &built).cause,
              WalWriteCause::none);
    EXPECT_EQ(built, wal);
}

} // namespace
