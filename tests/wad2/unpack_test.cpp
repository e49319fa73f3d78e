// wad2_unpack on archives built byte by byte: the files, the index block and
// the progress lines it leaves, on success and after every kind of failure.
#include "common/testkit.h"
#include "support/owned.h"
#include "tool/tool_fixtures.h"
#include "wad2/wad2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#ifndef _WIN32
#    include <sys/resource.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testkit::Lump;
using testkit::shown_path;
using testkit::TempDir;
using toolkit::bmp_bytes;
using toolkit::creating;
using toolkit::crlf;
using toolkit::palette_bytes;
using toolkit::pixel_bytes;
using toolkit::saving;
using toolkit::sized_lump;

// Found by GoogleTest through the enumeration's namespace, for readable
// failures.
static void PrintTo(UnpackCause cause, std::ostream *out)
{
    static const char *const names[] = {"none",          "no_palette",   "bad_name",
                                        "cannot_create", "cannot_write", "cannot_read",
                                        "not_a_picture"};
    *out << names[static_cast<int>(cause)];
}

namespace {

// An archive on disk and its directory, as the front end would hold them.
struct Archive {
    std::string            path;
    std::vector<Wad2Entry> directory;
    uint16_t               count() const { return static_cast<uint16_t>(directory.size()); }
};

Archive write_archive(const TempDir &dir, const std::vector<Lump> &lumps,
                      const std::string &name = "a.wad")
{
    const std::string bytes = testkit::build_wad(lumps);
    testkit::write_file(dir / name, bytes);
    return Archive{dir / name, toolkit::parse_directory(bytes)};
}

struct Result {
    int         status = -1;
    std::string messages;
};

// One call with a fresh messages stream (or none) and the archive opened
// the way the tool opens it.
Result unpack(const Archive &archive, const std::string &out, int convert = 0, int selected = -1,
              bool with_messages = true, uint32_t base = 0)
{
    StreamPtr stream(std::fopen(archive.path.c_str(), "rb"));
    StreamPtr messages(with_messages ? testkit::temp_stream() : nullptr);
    EXPECT_TRUE(stream);
    Result result;
    result.status = wad2_unpack(
        messages.get(), stream.get(), base, archive.directory.data(), archive.count(),
        selected < 0 ? archive.count() : static_cast<uint16_t>(selected), out.c_str(), convert);
    if (messages) {
        std::rewind(messages.get());
        char   buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, messages.get())) > 0)
            result.messages.append(buffer, n);
    }
    return result;
}

std::vector<std::string> files_of(const std::string &root)
{
    return testkit::list_files(root);
}

using Files = std::vector<std::string>;

} // namespace

