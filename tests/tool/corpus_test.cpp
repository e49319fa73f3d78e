// Real archives from the wild, when the corpus folder is there: each lists,
// and extracts into files that hold exactly the entries' stored bytes.
#include "tool/tool_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <map>

using namespace toolkit;

namespace {

std::vector<std::string> corpus_archives()
{
    // An absent folder and one without archives both give an empty list, which makes the test skip
    // instead of fail.
    std::vector<std::string> archives;
    const std::string        dir = testkit::corpus_dir();
    if (!testkit::is_dir(dir))
        return archives;
    for (const std::string &name : testkit::list_files(dir)) {
        std::string lower = name;
        // Only A to Z are changed, so the result does not depend on the locale and bytes above
        // 0x7F pass through untouched.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
        // The length test comes first because size() - 4 would wrap around for a shorter name. It
        // also leaves out a file called just ".wad".
        if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".wad") == 0)
            archives.push_back(dir + "/" + name);
    }
    return archives;
}

// An entry name as the file it becomes. Windows cannot create the signs
// < > : " | ? * (the liquid textures' names begin with '*') nor bytes below
// 0x20; they are written as "%" and two hex digits there, and so is "%".
std::string created(const std::string &name)
{
#ifdef _WIN32
    std::string part;
    for (char c : name) {
        // As a signed char, a byte such as 0x80 would be negative and pass for a control byte
        // below 0x20.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || std::string("<>:\"|?*%").find(c) != std::string::npos) {
            // Room for the "%", two digits and the terminating zero: '*' is 0x2A and becomes
            // "%2A".
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            part += escape;
        } else {
            part += c;
        }
    }
    return part;
#else
    return name;
#endif
}

const char *extension(char type)
{
    // These are the extensions of raw copies; a converted picture gets ".bmp" instead, which this
    // test does not look up.
    switch (type) {
    case '@':
        return ".lmp";
    case 'B':
        return ".pic";
    case 'E':
        return ".bit";
    default:
        return ".xxx";
    }
}

// The table the listing prints, one row per entry in the documented layout.
std::string expected_listing(const std::vector<Wad2Entry> &directory)
{
    std::string text = "num    offset     size    size   type cmpr  entry name\n"
                       "       (hex)      (dec)   (dec)\n";
    uint32_t    sum = 0;
    char        line[200];
    for (size_t i = 0; i < directory.size(); ++i) {
        const Wad2Entry &e = directory[i];
        // The sizes go through int32_t so that one of 0x80000000 or more prints as negative even
        // where long has 64 bits. The offset stays unsigned.
        std::snprintf(line, sizeof line, "%3u  0x%08lx  %6ld  %6ld   %c    %d    %s\n", (unsigned)i,
                      (unsigned long)e.offset, (long)(int32_t)e.disk_size, (long)(int32_t)e.size,
                      e.type, (int)e.compression, toolkit::name_of(e).c_str());
        text += line;
        // The sum is unsigned and wraps at 32 bits, unlike the signed sizes in the rows.
        sum += e.disk_size;
    }
    const uint32_t count = static_cast<uint32_t>(directory.size());
    std::snprintf(line, sizeof line, "\nTotal size for %3u entries:  %7lu bytes.\n",
                  (unsigned)count, (unsigned long)sum);
    text += line;
    std::snprintf(line, sizeof line, "Size of the WAD2 directory:  %7lu bytes.\n",
                  (unsigned long)(count * 32));
    text += line;
    // The 12 is the header: three entries holding 785 bytes give 12 + 96 + 785 = 893.
    std::snprintf(line, sizeof line, "Total (header + data + dir): %7lu bytes.\n",
                  (unsigned long)(12 + count * 32 + sum));
    return text + line;
}

bool has_palette(const std::vector<Wad2Entry> &directory)
{
    for (const Wad2Entry &e : directory) {
        std::string name = toolkit::name_of(e);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; });
        // Both must match: an '@' entry named "palette" counts in any case of letters, a picture
        // named PALETTE does not.
        if (e.type == '@' && name == "PALETTE")
            return true;
    }
    return false;
}

} // namespace

TEST(Corpus, EveryArchiveListsAndExtractsByteForByte)
{
    const std::vector<std::string> archives = corpus_archives();
    if (archives.empty())
        GTEST_SKIP() << "no corpus at " << testkit::corpus_dir();
    for (const std::string &path : archives) {
        SCOPED_TRACE(path);
        const std::string            bytes = testkit::read_file(path);
        // The expected output is built from the archive's bytes by the test's own parser, so the
        // tool is not compared with itself.
        const std::vector<Wad2Entry> directory = toolkit::parse_directory(bytes);
        TempDir                      tmp;

        const toolkit::ToolRun listing = run_tool(tmp, {"-v", path});
        toolkit::expect_run(listing, 0, expected_listing(directory));
        // The archive lies outside the temporary folder, so a listing must leave that folder
        // empty.
        EXPECT_TRUE(listing.files.empty());

        // A later entry of the same name and type overwrites an earlier one.
        std::map<std::string, std::string> files;
        std::string                        progress, index = "BEGIN WAD2\n";
        uint32_t                           total = 0;
        for (const Wad2Entry &e : directory) {
            const std::string file = created(toolkit::name_of(e)) + extension(e.type);
            // Assigning by key keeps the bytes of the last entry for a repeated file name, while
            // the progress, index and total below still count each entry.
            files["out/" + file] = bytes.substr(e.offset, e.disk_size);
            progress += toolkit::saving((long)(int32_t)e.disk_size, "out", file);
            // The index keeps the stored name on the left and the created file name on the right;
            // they differ in more than the extension only where characters were escaped.
            index += "+ " + toolkit::name_of(e) + " " + e.type + " = " + file + "\n";
            total += e.disk_size;
        }
        files["out/Index.txt"] = crlf(index + "END WAD2\n");
        const toolkit::ToolRun run = run_tool(tmp, {"-d", "out", path});
        toolkit::expect_run(run, 0,
                            creating("out") + progress +
                                summary(total, static_cast<unsigned>(directory.size())));
        // A map is walked in key order, which gives the sorted names that the run's file list is
        // compared with.
        std::vector<std::string> expected_names;
        for (const auto &f : files)
            expected_names.push_back(f.first);
        EXPECT_EQ(run.files, expected_names);
        for (const auto &f : files)
            EXPECT_EQ(testkit::read_file(tmp / f.first), f.second) << f.first;

        // Conversion needs the archive's own palette; without one the run
        // stops before it writes anything.
        TempDir                converted_tmp;
        // A fresh folder is needed here: the raw run has already filled "out" in the other one,
        // which would hide whether this run wrote anything.
        const toolkit::ToolRun converted = run_tool(converted_tmp, {"-c", "-d", "out", path});
        if (has_palette(directory)) {
            // Only success is checked, with the tool's output shown on failure; the converted
            // files are not compared.
            EXPECT_EQ(converted.outcome.status, 0) << converted.outcome.out;
        } else {
            toolkit::expect_run(converted, 5, framed("Could not unpack all entries from " + path));
            EXPECT_TRUE(converted.files.empty());
        }
    }
}
