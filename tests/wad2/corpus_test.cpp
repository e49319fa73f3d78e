// Real archives: every directory reads, every entry lies inside its file, and
// rewriting an archive with the writer gives back the same entries and data.
#include "wad2_testing.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <vector>

using namespace wad2test;

namespace {

std::vector<std::string> corpus_archives()
{
    std::vector<std::string> paths;
    const std::string        dir = testkit::corpus_dir();
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wad") == 0)
                paths.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string upper(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

TEST(Wad2Corpus, RewrittenArchivesKeepEveryEntry)
{
    const std::vector<std::string> archives = corpus_archives();
    if (archives.empty())
        GTEST_SKIP() << "no corpus at " << testkit::corpus_dir();

    for (const std::string &path : archives) {
        SCOPED_TRACE(path);
        const std::string original = testkit::read_file(path);
        StreamPtr         input = stream_of(original);
        ASSERT_TRUE(input);
        uint16_t          count = 0;
        MemPtr<Wad2Entry> directory(wad2_read_directory(input.get(), 0, &count));
        ASSERT_TRUE(directory);
        ASSERT_GT(count, 0);

        StreamPtr output(testkit::temp_stream());
        ASSERT_TRUE(output);
        OwnedWriter writer;
        ASSERT_EQ(wad2_writer_begin(output.get(), &writer), 1);
        for (uint16_t i = 0; i < count; ++i) {
            const Wad2Entry &e = directory.get()[i];
            ASSERT_LE(static_cast<uint64_t>(e.offset) + e.disk_size, original.size());
            const std::string name(e.name, strnlen(e.name, sizeof e.name));
            ASSERT_EQ(wad2_writer_add(output.get(), &writer, name.c_str(), e.disk_size, e.type), 1);
            ASSERT_EQ(std::fwrite(original.data() + e.offset, 1, e.disk_size, output.get()),
                      e.disk_size);
        }
        const uint32_t    length = wad2_writer_finish(output.get(), &writer);
        const std::string rewritten = contents_of(output.get());
        ASSERT_EQ(length, rewritten.size());

        uint16_t          again = 0;
        MemPtr<Wad2Entry> reread(wad2_read_directory(output.get(), 0, &again));
        ASSERT_TRUE(reread);
        ASSERT_EQ(again, count);
        for (uint16_t i = 0; i < count; ++i) {
            const Wad2Entry &before = directory.get()[i];
            const Wad2Entry &after = reread.get()[i];
            // Bytes after a name's zero are not part of the name: the writer
            // zero-fills them.
            const std::string name(before.name, strnlen(before.name, sizeof before.name));
            EXPECT_EQ(field_of(after), field(upper(name)));
            EXPECT_EQ(after.type, before.type);
            EXPECT_EQ(after.disk_size, before.disk_size);
            EXPECT_EQ(rewritten.substr(after.offset, after.disk_size),
                      original.substr(before.offset, before.disk_size));
        }
    }
}
