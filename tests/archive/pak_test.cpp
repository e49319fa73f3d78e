// PAK archives: the paths their entries extract to, hostile headers and
// directories, and the check.
#include "archive_testing.h"

#include "archive/pak.h"
#include "support/names.h"

#include <string>
#include <vector>

using archivetest::pak_header;
using archivetest::pak_record;
using archivetest::stream_of;
using testkit::build_pak;
using testkit::le32;

namespace {

// The bytes of a PAK whose directory is given record by record, after the
// header and the data.
std::string pak_with(const std::string &data, const std::string &directory)
{
    return pak_header(12 + static_cast<uint32_t>(data.size()),
                      static_cast<uint32_t>(directory.size())) +
           data + directory;
}

// Findings as text, one a line: "error 3: path is empty", "warning -: ...".
std::string findings_text(const std::vector<ArchiveFinding> &findings)
{
    std::string text;
    for (const ArchiveFinding &f : findings) {
        text += f.severity == Severity::error ? "error " : "warning ";
        text += f.about_entry ? std::to_string(f.index) : "-";
        text += ": " + f.what + "\n";
    }
    return text;
}

std::string check(const std::string &bytes, uint64_t base = 0)
{
    StreamPtr                   stream = stream_of(bytes);
    std::vector<ArchiveFinding> findings;
    EXPECT_EQ(pak_check(stream.get(), base, bytes.size() - base, &findings), 1);
    return findings_text(findings);
}

} // namespace

TEST(PakPath, StoredPathsBecomeRelativePathsOrAreRefused)
{
    struct Case {
        const char    *what;
        std::string    stored;
        PakPathProblem problem;
        const char    *relative; // when none
    };
    const std::string long_name(55, 'n');
    const Case        cases[] = {
               {"a plain path", "gfx/palette.lmp", PakPathProblem::none, "gfx/palette.lmp"},
               {"a leading ./ is dropped", "./a", PakPathProblem::none, "a"},
               {"so are several", "././maps/x.bsp", PakPathProblem::none, "maps/x.bsp"},
               {"a . elsewhere names a file", "a/./b", PakPathProblem::none, "a/%2E/b"},
               {"an empty component", "a//b", PakPathProblem::none, "a/%00/b"},
               {"a trailing slash", "a/", PakPathProblem::none, "a/%00"},
               {"a backslash is no separator", "a\\b", PakPathProblem::none, "a%5Cb"},
               {"a device name", "sound/con.wav", PakPathProblem::none, "sound/%63on.wav"},
               {"bytes some system refuses", "ab:c/d*e?", PakPathProblem::none, "ab%3Ac/d#e%3F"},
               {"a trailing dot", "a./b ", PakPathProblem::none, "a%2E/b%20"},
               {"55 bytes", long_name, PakPathProblem::none, long_name.c_str()},
               {"dots that are not ..", "...x/..a/a..", PakPathProblem::none, "...x/..a/a.%2E"},
               {"empty", "", PakPathProblem::empty, nullptr},
               {"nothing but ./", "./", PakPathProblem::empty, nullptr},
               {"absolute", "/etc/x", PakPathProblem::absolute, nullptr},
               {"absolute after ./", ".//etc/x", PakPathProblem::absolute, nullptr},
               {"a backslash first", "\\x", PakPathProblem::absolute, nullptr},
               {"a drive letter", "c:/x", PakPathProblem::absolute, nullptr},
               {"a drive letter alone", "Z:x", PakPathProblem::absolute, nullptr},
               {"a .. inside", "a/../b", PakPathProblem::parent, nullptr},
               {"a .. first", "../b", PakPathProblem::parent, nullptr},
               {"a .. last", "a/..", PakPathProblem::parent, nullptr},
               {"a .. alone", "..", PakPathProblem::parent, nullptr},
               {"a .. between backslashes", "a\\..\\b", PakPathProblem::parent, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pak_path_problem(c.stored), c.problem);
        std::string    relative = "unchanged";
        PakPathProblem problem = PakPathProblem::none;
        EXPECT_EQ(pak_extract_path(c.stored, &relative, &problem), c.relative != nullptr);
        EXPECT_EQ(problem, c.problem);
        if (!c.relative) {
            EXPECT_EQ(relative, "unchanged");
            continue;
        }
        EXPECT_EQ(relative, c.relative);
        // Every component reads back to the stored one.
        std::string back, name;
        size_t      start = 0;
        for (size_t i = 0; i <= relative.size(); ++i) {
            if (i == relative.size() || relative[i] == '/') {
                ASSERT_TRUE(name_decode(relative.substr(start, i - start), &name));
                back += (start ? "/" : "") + name;
                start = i + 1;
            }
        }
        EXPECT_EQ(back, pak_path_key(c.stored));
    }
}

