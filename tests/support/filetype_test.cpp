#include "support/filetype.h"
#include "support/owned.h"

#include "common/testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <memory>
#include <string>

using testkit::TempDir;

namespace {

std::string bytes(std::initializer_list<unsigned> values)
{
    std::string out;
    for (unsigned v : values)
        out += static_cast<char>(v);
    return out;
}

} // namespace

TEST(FileDetectType, EveryMagicAndItsNearMisses)
{
    struct Case {
        std::string leading; // the file's first bytes; two more follow
        int         type;
    };
    const Case cases[] = {
        {"IWAD", FTYPE_IWAD},
        {"PWAD", FTYPE_PWAD},
        {"PACK", FTYPE_PACK},
        {"WAD2", FTYPE_WAD2},
        {bytes({0x17, 0, 0, 0}), FTYPE_NUM23},
        {"IDPO", FTYPE_IDPO},
        {"IDSP", FTYPE_IDSP},
        {"RIFF", FTYPE_RIFF},
        {".snd", FTYPE_SND},
        {"P1\n#", FTYPE_PBM_PLAIN},
        {"P2 3", FTYPE_PGM_PLAIN},
        {"P3\r\n", FTYPE_PPM_PLAIN},
        {"P4\n1", FTYPE_PBM_RAW},
        {"P5\n2", FTYPE_PGM_RAW},
        {"P6\n3", FTYPE_PPM_RAW},
        {bytes({'P', '6', 0, 0xFF}), FTYPE_PPM_RAW},
        {"BM6\x10", FTYPE_BMP},
        {bytes({'B', 'M', 0, 0}), FTYPE_BMP},
        {"GIF87a", FTYPE_GIF},
        {"GIF89a", FTYPE_GIF},
        {bytes({0x0A, 0x05, 0x01, 0x08}), FTYPE_PCX},
        // Near misses: case matters, every byte is compared.
        {"wad2", FTYPE_UNKNOWN},
        {"Wad2", FTYPE_UNKNOWN},
        {"WAD3", FTYPE_UNKNOWN},
        {bytes({'W', 'A', 'D', 0}), FTYPE_UNKNOWN},
        {bytes({'P', 'A', 'C', 0}), FTYPE_UNKNOWN},
        {bytes({0x17, 0, 0, 1}), FTYPE_UNKNOWN},
        {bytes({0x18, 0, 0, 0}), FTYPE_UNKNOWN},
        {".SND", FTYPE_UNKNOWN},
        {"P7\n1", FTYPE_UNKNOWN},
        {"P0\n1", FTYPE_UNKNOWN},
        {"p6\n1", FTYPE_UNKNOWN},
        {"Bm\x01\x02", FTYPE_UNKNOWN},
        {"GIF7", FTYPE_UNKNOWN},
        {"gif8", FTYPE_UNKNOWN},
        {bytes({0x0A, 0x03, 0x01, 0x08}), FTYPE_UNKNOWN}, // other version
        {bytes({0x0A, 0x05, 0x00, 0x08}), FTYPE_UNKNOWN}, // not run-length
        {bytes({0x0A, 0x05, 0x01, 0x04}), FTYPE_UNKNOWN}, // 4 bits per pixel
        {bytes({0x0B, 0x05, 0x01, 0x08}), FTYPE_UNKNOWN},
        {bytes({0, 0, 0, 0}), FTYPE_UNKNOWN},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.leading));
        testkit::write_file(dir / "f", c.leading + "zz");
        StreamPtr stream(std::fopen((dir / "f").c_str(), "rb"));
        ASSERT_TRUE(stream);
        EXPECT_EQ(file_detect_type(stream.get()), c.type);
        EXPECT_EQ(std::ftell(stream.get()), 4); // not moved back
    }
}

TEST(FileDetectType, FewerThanFourBytesAreUnreadable)
{
    TempDir dir;
    for (const char *content : {"", "W", "WA", "WAD"}) {
        SCOPED_TRACE(content);
        testkit::write_file(dir / "short", content);
        StreamPtr stream(std::fopen((dir / "short").c_str(), "rb"));
        ASSERT_TRUE(stream);
        EXPECT_EQ(file_detect_type(stream.get()), FTYPE_UNREADABLE);

        int  type = 99;
        auto opened = file_open_detect((dir / "short").c_str(), &type);
        EXPECT_EQ(opened, nullptr);
        EXPECT_EQ(type, FTYPE_UNREADABLE);
    }
}

TEST(FileDetectType, ClassifiesAtTheStreamsPosition)
{
    TempDir dir;
    testkit::write_file(dir / "f", "junkWAD2rest");
    StreamPtr stream(std::fopen((dir / "f").c_str(), "rb"));
    ASSERT_TRUE(stream);
    std::fseek(stream.get(), 4, SEEK_SET);
    EXPECT_EQ(file_detect_type(stream.get()), FTYPE_WAD2);
    EXPECT_EQ(std::ftell(stream.get()), 8);
    EXPECT_EQ(file_detect_type(stream.get()), FTYPE_UNKNOWN); // "rest"
    EXPECT_EQ(file_detect_type(stream.get()), FTYPE_UNREADABLE);
}

TEST(FileOpenDetect, ReturnsTheStreamBehindTheMagic)
{
    TempDir dir;
    testkit::write_file(dir / "gfx.wad", "WAD2" + testkit::le32(0) + testkit::le32(12));
    testkit::write_file(dir / "notes.txt", "hello");

    int       type = 99;
    StreamPtr wad(file_open_detect((dir / "gfx.wad").c_str(), &type));
    ASSERT_TRUE(wad);
    EXPECT_EQ(type, FTYPE_WAD2);
    EXPECT_EQ(std::fgetc(wad.get()), 0); // the fifth byte: the count's first

    // An unknown file is still handed back open.
    type = 99;
    StreamPtr text(file_open_detect((dir / "notes.txt").c_str(), &type));
    ASSERT_TRUE(text);
    EXPECT_EQ(type, FTYPE_UNKNOWN);
    EXPECT_EQ(std::fgetc(text.get()), 'o');
}

TEST(FileOpenDetect, MissingFilesAndFoldersGiveNoStream)
{
    TempDir dir;
    for (const std::string &name : {dir / "missing.wad", dir.path(), dir / "missing/x.wad"}) {
        SCOPED_TRACE(name);
        int type = 99;
        EXPECT_EQ(file_open_detect(name.c_str(), &type), nullptr);
        EXPECT_EQ(type, FTYPE_UNREADABLE);
    }
}

TEST(FileDetectType, RealArchivesAreWad2)
{
    const std::string corpus = testkit::corpus_dir();
    DIR              *folder = opendir(corpus.c_str());
    if (!folder)
        GTEST_SKIP() << "no corpus at " << corpus;
    int seen = 0;
    while (dirent *entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() < 4 || name.substr(name.size() - 4) != ".wad")
            continue;
        SCOPED_TRACE(name);
        int       type = 99;
        StreamPtr stream(file_open_detect((corpus + "/" + name).c_str(), &type));
        EXPECT_TRUE(stream);
        EXPECT_EQ(type, FTYPE_WAD2);
        ++seen;
    }
    closedir(folder);
    if (seen == 0)
        GTEST_SKIP() << "no archives in " << corpus;
}
