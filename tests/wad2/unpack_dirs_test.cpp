// The directories on the way to each extracted file. An extraction remembers
// the directory it made last, so these orders of entries are the ones a
// wrong memory would get wrong: deeper and shallower parts, siblings whose
// names share a prefix, leaving a directory and coming back.
#include "common/testkit.h"
#include "support/mem.h"
#include "support/owned.h"
#include "wad2/wad2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Extracts every entry of the archive at path into out; the call's result.
int unpack_all(const std::string &path, const std::string &out)
{
    StreamPtr stream(std::fopen(path.c_str(), "rb"));
    EXPECT_TRUE(stream);
    if (!stream)
        return -1;
    uint16_t          count = 0;
    MemPtr<Wad2Entry> directory(wad2_read_directory(stream.get(), 0, &count));
    EXPECT_TRUE(directory);
    if (!directory)
        return -1;
    return wad2_unpack(nullptr, stream.get(), 0, directory.get(), count, count, out.c_str(), 0);
}

} // namespace

TEST(UnpackDirectories, EveryFileGetsItsDirectoriesWhateverCameBefore)
{
    struct Case {
        const char              *what;
        std::vector<std::string> names; // every entry is '@', so each file is name + ".lmp"
    };
    const Case cases[] = {
        {"deeper after shallower", {"A/X", "A/B/Y", "A/B/C/Z"}},
        {"shallower after deeper", {"A/B/C/Z", "A/B/Y", "A/X"}},
        {"siblings sharing a prefix", {"A/X", "AB/Y", "A/Z", "ABC/W", "AB/V"}},
        {"leaving and coming back", {"X", "D/Y", "Z", "D/W", "E/V", "D/U"}},
        {"both separators", {"F\\G\\X", "F/G/Y", "F\\H/Z", "F/G\\W"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir           tmp;
        std::vector<testkit::Lump> lumps;
        std::vector<std::string>   expected{"Index.txt"};
        for (const std::string &name : c.names) {
            lumps.push_back({name, '@', name});
            std::string file = name + ".lmp";
            std::replace(file.begin(), file.end(), '\\', '/');
            expected.push_back(file);
        }
        std::sort(expected.begin(), expected.end());
        testkit::write_file(tmp / "a.wad", testkit::build_wad(lumps));

        ASSERT_EQ(unpack_all(tmp / "a.wad", tmp / "out"), 1);
        EXPECT_EQ(testkit::list_files(tmp / "out"), expected);
        for (const std::string &name : c.names) {
            std::string file = name + ".lmp";
            std::replace(file.begin(), file.end(), '\\', '/');
            EXPECT_EQ(testkit::read_file(tmp / ("out/" + file)), name);
        }
    }
}

// Nothing is remembered from one call to the next: a tree removed between two
// extractions is made again, parents and all.
TEST(UnpackDirectories, NextCallMakesARemovedTreeAgain)
{
    testkit::TempDir tmp;
    testkit::write_file(tmp / "a.wad", testkit::build_wad({{"S/T/X", '@', "1"}, {"Y", '@', "2"}}));
    const std::string out = tmp / "deep/out";
    ASSERT_EQ(unpack_all(tmp / "a.wad", out), 1);
    std::filesystem::remove_all(tmp / "deep");
    ASSERT_EQ(unpack_all(tmp / "a.wad", out), 1);
    EXPECT_EQ(testkit::list_files(out),
              (std::vector<std::string>{"Index.txt", "S/T/X.lmp", "Y.lmp"}));
    EXPECT_EQ(testkit::read_file(out + "/S/T/X.lmp"), "1");
}