TEST(PakRead, A56BytePathHasNoTerminator)
{
    const std::string full(56, 'f');
    const std::string pak = build_pak({{full, "x"}, {full.substr(0, 55), "y"}});
    StreamPtr         stream = stream_of(pak);
    Archive           archive;
    ASSERT_EQ(archive_open_stream(stream.get(), 0, pak.size(), &archive), ArchiveProblem::none);
    ASSERT_EQ(archive.count, 2u);
    EXPECT_EQ(archive_entry(archive, 0).name, full);
    EXPECT_TRUE(archive_entry(archive, 0).unterminated);
    EXPECT_EQ(archive_entry(archive, 1).name, full.substr(0, 55));
    EXPECT_FALSE(archive_entry(archive, 1).unterminated);
    EXPECT_FALSE(archive.reader->has_types);
    EXPECT_TRUE(archive.reader->paths);
    EXPECT_EQ(archive.reader->name_field, 56u);
}

// Records of zeros (as a sparse file's directory holds) are kept as nothing:
// the entries around them keep their indexes, fields and paths, across the
// pieces the directory is read in.
TEST(PakRead, RecordsOfZerosAmongOthersKeepEveryIndex)
{
    std::string directory;
    for (uint32_t i = 0; i < 2500; ++i) {
        if (i == 7)
            directory += pak_record("a", 12, 1);
        else if (i == 1500)
            directory += pak_record("", 0, 2); // a size alone is not zeros
        else if (i == 2499)
            directory += pak_record("GFX/Palette.lmp", 12, 1);
        else
            directory += std::string(64, '\0');
    }
    const std::string pak = pak_with("x", directory);
    StreamPtr         stream = stream_of(pak);
    Archive           archive;
    ASSERT_EQ(archive_open_stream(stream.get(), 0, pak.size(), &archive), ArchiveProblem::none);
    ASSERT_EQ(archive.count, 2500u);
    struct Case {
        uint32_t    index;
        std::string name;
        uint64_t    offset, size;
    };
    for (const Case &c :
         {Case{0, "", 0, 0}, Case{7, "a", 12, 1}, Case{8, "", 0, 0}, Case{1500, "", 0, 2},
          Case{2498, "", 0, 0}, Case{2499, "GFX/Palette.lmp", 12, 1}}) {
        SCOPED_TRACE(c.index);
        const ArchiveEntry entry = archive_entry(archive, c.index);
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.offset, c.offset);
        EXPECT_EQ(entry.size, c.size);
    }
    EXPECT_EQ(archive.reader->find_palette(archive), 2499u);
    EXPECT_EQ(archive_find_entry(archive, "a"), 7u);
}

TEST(PakRead, CutShortAtEveryLengthFailsCleanly)
{
    const std::string pak = build_pak({{"gfx/palette.lmp", std::string(768, 'p')}, {"a", "xyz"}});
    for (size_t length = 0; length < pak.size(); ++length) {
        SCOPED_TRACE(length);
        const std::string cut = pak.substr(0, length);
        StreamPtr         stream = stream_of(cut);
        Archive           archive;
        // The directory comes last, so every cut takes some of it.
        EXPECT_EQ(archive_open_stream(stream.get(), 0, length, &archive),
                  length < 4 ? ArchiveProblem::cannot_open : ArchiveProblem::bad_directory);
        std::vector<ArchiveFinding> findings;
        EXPECT_EQ(pak_check(stream.get(), 0, length, &findings), 1);
        ASSERT_FALSE(findings.empty());
        EXPECT_EQ(findings[0].severity, Severity::error);
        EXPECT_FALSE(findings[0].about_entry);
    }
}

