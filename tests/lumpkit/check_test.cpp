// lumpkit check: one line per finding on standard output, then the verdict;
// errors give status 1, warnings only with --strict; nothing is written.
#include "lumpkit/lumpkit_fixtures.h"

#include <gtest/gtest.h>

using kit::le32;
using testkit::TempDir;
using testkit::wad_entry;
using toolkit::palette_bytes;
using toolkit::pixel_bytes;
using toolkit::sized_lump;

namespace {

// Lumps laid out after a directory that comes first, so the last one ends
// exactly where the file does.
std::string directory_first_wad(const std::vector<testkit::Lump> &lumps, const char *magic = "WAD2")
{
    std::vector<std::string> entries;
    std::string              data;
    // Each entry gets the running offset before its own size is added, so lumps lie end to end
    // with no gap or overlap. For the two console lumps below, data starts at 12 + 2 * 32 = 76:
    // CONCHARS takes 16384 bytes from 76, CONBACK starts at 16460 and its 64000 bytes end at
    // 80460, the size of the file.
    uint32_t                 offset = kit::data_start(lumps.size());
    for (const testkit::Lump &lump : lumps) {
        const uint32_t size = static_cast<uint32_t>(lump.data.size());
        // Disk size and size are the same value here; unequal ones would bring a warning into the
        // cases that expect "ok".
        entries.push_back(wad_entry(offset, size, size, lump.type, lump.name));
        data += lump.data;
        offset += size;
    }
    return kit::directory_first(entries, data, magic);
}

// Pixels with no width and height in front, 128 * 128 = 16384 bytes. The check accepts exactly
// this length under the name CONCHARS; with one byte more, a 'D' entry is read as a texture, and
// the pixel values found where its sides should be give "width or height is above 65535".
std::string bare_font()
{
    return pixel_bytes(128, 128, 100);
}

// One archive and what check must say of it. The two statuses are 0 and 0 for a sound archive, 1
// and 1 when there is an error, 0 and 1 when there are only warnings.
struct Case {
    const char *what;
    std::string archive;
    std::string findings; // standard output, each line after "x.wad: "
    int         status, strict_status;
};

// Checks every archive twice, plain and with --strict, in a folder of its own. Both runs must
// print the same text, since --strict may change the status alone.
void run_cases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testkit::write_file(dir / "x.wad", c.archive);
        std::string out;
        // Puts the archive's name before each line of the findings. Every line, the last one too,
        // must end in a newline: without it find returns npos, end + 1 wraps to 0 and the loop
        // starts again from the first line without end.
        for (size_t at = 0; at < c.findings.size();) {
            const size_t end = c.findings.find('\n', at);
            out += "x.wad: " + c.findings.substr(at, end + 1 - at);
            at = end + 1;
        }
        const kit::ToolRun plain = kit::run(dir, {"check", "x.wad"});
        toolkit::expect_run(plain, c.status, out);
        // The folder still holds the archive and nothing else, so the run left no file behind.
        EXPECT_EQ(plain.files, std::vector<std::string>{"x.wad"});
        toolkit::expect_run(kit::run(dir, {"check", "--strict", "x.wad"}), c.strict_status, out);
    }
}

TEST(LumpkitCheck, SoundArchivesAreOk)
{
    const std::string palette = palette_bytes(3);
    // A lump that ends exactly at the end of the file must pass, which a bounds test that is off
    // by one would refuse. The entry of type 'Q' shows that a type without a layout of its own
    // brings no finding.
    run_cases({
        {"every kind of WAD2 entry, the last ending at the end of the file",
         directory_first_wad({{"PALETTE", '@', palette},
                              {"pic", 'B', sized_lump(3, 2, pixel_bytes(3, 2))},
                              {"CONCHARS", 'D', bare_font()},
                              {"*water", 'D', kit::miptex("*water", 16, 8)},
                              {"other", 'Q', "qqq"},
                              {"wall", 'D', kit::miptex("wall", 8, 24)}}),
         "ok\n", 0, 0},
        {"the console's font and background",
         directory_first_wad(
             {{"CONCHARS", 'E', bare_font()}, {"CONBACK", 'E', pixel_bytes(320, 200)}}),
         "ok\n", 0, 0},
        {"WAD3 pictures, textures and a font",
         directory_first_wad({{"pic", 'B', kit::wad3_picture(2, 3, pixel_bytes(2, 3), palette)},
                              {"{fence", 'C', kit::miptex("{fence", 8, 8, 1, palette)},
                              {"font", 'F', std::string(300, 'f')}},
                             "WAD3"),
         "ok\n", 0, 0},
    });
}

