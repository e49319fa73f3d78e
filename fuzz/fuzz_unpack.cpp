// Extraction of arbitrary bytes into a fresh folder, raw or converting, all
// entries or one.
//
// After every run the scratch folder is walked: a file or folder anywhere but
// inside the output folder is a finding. The output folder lies six levels
// below the scratch folder, deeper than a 16-byte name can climb, so any escape
// through a name lands where the walk sees it. When the call succeeds, every
// file and the index block are checked against the input.
//
// The input is the archive. Its last byte holds the options of the run: bit 0
// converts, bit 1 selects the one entry that the byte before it names, bit 2
// prints progress lines, bit 3 puts the archive at base 7 of its file.
#include "fuzz_common.h"
#include "support/owned.h"

#include "support/mem.h"
#include "wad2/wad2.h"

#include <map>
#include <string>

namespace {

const char         CHAIN[] = "d1/d2/d3/d4/d5/d6";
const char         PREFIX[] = "prefix!"; // 7 bytes in front of the archive at base 7
constexpr uint32_t BASE = 7;

std::string root_path(const std::string &rel)
{
    return std::string(fuzz::scratch_root()) + "/" + rel;
}

void make_chain()
{
    static bool made = false;
    if (made)
        return;
    std::string path;
    for (const char *p = CHAIN;; ++p) {
        if (*p == '/' || *p == '\0')
            FUZZ_CHECK(mkdir(root_path(path).c_str(), 0755) == 0, "scratch chain");
        if (*p == '\0')
            break;
        path += *p;
    }
    made = true;
}

void write_whole(const std::string &path, const std::string &bytes)
{
    StreamPtr out(std::fopen(path.c_str(), "wb"));
    FUZZ_CHECK(out, "archive file");
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size(), "archive");
    FUZZ_CHECK(std::fclose(out.release()) == 0, "archive close");
}

std::string read_whole(const std::string &path)
{
    std::string bytes;
    StreamPtr   in(std::fopen(path.c_str(), "rb"));
    if (!in)
        return bytes;
    char   buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
        bytes.append(buffer, n);
    return bytes;
}

// Nothing but the archive, the chain and what lies inside the output folder.
void check_confined()
{
    const std::string        out = std::string(CHAIN) + "/out";
    std::vector<std::string> found;
    fuzz::list_tree(fuzz::scratch_root(), "", found);
    for (const std::string &path : found) {
        const bool allowed = path == "archive.wad" || path == out ||
                             path.compare(0, out.size() + 1, out + "/") == 0 ||
                             std::string(CHAIN).compare(0, path.size(), path) == 0;
        if (!allowed)
            std::fprintf(stderr, "written outside the output folder: %s\n", path.c_str());
        FUZZ_CHECK(allowed, "extraction stayed inside its output folder");
    }
}

bool equal_folded(const std::string &name, const char *word)
{
    if (name.size() != std::strlen(word))
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c) != word[i])
            return false;
    }
    return true;
}

// The file a part names, relative to the output folder: both separators split,
// empty and "." components name nothing.
std::string normalised(const std::string &file_part)
{
    std::string result, component;
    for (size_t i = 0; i <= file_part.size(); ++i) {
        if (i == file_part.size() || file_part[i] == '/' || file_part[i] == '\\') {
            if (!component.empty() && component != ".")
                result += (result.empty() ? "" : "/") + component;
            component.clear();
        } else {
            component += file_part[i];
        }
    }
    return result;
}

struct Written {
    std::string bytes; // a raw copy's expected bytes
    bool        bmp;   // a conversion, checked by its header
};

