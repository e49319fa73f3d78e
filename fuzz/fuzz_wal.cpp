// Quake 2 textures through the archive interface over arbitrary bytes: what
// opens as one keeps the reader's promises (one entry, the whole file, level
// 0 inside, sides within bounds), the check agrees with the opening, and the
// same bytes inside a PAK open the same way; its description (Wal.txt),
// read back, builds the same file from the levels extraction writes; and the
// bytes read as a description never make the writer overrun.
//
// Input: the texture.
#include "fuzz_common.h"

#include "archive/archive.h"
#include "archive/wal.h"
#include "archive/wal_text.h"
#include "archive/wal_write.h"

#include <string>
#include <vector>

namespace {

// A PAK of one entry holding the bytes.
std::string pak_of(const uint8_t *data, size_t size)
{
    std::string pak = "PACK";
    auto        le = [&pak](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            pak += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    le(static_cast<uint32_t>(12 + size));
    le(64);
    pak.append(reinterpret_cast<const char *>(data), size);
    std::string name = "textures/x.wal";
    name.resize(56, '\0');
    pak += name;
    le(12);
    le(static_cast<uint32_t>(size));
    return pak;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::InputStream    in(data, size);
    Archive              archive;
    const ArchiveProblem problem = archive_open_stream(in.get(), 0, size, &archive);

    std::vector<ArchiveFinding> findings;
    FUZZ_CHECK(wal_check(in.get(), 0, size, &findings) == 1, "the check runs to its end");
    bool level_zero_error = false;
    for (const ArchiveFinding &finding : findings) {
        FUZZ_CHECK(!finding.about_entry, "findings are about the header");
        FUZZ_CHECK(!finding.what.empty(), "a finding says something");
        if (finding.severity == Severity::error &&
            (finding.what.rfind("level 0 ", 0) == 0 || finding.what.rfind("sides ", 0) == 0 ||
             finding.what.rfind("header ", 0) == 0))
            level_zero_error = true;
    }

    WalHeader  header;
    const bool is_wal = problem == ArchiveProblem::none && wal_archive_header(archive, &header);
    if (is_wal) {
        FUZZ_CHECK(archive.count == 1, "one entry");
        const ArchiveEntry entry = archive_entry(archive, 0);
        FUZZ_CHECK(entry.offset == 0 && entry.size == size, "the entry is the whole file");
        FUZZ_CHECK(entry.name == header.name, "the entry's name is the texture's");
        FUZZ_CHECK(header.width >= 1 && header.width <= 65535 && header.height >= 1 &&
                       header.height <= 65535,
                   "sides within bounds");
        FUZZ_CHECK(wal_level_inside(header, 0, size), "level 0 inside the file");
        FUZZ_CHECK(!level_zero_error, "the check finds no fault in what opened");
        FUZZ_CHECK(archive.reader->find_palette(archive) == archive.count, "no palette");
        for (int level = 0; level < WAL_LEVELS; ++level)
            FUZZ_CHECK(wal_level_size(header, level) <= size, "a level inside is no larger");
        for (int level = 0; level < WAL_LEVELS; ++level) {
            Picture *picture = wal_read_level(in.get(), 0, size, header, level);
            FUZZ_CHECK(level != 0 || picture, "level 0 reads");
            if (picture) {
                FUZZ_CHECK(picture->width == header.width >> level &&
                               picture->height == header.height >> level,
                           "a level's sides");
                FUZZ_CHECK(std::memcmp(picture->pixels, data + header.offsets[level],
                                       size_t{picture->width} * picture->height) == 0,
                           "a level's pixels are its bytes");
            }
            pic_free(picture);
        }
        // As extraction with --mips writes it: the levels up to the first
        // that cannot be read, the rest kept as bytes.
        WalLayout whole;
        whole.width = header.width;
        whole.height = header.height;
        std::memcpy(whole.offsets, header.offsets, sizeof whole.offsets);
        whole.length = size;
        int levels = 0;
        while (levels < WAL_LEVELS && wal_level_whole(whole, levels))
            ++levels;
        const std::vector<std::string> files{"0.png", "1.png", "2.png", "3.png"};
        std::string                    text;
        FUZZ_CHECK(wal_describe(in.get(), 0, size, header,
                                std::vector<std::string>(files.begin(), files.begin() + levels),
                                true, &text),
                   "a WAL that opened is described");
        WalDescription description;
        WalTextProblem text_problem;
        FUZZ_CHECK(wal_read_description(text, &description, &text_problem),
                   "its description reads back");
        PicturePtr     pictures[WAL_LEVELS];
        const Picture *given[WAL_LEVELS] = {};
        for (int level = 0; level < levels; ++level) {
            pictures[level].reset(wal_read_level(in.get(), 0, size, header, level));
            given[level] = pictures[level].get();
        }
        std::string built;
        FUZZ_CHECK(wal_build(description.layout, given, description.kept, &built).cause ==
                           WalWriteCause::none &&
                       built.size() == size && std::memcmp(built.data(), data, size) == 0,
                   "the description and the levels give the same file");
        FUZZ_CHECK(wal_flag_names(header.flags).empty() == (header.flags == 0), "flag names");
        FUZZ_CHECK(wal_contents_names(header.contents).empty() == (header.contents == 0),
                   "contents names");
    }

    // The bytes as a description: what reads builds a file of its length
    // or is refused, never past what the description gives.
    WalDescription described;
    WalTextProblem described_problem;
    if (wal_read_description(std::string(reinterpret_cast<const char *>(data), size), &described,
                             &described_problem)) {
        std::string    built;
        const Picture *none[WAL_LEVELS] = {};
        if (wal_build(described.layout, none, described.kept, &built).cause == WalWriteCause::none)
            FUZZ_CHECK(built.size() == described.layout.length, "the file is its length");
    }

    // The same bytes as an entry of a PAK.
    const std::string pak = pak_of(data, size);
    fuzz::InputStream pak_in(reinterpret_cast<const uint8_t *>(pak.data()), pak.size());
    Archive           outer, inner;
    FUZZ_CHECK(archive_open_stream(pak_in.get(), 0, pak.size(), &outer) == ArchiveProblem::none,
               "the PAK opens");
    const ArchiveProblem inner_problem = archive_open_entry(outer, 0, &inner);
    WalHeader            inner_header;
    const bool           inner_wal =
        inner_problem == ArchiveProblem::none && wal_archive_header(inner, &inner_header);
    FUZZ_CHECK(inner_wal == is_wal, "a WAL inside a PAK opens as the file does");
    if (inner_wal)
        FUZZ_CHECK(inner_header.name == header.name && inner_header.width == header.width &&
                       inner_header.offsets[3] == header.offsets[3],
                   "the same header");
    return 0;
}