TEST(LumpkitCheck, EachErrorIsFound)
{
    const std::string palette = palette_bytes();
    // An 8 x 8 texture has levels of 64, 16, 4 and 1 pixels. Dropping the last byte below
    // therefore takes away the one pixel of level 3 and leaves levels 0 to 2 whole.
    const std::string texture = kit::miptex("cut", 8, 8);
    std::string       zero_wide = kit::miptex("flat", 8, 8);
    // The width is the 32-bit field right after the 16-byte name.
    zero_wide.replace(16, 4, le32(0));
    std::string short_palette = kit::miptex("pal", 8, 8, 0, palette);
    // The palette's colour count follows the 40-byte header and the four levels, at 40 + 64 + 16 +
    // 4 + 1 = 125. It becomes 255 while the colours stay in place, so only the count is wrong.
    short_palette.replace(40 + 64 + 16 + 4 + 1, 2, kit::le16(255));
    // A bad header or directory ends the check with that one finding, while bad entries are all
    // listed. The directory case needs 12 + 2 * 32 = 76 bytes of a 72-byte file. "past" ends at 77
    // + 4 = 81 in a file of 80, where "fits" ends at 80 and passes. "wraps" ends at 0xFFFFFFF0 +
    // 0x20, which in 32 bits would come out as 16, inside the 45-byte file, and go unnoticed.
    run_cases({
        {"an empty file", "", "header is cut short (file 0 bytes)\n1 error, 0 warnings\n", 1, 1},
        {"two bytes", "WA", "header is cut short (file 2 bytes)\n1 error, 0 warnings\n", 1, 1},
        {"a header cut short", std::string("WAD2\x01\x00", 6),
         "header is cut short (file 6 bytes)\n1 error, 0 warnings\n", 1, 1},
        {"another magic", "WADX" + le32(12) + le32(0),
         "not a WAD2 or WAD3 archive\n1 error, 0 warnings\n", 1, 1},
        {"the directory outside the file", "WAD2" + le32(2) + le32(12) + std::string(60, '\0'),
         "directory lies outside the file (offset 12, 2 entries, file 72 bytes)\n1 error, 0 "
         "warnings\n",
         1, 1},
        {"entry data outside the file, one byte past its end",
         kit::directory_first({wad_entry(kit::data_start(2), 4, 4, '@', "fits"),
                               wad_entry(kit::data_start(2) + 1, 4, 4, '@', "past")},
                              "abcd"),
         "entry 1 (past): data lies outside the file (offset 77, 4 bytes, file 80 bytes)\n"
         "1 error, 0 warnings\n",
         1, 1},
        {"data past 4 GiB in 64-bit arithmetic",
         kit::directory_first({wad_entry(0xFFFFFFF0u, 0x20, 0x20, '@', "wraps")}, "x"),
         "entry 0 (wraps): data lies outside the file (offset 4294967280, 32 bytes, file 45 "
         "bytes)\n1 error, 0 warnings\n",
         1, 1},
        {"pictures and textures that cannot be read",
         directory_first_wad({{"big", 'B', sized_lump(4, 4, "abc")},
                              {"stub", 'B', "abcde"},
                              {"flat", 'D', zero_wide},
                              {"cut", 'D', texture.substr(0, texture.size() - 1)},
                              {"PALETTE", '@', palette.substr(1)},
                              {"CONCHARS", 'D', bare_font() + "x"}}),
         "entry 0 (big): pixels lie outside the entry\n"
         "entry 1 (stub): header is cut short\n"
         "entry 2 (flat): width or height is 0\n"
         "entry 3 (cut): level 3 lies outside the entry\n"
         "entry 4 (PALETTE): palette is 767 bytes, not 768\n"
         "entry 5 (CONCHARS): width or height is above 65535\n"
         "6 errors, 0 warnings\n",
         1, 1},
        {"WAD3 palettes that cannot be read",
         directory_first_wad({{"pic", 'B', kit::wad3_picture(2, 2, "abcd", palette).substr(0, 100)},
                              {"pal", 'C', short_palette}},
                             "WAD3"),
         "entry 0 (pic): palette lies outside the entry\n"
         "entry 1 (pal): palette does not have 256 colours\n"
         "2 errors, 0 warnings\n",
         1, 1},
    });
}