// After a successful call: the index block, the summary line and every file.
void check_success(const std::string &archive, const Wad2Entry *directory, uint16_t count,
                   uint16_t selected, bool convert, const std::string &messages, bool with_messages)
{
    const std::string              out = root_path(std::string(CHAIN) + "/out");
    std::string                    index = "BEGIN WAD2\n";
    std::map<std::string, Written> files;
    uint32_t                       total = 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (selected < count && i != selected)
            continue;
        const Wad2Entry  &entry = directory[i];
        const std::string name(entry.name, strnlen(entry.name, sizeof entry.name));
        const bool        picture = convert && (entry.type == 'B' || entry.type == 'E');
        const char       *ext = picture             ? ".bmp"
                                : entry.type == '@' ? ".lmp"
                                : entry.type == 'B' ? ".pic"
                                : entry.type == 'E' ? ".bit"
                                                    : ".xxx";
        index.append("+ ").append(name).append(" ").append(1, entry.type);
        index.append(picture ? " #= " : " = ").append(name).append(ext).append("\n");
        Written &file = files[normalised(name + ext)];
        file.bmp = picture;
        // The archive text holds the archive alone, without what lies before
        // its base in the file.
        const uint8_t *lump = reinterpret_cast<const uint8_t *>(archive.data()) + entry.offset;
        if (!picture) {
            file.bytes.assign(reinterpret_cast<const char *>(lump), entry.disk_size);
            total += entry.disk_size;
        } else {
            uint32_t w = 128, h = 128;
            if (entry.type == 'B') {
                w = fuzz::le32(lump);
                h = fuzz::le32(lump + 4);
            } else if (equal_folded(name, "CONBACK")) {
                w = 320;
                h = 200;
            }
            total += 1078 + ((w + 3) & ~3u) * h;
        }
    }
    index += "END WAD2\n";
    std::string stored;
    for (char c : index)
        stored += c == '\n' ? std::string("\r\n") : std::string(1, c);
    FUZZ_CHECK(read_whole(out + "/Index.txt") == stored, "index block");

    for (const auto &file : files) {
        const std::string bytes = read_whole(out + "/" + file.first);
        if (file.second.bmp)
            FUZZ_CHECK(bytes.size() >= 1078 && bytes.compare(0, 2, "BM") == 0 &&
                           fuzz::le32(reinterpret_cast<const uint8_t *>(bytes.data()) + 2) ==
                               bytes.size(),
                       "converted file");
        else
            FUZZ_CHECK(bytes == file.second.bytes, "raw copy");
    }

    if (with_messages && selected >= count) {
        const std::string summary =
            "Saved " + std::to_string(total) + " bytes in " + std::to_string(count) + " files.\n";
        FUZZ_CHECK(
            messages.size() >= summary.size() &&
                messages.compare(messages.size() - summary.size(), summary.size(), summary) == 0,
            "summary line");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint8_t  options = size > 0 ? data[size - 1] : 0;
    const bool     convert = options & 1;
    const bool     one = options & 2;
    const bool     progress = options & 4;
    const uint32_t base = (options & 8) ? BASE : 0;

    make_chain();
    const std::string archive(reinterpret_cast<const char *>(data), size);
    const std::string path = root_path("archive.wad");
    write_whole(path, (base ? std::string(PREFIX) : std::string()) + archive);
    const std::string out = root_path(std::string(CHAIN) + "/out");

    {
        StreamPtr          stream(std::fopen(path.c_str(), "rb"));
        fuzz::OutputStream messages;
        FUZZ_CHECK(stream, "archive open");
        uint16_t          count = 0;
        MemPtr<Wad2Entry> directory(wad2_read_directory(stream.get(), base, &count));
        std::FILE        *talk = progress ? messages.get() : nullptr;
        if (!directory) {
            FUZZ_CHECK(wad2_unpack(talk, stream.get(), base, nullptr, 0, 0, out.c_str(), convert) ==
                           0,
                       "unpack without a directory");
            FUZZ_CHECK(!fuzz::is_directory(out), "nothing made without a directory");
        } else {
            const uint16_t selected =
                one ? static_cast<uint16_t>((size > 1 ? data[size - 2] : 0) % count) : count;
            const int         result = wad2_unpack(talk, stream.get(), base, directory.get(), count,
                                                   selected, out.c_str(), convert ? 1 : 0);
            const std::string text = messages.close();
            check_confined();
            if (result == 1)
                check_success(archive, directory.get(), count, selected, convert, text, progress);
        }
    }
    check_confined();
    fuzz::remove_tree(out);
    return 0;
}