TEST(UnpackRaw, EveryEntryCopiedWithItsExtensionIndexLineAndProgress)
{
    const std::string       palette = palette_bytes();
    const std::string       picture = sized_lump(2, 2, "abcd");
    const std::string       font(16, '\x07');
    const std::vector<Lump> lumps = {{"PALETTE", '@', palette},
                                     {"PIC", 'B', picture},
                                     {"CONCHARS", 'E', font},
                                     {"DATA", 'Z', "xyz"},
                                     {"EMPTY", '@', ""}};
    // Any convert value but 1 copies raw; without a messages stream the call
    // is silent and writes the same files.
    struct Case {
        const char *what;
        int         convert;
        bool        messages;
    } cases[] = {{"convert 0", 0, true}, {"convert 2, silent", 2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir           tmp;
        const Archive     archive = write_archive(tmp, lumps);
        const std::string out = tmp / "out";
        const Result      r = unpack(archive, out, c.convert, -1, c.messages);
        EXPECT_EQ(r.status, 1);
        const std::string expected_messages =
            creating(out) + saving(768, shown_path(out, "PALETTE.lmp")) +
            saving(12, shown_path(out, "PIC.pic")) + saving(16, shown_path(out, "CONCHARS.bit")) +
            saving(3, shown_path(out, "DATA.xxx")) + saving(0, shown_path(out, "EMPTY.lmp")) +
            "Saved 799 bytes in 5 files.\n";
        EXPECT_EQ(r.messages, c.messages ? expected_messages : "");
        EXPECT_EQ(files_of(out), (Files{"CONCHARS.bit", "DATA.xxx", "EMPTY.lmp", "Index.txt",
                                        "PALETTE.lmp", "PIC.pic"}));
        EXPECT_EQ(testkit::read_file(out + "/PALETTE.lmp"), palette);
        EXPECT_EQ(testkit::read_file(out + "/PIC.pic"), picture);
        EXPECT_EQ(testkit::read_file(out + "/CONCHARS.bit"), font);
        EXPECT_EQ(testkit::read_file(out + "/DATA.xxx"), "xyz");
        EXPECT_EQ(testkit::read_file(out + "/EMPTY.lmp"), "");
        EXPECT_EQ(testkit::read_file(out + "/Index.txt"), crlf("BEGIN WAD2\n"
                                                               "+ PALETTE @ = PALETTE.lmp\n"
                                                               "+ PIC B = PIC.pic\n"
                                                               "+ CONCHARS E = CONCHARS.bit\n"
                                                               "+ DATA Z = DATA.xxx\n"
                                                               "+ EMPTY @ = EMPTY.lmp\n"
                                                               "END WAD2\n"));
    }
}

TEST(UnpackRaw, SelectedEntryAloneWithoutSummary)
{
    TempDir           tmp;
    const Archive     archive = write_archive(tmp, {{"ONE", '@', "1"}, {"Two", 'B', "22"}});
    const std::string out = tmp / "out";
    const Result      r = unpack(archive, out, 0, 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.messages, creating(out) + saving(2, shown_path(out, "Two.pic")));
    EXPECT_EQ(files_of(out), (Files{"Index.txt", "Two.pic"}));
    EXPECT_EQ(testkit::read_file(out + "/Index.txt"),
              crlf("BEGIN WAD2\n+ Two B = Two.pic\nEND WAD2\n"));
}

TEST(UnpackRaw, DuplicateNamesAndRepeatedRunsAppendBlocks)
{
    TempDir           tmp;
    const Archive     archive = write_archive(tmp, {{"SAME", '@', "first"}, {"SAME", '@', "22"}});
    const std::string out = tmp / "out";
    const std::string block = "BEGIN WAD2\n+ SAME @ = SAME.lmp\n+ SAME @ = SAME.lmp\nEND WAD2\n";
    for (int run = 1; run <= 2; ++run) {
        const Result r = unpack(archive, out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.messages, creating(out) + saving(5, shown_path(out, "SAME.lmp")) +
                                  saving(2, shown_path(out, "SAME.lmp")) +
                                  "Saved 7 bytes in 2 files.\n");
    }
    EXPECT_EQ(testkit::read_file(out + "/SAME.lmp"), "22");
    EXPECT_EQ(testkit::read_file(out + "/Index.txt"), crlf(block + block));
}

TEST(UnpackRaw, ArchiveInsideLargerStream)
{
    TempDir                 tmp;
    const std::string       palette = palette_bytes(9);
    const std::string       pixels = pixel_bytes(3, 2);
    const std::vector<Lump> lumps = {{"PALETTE", '@', palette},
                                     {"P", 'B', sized_lump(3, 2, pixels)}};
    const std::string       image = testkit::build_wad(lumps);
    // Junk before and after, so that reading at the entry offsets without
    // the base would find other bytes.
    testkit::write_file(tmp / "big.bin", std::string(512, 'J') + image + std::string(100, 'K'));
    const Archive archive{tmp / "big.bin", toolkit::parse_directory(image)};

    const Result raw = unpack(archive, tmp / "raw", 0, -1, false, 512);
    EXPECT_EQ(raw.status, 1);
    EXPECT_EQ(testkit::read_file(tmp / "raw/PALETTE.lmp"), palette);
    EXPECT_EQ(testkit::read_file(tmp / "raw/P.pic"), sized_lump(3, 2, pixels));

    const Result converted = unpack(archive, tmp / "bmp", 1, -1, false, 512);
    EXPECT_EQ(converted.status, 1);
    EXPECT_EQ(testkit::read_file(tmp / "bmp/P.bmp"), bmp_bytes(3, 2, pixels, palette));
}

TEST(UnpackConvert, PicturesBecomeBmpThroughTheArchivePalette)
{
    TempDir           tmp;
    const std::string palette = palette_bytes(0x21);
    const std::string small = pixel_bytes(3, 2, 1);
    const std::string font = pixel_bytes(128, 128, 2);
    const std::string back = pixel_bytes(320, 200, 3);
    // Decoys first: the palette is the first '@' entry whose whole name is
    // PALETTE in any case.
    const std::vector<Lump> lumps = {{"PALETTE2", '@', palette_bytes(1)},
                                     {"PALETTE", 'X', palette_bytes(2)},
                                     {"palette", '@', palette},
                                     {"PALETTE", '@', palette_bytes(3)},
                                     {"SMALL", 'B', sized_lump(3, 2, small)},
                                     {"conchars", 'E', font},
                                     {"Conback", 'E', back}};
    const Archive           archive = write_archive(tmp, lumps);
    const std::string       out = tmp / "out";
    const Result            r = unpack(archive, out, 1);
    EXPECT_EQ(r.status, 1);
    // The progress lines show the stored sizes; the summary counts what was
    // written: four raw palettes, then BMPs of 1086, 17462 and 65078 bytes.
    EXPECT_EQ(r.messages, creating(out) + saving(768, shown_path(out, "PALETTE2.lmp")) +
                              saving(768, shown_path(out, "PALETTE.xxx")) +
                              saving(768, shown_path(out, "palette.lmp")) +
                              saving(768, shown_path(out, "PALETTE.lmp")) +
                              saving(14, shown_path(out, "SMALL.bmp")) +
                              saving(16384, shown_path(out, "conchars.bmp")) +
                              saving(64000, shown_path(out, "Conback.bmp")) +
                              "Saved 86698 bytes in 7 files.\n");
#ifdef _WIN32 // one file: Windows names ignore case, so the later entry's bytes stay
    EXPECT_EQ(testkit::read_file(out + "/palette.lmp"), palette_bytes(3));
#else
    EXPECT_EQ(testkit::read_file(out + "/palette.lmp"), palette);
#endif
    EXPECT_EQ(testkit::read_file(out + "/SMALL.bmp"), bmp_bytes(3, 2, small, palette));
    EXPECT_EQ(testkit::read_file(out + "/conchars.bmp"), bmp_bytes(128, 128, font, palette));
    EXPECT_EQ(testkit::read_file(out + "/Conback.bmp"), bmp_bytes(320, 200, back, palette));
    EXPECT_EQ(testkit::read_file(out + "/Index.txt"), crlf("BEGIN WAD2\n"
                                                           "+ PALETTE2 @ = PALETTE2.lmp\n"
                                                           "+ PALETTE X = PALETTE.xxx\n"
                                                           "+ palette @ = palette.lmp\n"
                                                           "+ PALETTE @ = PALETTE.lmp\n"
                                                           "+ SMALL B #= SMALL.bmp\n"
                                                           "+ conchars E #= conchars.bmp\n"
                                                           "+ Conback E #= Conback.bmp\n"
                                                           "END WAD2\n"));
}

TEST(UnpackConvert, NoUsablePaletteFailsBeforeAnything)
{
    struct Case {
        const char       *what;
        std::vector<Lump> lumps;
        uint32_t          base;
    };
    const std::string palette = palette_bytes();
    const Case        cases[] = {
               {"no palette at all", {{"TEXT", '@', "hello"}}, 0},
               {"only a longer name", {{"PALETTE2", '@', palette}, {"TEXT", '@', "x"}}, 0},
               {"palette of another type", {{"PALETTE", 'B', palette}}, 0},
               {"palette cut short", {{"TEXT", '@', "x"}, {"PALETTE", '@', palette.substr(0, 700)}}, 0},
               // base + offset beyond 4 GiB: no 32-bit position holds the palette.
               {"palette beyond 32-bit positions", {{"PALETTE", '@', palette}}, 0xFFFFFFF8u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir       tmp;
        const Archive archive = write_archive(tmp, c.lumps);
        const Result  r = unpack(archive, tmp / "out", 1, 0, true, c.base);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.messages, "");
        EXPECT_FALSE(testkit::exists(tmp / "out"));
    }
}

TEST(UnpackFailure, NothingToWorkOn)
{
    TempDir           tmp;
    const Archive     archive = write_archive(tmp, {{"A", '@', "a"}});
    const std::string out = tmp / "out";
    StreamPtr         stream(std::fopen(archive.path.c_str(), "rb"));
    StreamPtr         messages(testkit::temp_stream());
    EXPECT_EQ(
        wad2_unpack(messages.get(), nullptr, 0, archive.directory.data(), 1, 1, out.c_str(), 0), 0);
    EXPECT_EQ(wad2_unpack(messages.get(), stream.get(), 0, nullptr, 1, 1, out.c_str(), 0), 0);
    EXPECT_EQ(wad2_unpack(messages.get(), stream.get(), 0, archive.directory.data(), 0, 0,
                          out.c_str(), 0),
              0);
    EXPECT_EQ(std::ftell(messages.get()), 0L);
    EXPECT_FALSE(testkit::exists(out));
}

TEST(UnpackFailure, IndexFileCannotBeOpened)
{
    TempDir           tmp;
    const Archive     archive = write_archive(tmp, {{"A", '@', "a"}});
    const std::string out = tmp / "out";
    testkit::make_dir(out);
    testkit::make_dir(out + "/Index.txt");
    const Result r = unpack(archive, out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.messages, creating(out));
    EXPECT_EQ(files_of(out), Files{});
}

TEST(UnpackFailure, ParentComponentStopsBeforeTheEntry)
{
    const char *names[] = {"../x", "a/../b", "..\\x", "a\\..\\..\\b", "x/..\\y"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        for (int selected : {-1, 1}) {
            TempDir       tmp;
            const Archive archive = write_archive(
                tmp, {{"GOOD", '@', "ok"}, {name, '@', "evil"}, {"LATE", '@', "late"}});
            const std::string out = tmp / "out";
            const Result      r = unpack(archive, out, 0, selected);
            EXPECT_EQ(r.status, 0);
            if (selected < 0) {
                EXPECT_EQ(r.messages, creating(out) + saving(2, shown_path(out, "GOOD.lmp")));
                EXPECT_EQ(testkit::read_file(out + "/Index.txt"),
                          crlf("BEGIN WAD2\n+ GOOD @ = GOOD.lmp\n"));
                EXPECT_EQ(files_of(tmp.path()), (Files{"a.wad", "out/GOOD.lmp", "out/Index.txt"}));
            } else {
                EXPECT_EQ(r.messages, creating(out));
                EXPECT_EQ(testkit::read_file(out + "/Index.txt"), crlf("BEGIN WAD2\n"));
                EXPECT_EQ(files_of(tmp.path()), (Files{"a.wad", "out/Index.txt"}));
            }
        }
    }
}

TEST(UnpackNames, SeparatorsAndDotsStayInsideTheOutputDirectory)
{
    TempDir tmp;
    // ".." alone gets its extension and so is the harmless file "...lmp".
    const Archive     archive = write_archive(tmp, {{"a\\b", '@', "1"},
                                                    {"sub/x", 'B', "2"},
                                                    {"..", '@', "3"},
                                                    {"y/..", '@', "4"},
                                                    {"/abs", '@', "5"},
                                                    {"\\lead", '@', "6"},
                                                    {"ABCDEFGHIJKLMNOP", '@', "7"}});
    const std::string out = tmp / "out";
    const Result      r = unpack(archive, out);
    EXPECT_EQ(r.status, 1);
#ifdef _WIN32 // a separator at the start is escaped, so it makes no network path
    const std::string abs = "%2Fabs.lmp", lead = "%5Clead.lmp";
    const std::string abs_file = "out/%2Fabs.lmp", lead_file = "out/%5Clead.lmp";
#else
    const std::string abs = "/abs.lmp", lead = "\\lead.lmp";
    const std::string abs_file = "out/abs.lmp", lead_file = "out/lead.lmp";
#endif
    // The printed path is the path opened: on POSIX every backslash is a slash.
    EXPECT_EQ(r.messages, creating(out) + saving(1, shown_path(out, "a\\b.lmp")) +
                              saving(1, shown_path(out, "sub/x.pic")) +
                              saving(1, shown_path(out, "...lmp")) +
                              saving(1, shown_path(out, "y/...lmp")) +
                              saving(1, shown_path(out, abs)) + saving(1, shown_path(out, lead)) +
                              saving(1, shown_path(out, "ABCDEFGHIJKLMNOP.lmp")) +
                              "Saved 7 bytes in 7 files.\n");
    Files made = {"a.wad",         "out/...lmp",    "out/ABCDEFGHIJKLMNOP.lmp",
                  "out/Index.txt", "out/a/b.lmp",   abs_file,
                  lead_file,       "out/sub/x.pic", "out/y/...lmp"};
    std::sort(made.begin(), made.end());
    EXPECT_EQ(files_of(tmp.path()), made);
    EXPECT_EQ(testkit::read_file(out + "/a/b.lmp"), "1");
    EXPECT_EQ(testkit::read_file(tmp / abs_file), "5");
    EXPECT_EQ(testkit::read_file(tmp / lead_file), "6");
    EXPECT_EQ(testkit::read_file(out + "/ABCDEFGHIJKLMNOP.lmp"), "7");
    // The index keeps the name as stored, and the file part as created.
    const std::string index = "BEGIN WAD2\n"
                              "+ a\\b @ = a\\b.lmp\n"
                              "+ sub/x B = sub/x.pic\n"
                              "+ .. @ = ...lmp\n"
                              "+ y/.. @ = y/...lmp\n";
    EXPECT_EQ(testkit::read_file(out + "/Index.txt"),
              crlf(index + "+ /abs @ = " + abs + "\n+ \\lead @ = " + lead +
                   "\n+ ABCDEFGHIJKLMNOP @ = ABCDEFGHIJKLMNOP.lmp\nEND WAD2\n"));
}

TEST(UnpackFailure, OutputFileCannotBeOpened)
{
    TempDir       tmp;
    const Archive archive = write_archive(tmp, {{"A", '@', "a"}, {"B", '@', "b"}, {"C", '@', "c"}});
    const std::string out = tmp / "out";
    testkit::make_dir(out);
    testkit::make_dir(out + "/B.lmp"); // a directory where the file should go
    const Result r = unpack(archive, out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.messages, creating(out) + saving(1, shown_path(out, "A.lmp")) +
                              saving(1, shown_path(out, "B.lmp")));
    EXPECT_EQ(testkit::read_file(out + "/Index.txt"), crlf("BEGIN WAD2\n+ A @ = A.lmp\n"));
    EXPECT_EQ(files_of(out), (Files{"A.lmp", "Index.txt"}));
    EXPECT_EQ(testkit::read_file(out + "/A.lmp"), "a");
}

TEST(UnpackFailure, RawCopyCutShortKeepsWhatWasCopied)
{
    const std::string data = pixel_bytes(33000, 1);
    struct Case {
        const char *what;
        uint32_t    offset_shift; // added to the stored offset
        uint32_t    disk_size;
        std::string kept;
    } cases[] = {
        // The first piece of 32768 bytes arrives whole; the second comes short.
        {"ends inside the second piece", 0, 40000, data.substr(0, 32768)},
        {"ends inside the first piece", 32900, 40000, ""},
        {"offset past the end", 1000000, 10, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        Archive archive = write_archive(tmp, {{"A", '@', "a"}, {"BIG", '@', data}});
        archive.directory[1].offset += c.offset_shift;
        archive.directory[1].disk_size = c.disk_size;
        const std::string out = tmp / "out";
        const Result      r = unpack(archive, out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.messages, creating(out) + saving(1, shown_path(out, "A.lmp")) +
                                  saving(c.disk_size, shown_path(out, "BIG.lmp")));
        EXPECT_EQ(testkit::read_file(out + "/Index.txt"),
                  crlf("BEGIN WAD2\n+ A @ = A.lmp\n+ BIG @ = BIG.lmp\n"));
        EXPECT_EQ(testkit::read_file(out + "/BIG.lmp"), c.kept);
    }
}

TEST(UnpackFailure, PictureThatCannotBeConvertedLeavesAnEmptyBmp)
{
    struct Case {
        const char *what;
        Lump        bad;
    } cases[] = {
        {"'E' with another name", {"FONT", 'E', std::string(16384, 'f')}},
        {"CONCHARS2 is not CONCHARS", {"CONCHARS2", 'E', std::string(16384, 'f')}},
        {"CONBACK cut short", {"CONBACK", 'E', "short"}},
        {"sized picture of width 0", {"PIC", 'B', sized_lump(0, 2, "")}},
        {"sized picture cut short", {"PIC", 'B', sized_lump(200, 200, "abc")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir           tmp;
        const std::string palette = palette_bytes();
        const std::string pixels = pixel_bytes(2, 3);
        const Archive     archive = write_archive(
                tmp, {{"PALETTE", '@', palette}, {"GOOD", 'B', sized_lump(2, 3, pixels)}, c.bad});
        const std::string out = tmp / "out";
        const Result      r = unpack(archive, out, 1);
        const std::string file = c.bad.name + ".bmp";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.messages,
                  creating(out) + saving(768, shown_path(out, "PALETTE.lmp")) +
                      saving(14, shown_path(out, "GOOD.bmp")) +
                      saving(static_cast<long>(c.bad.data.size()), shown_path(out, file)));
        EXPECT_EQ(testkit::read_file(out + "/Index.txt"),
                  crlf("BEGIN WAD2\n+ PALETTE @ = PALETTE.lmp\n+ GOOD B #= GOOD.bmp\n+ " +
                       c.bad.name + " " + c.bad.type + " #= " + file + "\n"));
        Files expected{"GOOD.bmp", "Index.txt", "PALETTE.lmp", file};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files_of(out), expected);
        EXPECT_EQ(testkit::read_file(out + "/GOOD.bmp"), bmp_bytes(2, 3, pixels, palette));
        EXPECT_EQ(testkit::read_file(out + "/" + file), "");
    }
}

// RLIMIT_FSIZE, which Windows lacks.
#ifndef _WIN32
// A disk that fills up: files may not grow past a limit, and writes beyond it
// fail. Whether the write itself or only the close finds out, the call fails.
TEST(UnpackFailure, FullDiskIsNeverSuccess)
{
    struct Case {
        const char *what;
        Lump        lump;
        int         convert;
        long long   limit;
        size_t      index_prefill; // bytes already in Index.txt
    } cases[] = {
        {"raw copy beyond the limit", {"BIG", '@', std::string(70000, 'b')}, 0, 50000, 0},
        {"raw copy that only the close finds out",
         {"SMALL", '@', std::string(500, 's')},
         0,
         100,
         0},
        {"BMP beyond the limit", {"CONBACK", 'E', pixel_bytes(320, 200)}, 1, 20000, 0},
        {"index file beyond the limit", {"A", '@', "a"}, 0, 2000, 1990},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        // The palette only where it is needed, so that only the entry meets the limit.
        const Archive archive = write_archive(
            tmp, c.convert ? std::vector<Lump>{{"PALETTE", '@', palette_bytes()}, c.lump}
                           : std::vector<Lump>{c.lump});
        const std::string out = tmp / "out";
        if (c.index_prefill > 0) {
            testkit::make_dir(out);
            testkit::write_file(out + "/Index.txt", std::string(c.index_prefill, 'i'));
        }
        const testkit::Outcome outcome = testkit::run_in_child([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit saved{};
            getrlimit(RLIMIT_FSIZE, &saved);
            rlimit limited = saved;
            limited.rlim_cur = static_cast<rlim_t>(c.limit);
            setrlimit(RLIMIT_FSIZE, &limited);
            const Result r = unpack(archive, out, c.convert, -1, false);
            setrlimit(RLIMIT_FSIZE, &saved);
            std::printf("%d", r.status);
        });
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, "0");
        if (c.index_prefill == 0) {
            EXPECT_EQ(testkit::read_file(out + "/Index.txt").find("END"), std::string::npos);
        }
    }
}
#endif

// The output directory text decides the separator: none is added after one
// that is already there, and a missing directory means the current one. The
// lines show the paths as opened: elsewhere every backslash has become a
// slash, while Windows joins with a backslash and keeps the text as given.
TEST(UnpackPaths, OutputDirectoryForms)
{
    struct Case {
        const char *what;
        const char *out;    // null: no output directory
        const char *folder; // where the files land, from the current folder
        const char *index;  // the paths the progress lines show
        const char *file;
    } cases[] = {
#ifdef _WIN32
        {"none", nullptr, ".", ".\\Index.txt", ".\\A.lmp"},
        {"ends in a slash", "o/", "o", "o/Index.txt", "o/A.lmp"},
        {"ends in a backslash", "o\\", "o", "o\\Index.txt", "o\\A.lmp"},
        {"inner backslashes", "p\\q", "p/q", "p\\q\\Index.txt", "p\\q\\A.lmp"},
        {"nested", "r/s/t", "r/s/t", "r/s/t\\Index.txt", "r/s/t\\A.lmp"},
#else
        {"none", nullptr, ".", "./Index.txt", "./A.lmp"},
        {"ends in a slash", "o/", "o", "o/Index.txt", "o/A.lmp"},
        {"ends in a backslash", "o\\", "o", "o/Index.txt", "o/A.lmp"},
        {"inner backslashes", "p\\q", "p/q", "p/q/Index.txt", "p/q/A.lmp"},
        {"nested", "r/s/t", "r/s/t", "r/s/t/Index.txt", "r/s/t/A.lmp"},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir                tmp;
        const Archive          archive = write_archive(tmp, {{"A", '@', "a"}});
        const testkit::Outcome outcome = testkit::run_in_child([&] {
            if (chdir(tmp.path().c_str()) != 0)
                _exit(3);
            StreamPtr stream(std::fopen(archive.path.c_str(), "rb"));
            const int r =
                wad2_unpack(stdout, stream.get(), 0, archive.directory.data(), 1, 1, c.out, 0);
            std::fprintf(stderr, "%d", r);
        });
        EXPECT_EQ(outcome.err, "1");
        EXPECT_EQ(outcome.out, "Creating index file " + std::string(c.index) + "\n" +
                                   saving(1, c.file) + "Saved 1 bytes in 1 files.\n");
        const std::string folder = tmp / c.folder;
        EXPECT_EQ(testkit::read_file(folder + "/Index.txt"),
                  crlf("BEGIN WAD2\n+ A @ = A.lmp\nEND WAD2\n"));
        EXPECT_EQ(testkit::read_file(folder + "/A.lmp"), "a");
    }
}

namespace {

// What the progress hooks were told, a line per call.
void heard_creating(void *context, const char *)
{
    static_cast<std::vector<std::string> *>(context)->push_back("creating");
}

void heard_saving(void *context, const Wad2Entry &entry, const char *)
{
    static_cast<std::vector<std::string> *>(context)->push_back("saving " + wad2_entry_name(entry));
}

void heard_saved(void *context, uint32_t bytes, uint16_t files)
{
    static_cast<std::vector<std::string> *>(context)->push_back("saved " + std::to_string(bytes) +
                                                                " in " + std::to_string(files));
}

} // namespace

// Each cause of a failure with the entry it concerns (the count when none
// does), and the hooks called up to it; the hooks may be left out.
TEST(UnpackReporting, CausesWithTheirEntries)
{
    const std::string palette = palette_bytes();
    const Lump        pic = {"PIC", 'B', sized_lump(1, 1, "x")};
    using Heard = std::vector<std::string>;
    struct Case {
        const char       *what;
        std::vector<Lump> lumps;
        int               convert;
        int               selected;   // -1: all
        const char       *in_the_way; // a folder made under out first, or null
        UnpackCause       cause;
        uint16_t          entry;
        Heard             heard;
    };
    const Case cases[] = {
        {"success",
         {{"A", '@', "a"}, pic},
         0,
         -1,
         nullptr,
         UnpackCause::none,
         2,
         {"creating", "saving A", "saving PIC", "saved 10 in 2"}},
        {"converting without a palette", {pic}, 1, -1, nullptr, UnpackCause::no_palette, 1, {}},
        {"a name that climbs out",
         {{"A", '@', "a"}, {"../X", '@', "x"}, {"C", '@', "c"}},
         0,
         -1,
         nullptr,
         UnpackCause::bad_name,
         1,
         {"creating", "saving A"}},
        {"a name that climbs out, selected alone",
         {{"A", '@', "a"}, {"B/../../X", '@', "x"}},
         0,
         1,
         nullptr,
         UnpackCause::bad_name,
         1,
         {"creating"}},
        {"an entry's file cannot be created",
         {{"A", '@', "a"}, {"B", '@', "b"}, {"C", '@', "c"}},
         0,
         -1,
         "B.lmp",
         UnpackCause::cannot_create,
         1,
         {"creating", "saving A", "saving B"}},
        {"the index cannot be created",
         {{"A", '@', "a"}},
         0,
         -1,
         "Index.txt",
         UnpackCause::cannot_create,
         1,
         {"creating"}},
        {"bare pixels of no known size",
         {{"PALETTE", '@', palette}, {"STATUS", 'E', "xy"}},
         1,
         -1,
         nullptr,
         UnpackCause::not_a_picture,
         1,
         {"creating", "saving PALETTE", "saving STATUS"}},
        {"a sized picture cut short",
         {pic, {"BIG", 'B', sized_lump(200, 200, "abc")}, {"PALETTE", '@', palette}},
         1,
         -1,
         nullptr,
         UnpackCause::not_a_picture,
         1,
         {"creating", "saving PIC", "saving BIG"}},
    };
    for (const Case &c : cases) {
        for (bool hooks : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (hooks ? "" : ", no hooks"));
            TempDir           tmp;
            const Archive     archive = write_archive(tmp, c.lumps);
            const std::string out = tmp / "out";
            if (c.in_the_way) {
                ASSERT_TRUE(testkit::make_dir(out));
                ASSERT_TRUE(testkit::make_dir(out + "/" + c.in_the_way));
            }
            Heard                heard;
            const UnpackProgress progress =
                hooks ? UnpackProgress{&heard, heard_creating, heard_saving, heard_saved}
                      : UnpackProgress{&heard, nullptr, nullptr, nullptr};
            StreamPtr stream(std::fopen(archive.path.c_str(), "rb"));
            ASSERT_TRUE(stream);
            UnpackFailure failure{UnpackCause::cannot_read, 999};
            const int     result = wad2_unpack_reporting(
                    &progress, stream.get(), 0, archive.directory.data(), archive.count(),
                c.selected < 0 ? archive.count() : static_cast<uint16_t>(c.selected), out.c_str(),
                    c.convert, &failure);
            EXPECT_EQ(result, c.cause == UnpackCause::none ? 1 : 0);
            EXPECT_EQ(failure.cause, c.cause);
            EXPECT_EQ(failure.entry, c.entry);
            EXPECT_EQ(heard, hooks ? c.heard : Heard{});
        }
    }

    // Nothing to read from: no archive, no directory, no entries.
    TempDir           tmp;
    const Archive     archive = write_archive(tmp, {{"A", '@', "a"}});
    StreamPtr         stream(std::fopen(archive.path.c_str(), "rb"));
    const std::string out = tmp / "out";
    UnpackFailure     failure{UnpackCause::none, 999};
    EXPECT_EQ(wad2_unpack_reporting(nullptr, nullptr, 0, archive.directory.data(), 1, 1,
                                    out.c_str(), 0, &failure),
              0);
    EXPECT_EQ(failure.cause, UnpackCause::cannot_read);
    EXPECT_EQ(failure.entry, 1);
    EXPECT_EQ(
        wad2_unpack_reporting(nullptr, stream.get(), 0, nullptr, 1, 1, out.c_str(), 0, nullptr), 0)
        << "no place for the failure is needed";
    EXPECT_FALSE(testkit::exists(out));
}