TEST(PakRead, HostileHeadersAreRefusedBeforeAnythingIsTaken)
{
    struct Case {
        const char *what;
        std::string bytes;
        const char *finding; // of the check, about the header
    };
    const std::string data(64, 'd');
    const Case        cases[] = {
               {"a directory of 4 GiB less 64 in a small file", pak_header(12, 0xFFFFFFC0u) + data,
                "error -: directory lies outside the file (offset 12, 4294967232 bytes, file 76 bytes)\n"},
               {"a directory offset past the end", pak_header(77, 0) + data,
                "error -: directory lies outside the file (offset 77, 0 bytes, file 76 bytes)\n"},
               {"an offset and length that wrap in 32 bits", pak_header(0xFFFFFFC0u, 0x80) + data,
                "error -: directory lies outside the file (offset 4294967232, 128 bytes, file 76 "
                       "bytes)\n"},
               {"a length that is no multiple of 64", pak_header(12, 65) + data,
                "error -: directory length 65 is not a multiple of 64\n"},
               {"another magic", "PAK0" + le32(12) + le32(0) + data, "error -: not a PAK archive\n"},
               {"a header cut short", "PACK" + le32(12), "error -: header is cut short (file 8 bytes)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StreamPtr stream = stream_of(c.bytes);
        Archive   archive;
        EXPECT_NE(archive_open_stream(stream.get(), 0, c.bytes.size(), &archive),
                  ArchiveProblem::none);
        EXPECT_EQ(check(c.bytes), c.finding);
    }
}

TEST(PakCheck, ReportsEachProblemOnItsEntry)
{
    struct Case {
        const char *what;
        std::string data;      // after the header
        std::string directory; // its records
        const char *findings;
    };
    const std::string d = "0123456789abcdef"; // 16 bytes at offset 12
    const Case        cases[] = {
               {"a sound archive", d,
                pak_record("a", 12, 8) + pak_record("b/c", 20, 8) + pak_record("e", 28, 0), ""},
               {"no entries", d, "", "warning -: directory holds no entries\n"},
               {"paths", d,
                pak_record("", 12, 1) + pak_record("/etc/x", 13, 1) + pak_record("a/../b", 14, 1) +
                    pak_record("a\\b", 15, 1) + pak_record(std::string(56, 'x'), 16, 1) +
                    pak_record("./", 17, 1),
                "error 0: path is empty\n"
                       "error 1: path is absolute\n"
                       "error 2: path has a .. component\n"
                       "warning 3: path holds a backslash\n"
                       "warning 4: path fills all 56 bytes with no zero\n"
                       "error 5: path is empty\n"},
               {"duplicates and case twins", d,
                pak_record("Gfx/A", 12, 1) + pak_record("gfx/a", 13, 1) + pak_record("./gfx/a", 14, 1) +
                    pak_record("GFX/A", 15, 1) + pak_record("gfx/a", 16, 1) + pak_record("gfx/ab", 17, 1),
                "warning 1: path is equal to entry 0's ignoring case\n"
                       "error 2: path is equal to entry 1's\n"
                       "warning 3: path is equal to entry 0's ignoring case\n"
                       "error 4: path is equal to entry 1's\n"},
               {"a file where a folder must be, and the reverse, as extraction refuses them", d,
                pak_record("f", 12, 1) + pak_record("f/g.txt", 13, 1) + pak_record("h/i.txt", 14, 1) +
                    pak_record("h", 15, 1) + pak_record("x", 0xFFFFFF00u, 1) + pak_record("x/y", 16, 1),
                "error 1: a folder on its path would be entry 0's file\n"
                       "error 3: its file would be a folder of entry 2\n"
                       "error 4: data lies outside the file (offset 4294967040, 1 bytes, file 412 bytes)\n"},
               {"clashes that only a disk ignoring case makes", d,
                pak_record("H", 12, 1) + pak_record("h/i.txt", 13, 1) + pak_record("j/k", 14, 1) +
                    pak_record("J", 15, 1) + pak_record("J/k", 16, 1),
                "warning 1: a folder on its path would be entry 0's file on a disk that ignores case\n"
                       "warning 3: its file would be a folder of entry 2 on a disk that ignores case\n"
                       "warning 4: path is equal to entry 2's ignoring case\n"
                       "error 4: a folder on its path would be entry 3's file\n"},
               {"data outside the file, in 64 bits", d,
                pak_record("a", 270, 15) + pak_record("b", 0xFFFFFFF0u, 0x20) +
                    pak_record("c", 0xFFFFFFFFu, 0) + pak_record("end", 28 + 4 * 64, 0),
                "error 0: data lies outside the file (offset 270, 15 bytes, file 284 bytes)\n"
                       "error 1: data lies outside the file (offset 4294967280, 32 bytes, file 284 bytes)\n"
                       "error 2: data lies outside the file (offset 4294967295, 0 bytes, file 284 bytes)\n"},
               {"overlapping and shared data", d,
                pak_record("a", 12, 8) + pak_record("b", 16, 8) + pak_record("c", 12, 8) +
                    pak_record("d", 24, 4) + pak_record("e", 20, 0),
                "warning 1: data overlaps entry 0's\n"
                       "warning 2: shares its data with entry 0\n"},
               {"data on the header and the directory", d,
                pak_record("a", 0, 13) + pak_record("b", 27, 2) + pak_record("c", 0, 0),
                "warning 0: data overlaps the header\n"
                       "warning 1: data overlaps the directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check(pak_with(c.data, c.directory)), c.findings);
    }
}

// The directory is read in pieces of 1024 records: findings about one entry
// alone and those between entries still come in index order across them, and
// a directory of empty records (a sparse file's zeros) finds each of them.
TEST(PakCheck, FindingsStayInOrderAcrossThePiecesOfTheDirectory)
{
    std::string directory, expected;
    for (uint32_t i = 0; i < 2100; ++i) {
        if (i == 1030) {
            directory += pak_record("", 0, 0);
            expected += "error 1030: path is empty\n";
        } else if (i == 2050) {
            directory += pak_record("/f3", 12, 1);
            expected += "error 2050: path is absolute\nerror 2050: path is equal to entry 3's\n"
                        "warning 2050: shares its data with entry 3\n";
        } else {
            directory += pak_record("/f" + std::to_string(i), i == 3 ? 12 : 0, i == 3 ? 1 : 0);
            expected += "error " + std::to_string(i) + ": path is absolute\n";
        }
    }
    EXPECT_EQ(check(pak_with("d", directory)), expected);

    const std::string        zeros = pak_with("", std::string(3000 * 64, '\0'));
    std::vector<std::string> names;
    StreamPtr                stream = stream_of(zeros);
    size_t                   seen = 0;
    EXPECT_EQ(pak_check_each(stream.get(), 0, zeros.size(),
                             [&](const ArchiveFinding &f, const std::string &name) {
                                 EXPECT_EQ(f.index, seen);
                                 EXPECT_EQ(f.what, "path is empty");
                                 EXPECT_EQ(name, "");
                                 ++seen;
                             }),
              1);
    EXPECT_EQ(seen, 3000u);
}

TEST(PakCheck, ADirectoryInsideTheHeaderAndAnArchiveAtABase)
{
    // The directory starts at offset 4: its one record's path is the
    // header's own offset field, the byte 4 and a zero.
    const std::string pak = pak_header(4, 64) + std::string(56, '\0');
    EXPECT_EQ(check(pak), "warning -: directory begins inside the header\n");

    // Positions count from the archive's first byte, wherever it lies.
    const std::string inner = build_pak({{"a", "x"}, {"a", "y"}});
    EXPECT_EQ(check("prefix" + inner, 6), "error 1: path is equal to entry 0's\n");
}

TEST(PakCheck, TheTableRunsTheCheckOfTheKindThatBids)
{
    const std::string    pak = build_pak({{"../x", "x"}});
    StreamPtr            stream = stream_of(pak);
    const ArchiveReader *reader = nullptr;
    ASSERT_EQ(archive_bid_stream(stream.get(), 0, pak.size(), &reader), ArchiveProblem::none);
    ASSERT_TRUE(reader);
    std::vector<ArchiveFinding> findings;
    EXPECT_EQ(reader->check(stream.get(), 0, pak.size(), &findings), 1);
    EXPECT_EQ(findings_text(findings), "error 0: path has a .. component\n");

    // The WAD check runs at a base, as at the stream's start; only one that
    // would reach past 4 GiB of the stream is refused.
    const std::string wad = testkit::build_wad({{"", '@', "x"}});
    stream = stream_of("ab" + wad);
    ASSERT_EQ(archive_bid_stream(stream.get(), 2, wad.size(), &reader), ArchiveProblem::none);
    EXPECT_STREQ(reader->name, "WAD2");
    findings.clear();
    EXPECT_EQ(reader->check(stream.get(), 2, wad.size(), &findings), 1);
    EXPECT_EQ(findings_text(findings), "warning 0: name is empty\n");
    EXPECT_EQ(reader->check(stream.get(), 2, uint64_t{1} << 32, &findings), -1);
    findings.clear();
    stream = stream_of(wad);
    EXPECT_EQ(reader->check(stream.get(), 0, wad.size(), &findings), 1);
    EXPECT_EQ(findings_text(findings), "warning 0: name is empty\n");

    stream = stream_of("abc");
    EXPECT_EQ(archive_bid_stream(stream.get(), 0, 3, &reader), ArchiveProblem::cannot_open);
    stream = stream_of("JUNKJUNK");
    EXPECT_EQ(archive_bid_stream(stream.get(), 0, 8, &reader), ArchiveProblem::wrong_kind);
    EXPECT_EQ(reader, nullptr);
}

TEST(PakPath, StoredPathsReadExtractedFilesBack)
{
    struct Case {
        const char *what, *file, *stored;
    };
    const Case cases[] = {
        {"a plain path", "gfx/palette.lmp", "gfx/palette.lmp"},
        {"escapes read back", "a%2E/b%20/%63on.wav/%00", "a./b /con.wav/"},
        {"# is *", "textures/#lava", "textures/*lava"},
        {"a name the mapping never writes stays", "%61/%2e/*x", "%61/%2e/*x"},
        {"so does one that would read back to a slash", "a%2Fb", "a%2Fb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pak_stored_path(c.file), c.stored);
    }
}

TEST(PakPath, AFileGivenIsCleanedOrRefused)
{
    struct Case {
        const char *file, *stored; // stored null: refused
    };
    const Case cases[] = {
        {"gfx/palette.lmp", "gfx/palette.lmp"},
        {"./gfx//a/../palette.lmp", "gfx/palette.lmp"},
        {"a/..", nullptr},
        {"../outside.lmp", nullptr},
        {"a/../../b", nullptr},
        {"/abs/palette.lmp", nullptr},
        {".", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string stored = "untouched";
        EXPECT_EQ(pak_path_of_file(c.file, &stored), c.stored != nullptr);
        if (c.stored) {
            EXPECT_EQ(stored, c.stored);
        }
    }
}

TEST(PakPath, ExtractionsRecordOfConvertedPicturesReadsBack)
{
    const std::vector<PakConverted> pictures = {{"gfx/a.png", "gfx/a.lmp"},
                                                {"gfx/%63on.png", "gfx/%63on.lmp"}};
    const std::string               text = pak_converted_text(pictures);
    EXPECT_EQ(text, "lumpkit: pictures converted from lumps\ngfx/a.png\tgfx/a.lmp\n"
                    "gfx/%63on.png\tgfx/%63on.lmp\n");
    std::vector<PakConverted> read;
    size_t                    line = 0;
    ASSERT_EQ(pak_read_converted(text, &read, &line), PakRecordProblem::none);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].picture, "gfx/%63on.png");
    EXPECT_EQ(read[1].lump, "gfx/%63on.lmp");

    struct Case {
        const char      *what, *text;
        PakRecordProblem problem;
        size_t           line, before; // the bad line, and the lines read before it
    };
    const std::string header = "lumpkit: pictures converted from lumps\n";
    const Case        cases[] = {
               {"another first line", "pictures\na\tb\n", PakRecordProblem::not_a_record, 0, 0},
               {"the header alone", "", PakRecordProblem::none, 1, 0},
               {"no tab", "a\tb\nab\n", PakRecordProblem::bad_line, 3, 1},
               {"no picture", "\tb\n", PakRecordProblem::bad_line, 2, 0},
               {"no lump, and no line end", "a\tb\na\t", PakRecordProblem::bad_line, 3, 1},
               {"an empty line", "\n", PakRecordProblem::bad_line, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        read.clear();
        line = 0;
        const std::string whole =
            c.problem == PakRecordProblem::not_a_record ? c.text : header + c.text;
        EXPECT_EQ(pak_read_converted(whole, &read, &line), c.problem);
        if (c.problem == PakRecordProblem::bad_line) {
            EXPECT_EQ(line, c.line);
        }
        EXPECT_EQ(read.size(), c.before);
    }
}

TEST(PakPath, ExtractionPlansPicturesPathsAndClashes)
{
    const std::string qpic = le32(2) + le32(1) + "ab";
    const std::string large = le32(3) + le32(1) + "abc";
    std::string       pak = build_pak({{"gfx/pic.lmp", qpic},
                                       {"gfx/pic.png", "x"},
                                       {"gfx/big.lmp", large},
                                       {"gfx/palette.lmp", qpic},
                                       {"maps/../x", "x"},
                                       {"gfx/far.lmp", "x"},
                                       {"gfx/pic.lmp/a", "x"}});
    // The last entry's data lies past the end.
    const size_t last_size = pak.size() - 4;
    pak.replace(last_size, 4, le32(1000));
    StreamPtr stream = stream_of(pak);
    Archive   archive;
    ASSERT_EQ(archive_open_stream(stream.get(), 0, pak.size(), &archive), ArchiveProblem::none);

    struct Case {
        const char    *what;
        const char    *relative; // when taken
        bool           picture, too_large;
        PakPathProblem problem;
        PakClashKind   clash;
        bool           outside;
    };
    const PakPathProblem OK = PakPathProblem::none;
    const PakClashKind   NONE = PakClashKind::none;
    // clang-format off
    const Case as_png[] = {
        {"a qpic becomes a picture",        "gfx/pic.png",   true,  false, OK, NONE, false},
        {"a file where that picture is",    nullptr,         false, false, OK, PakClashKind::same_file, false},
        {"a qpic past the limit stays raw", "gfx/big.lmp",   false, true,  OK, NONE, false},
        {"the palette is no qpic",          "gfx/palette.lmp", false, false, OK, NONE, false},
        {"a .. component",                  nullptr,         false, false, PakPathProblem::parent, NONE, false},
        {"a lump that is no qpic",          "gfx/far.lmp",   false, false, OK, NONE, false},
        {"data past the end",               nullptr,         false, false, OK, NONE, true},
    };
    // clang-format on
    PakExtractPlan pictures(archive, ".png", 2);
    for (uint32_t i = 0; i < 7; ++i) {
        const Case &c = as_png[i];
        SCOPED_TRACE(c.what);
        const PakExtractEntry planned = pictures.take(i);
        EXPECT_EQ(planned.taken(), c.relative != nullptr);
        if (c.relative) {
            EXPECT_EQ(planned.relative, c.relative);
        }
        EXPECT_EQ(planned.picture, c.picture);
        EXPECT_EQ(planned.too_large, c.too_large);
        EXPECT_EQ(planned.problem, c.problem);
        EXPECT_EQ(planned.clash.kind, c.clash);
        EXPECT_EQ(planned.outside, c.outside);
    }
    // Copied raw, the qpic keeps its path, and the file beside it is taken.
    PakExtractPlan        raw(archive, nullptr, 2);
    const PakExtractEntry lump = raw.take(0);
    EXPECT_EQ(lump.relative, "gfx/pic.lmp");
    EXPECT_FALSE(lump.picture);
    EXPECT_TRUE(raw.take(1).taken());
}