TEST(LumpkitCheck, EachWarningIsFoundAndStrictMakesItFail)
{
    // Must be given the number of entries listed below, or every offset shifts. Here it is 12 + 9
    // * 32 = 300, and the 11 data bytes fill 300 to 310.
    const uint32_t d = kit::data_start(9);
    // Findings about a pair go to the later entry, so "plain" has none and "PLAIN" names entry 3.
    // "twin" has the same offset and size as entry 0 and shares its data; "over" covers only bytes
    // 2 and 3 of it and overlaps. "sized" is the last byte of the file: its disk size of 1 fits,
    // and its size of 2 brings a warning, not an error about the bounds.
    run_cases({
        {"odd names, fields and data",
         kit::directory_first(
             {wad_entry(d, 4, 4, '@', ""), wad_entry(d + 4, 2, 2, '@', "ABCDEFGHIJKLMNOP"),
              wad_entry(d + 6, 1, 1, '@', "bad\x01"), wad_entry(d + 7, 1, 1, '@', "plain"),
              wad_entry(d + 8, 1, 1, '@', "PLAIN"), wad_entry(d + 9, 1, 1, '@', "packed", 1),
              wad_entry(d + 10, 1, 2, '@', "sized"), wad_entry(d, 4, 4, '@', "twin"),
              wad_entry(d + 2, 2, 2, '@', "over")},
             "0123456789a"),
         "entry 0 (): name is empty\n"
         "entry 1 (ABCDEFGHIJKLMNOP): name fills all 16 bytes with no zero\n"
         "entry 2 (bad\\x01): name holds bytes outside 0x20..0x7e\n"
         "entry 4 (PLAIN): name is equal to entry 3's ignoring case\n"
         "entry 5 (packed): compression byte is 1, not 0\n"
         "entry 6 (sized): disk size 1 differs from size 2\n"
         "entry 7 (twin): shares its data with entry 0\n"
         "entry 8 (over): data overlaps entry 0's\n"
         "0 errors, 8 warnings\n",
         0, 1},
    });
}

// Each archive gets its own verdict; one that cannot be opened is reported on
// standard error and fails the run, and the others are still checked.
TEST(LumpkitCheck, SeveralArchivesEachGetAVerdict)
{
    TempDir dir;
    testkit::write_file(dir / "good.wad", testkit::build_wad({{"A", '@', "1"}}));
    // One error and one warning in the same archive, so the verdict has to count both and use the
    // singular for each. The '@' type alone does not ask for 768 bytes: "A" in good.wad has one
    // byte and passes.
    testkit::write_file(dir / "bad.wad",
                        testkit::build_wad({{"PALETTE", '@', "short"}, {"palette", 'Q', "1"}}));
    // On some systems a folder can be opened like a file and fails only when read, so it has a
    // message of its own.
    testkit::make_dir(dir / "folder.wad");
    const kit::ToolRun run =
        kit::run(dir, {"check", "good.wad", "gone.wad", "bad.wad", "folder.wad", "good.wad"});
    // Each stream keeps the order of the arguments, and good.wad, given twice, is checked and
    // reported twice.
    toolkit::expect_run(run, 1,
                        "good.wad: ok\n"
                        "bad.wad: entry 0 (PALETTE): palette is 5 bytes, not 768\n"
                        "bad.wad: entry 1 (palette): name is equal to entry 0's ignoring case\n"
                        "bad.wad: 1 error, 1 warning\n"
                        "good.wad: ok\n",
                        "lumpkit: gone.wad: cannot open: No such file or directory\n"
                        "lumpkit: folder.wad: is a folder, not an archive\n");
    // The list names files only, so folder.wad is not in it.
    EXPECT_EQ(run.files, (std::vector<std::string>{"bad.wad", "good.wad"}));
}

} // namespace
