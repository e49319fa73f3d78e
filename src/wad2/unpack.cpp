// Extraction: archive entries become files in an output directory, raw or as
// BMP pictures, and every call appends a block to the directory's Index.txt
// that maps those files back to the entries.
#include "wad2/wad2.h"

#include "picture/picture.h"
#include "support/ascii.h"
#include "support/file.h"
#include "support/mem.h"
#include "support/msg.h"
#include "support/owned.h"
#include "support/path.h"
#include "support/platform.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct PictureFreer {
    void operator()(Picture *picture) const { pic_free(picture); }
};
using PicturePtr = std::unique_ptr<Picture, PictureFreer>;

constexpr size_t NAME_FIELD = sizeof(Wad2Entry::name);

// Console fonts and backgrounds are stored without a size header; only these
// two names have a size everyone agrees on.
constexpr uint16_t CONCHARS_SIDE = 128;
constexpr uint16_t CONBACK_WIDTH = 320;
constexpr uint16_t CONBACK_HEIGHT = 200;
const char         INDEX_NAME[] = "Index.txt";

// A BMP goes out in rows of a few hundred bytes; its file gets a buffer of one
// piece, so the system sees a write per 32 KiB and not per row.
constexpr size_t PICTURE_BUFFER = 32768;

// The name field up to its first zero byte: a name may fill all 16 bytes with
// no terminator.
std::string entry_name(const Wad2Entry &entry)
{
    const void  *zero = std::memchr(entry.name, '\0', NAME_FIELD);
    const size_t length =
        zero ? static_cast<size_t>(static_cast<const char *>(zero) - entry.name) : NAME_FIELD;
    return std::string(entry.name, length);
}

// The whole name, ASCII letters folded and nothing else: the C locale's idea
// of case must not decide which entry is the palette.
bool name_is(const std::string &name, const char *wanted)
{
    return ascii_equal_nocase(name.c_str(), wanted);
}

const char *extension_for(char type, bool converting)
{
    switch (type) {
    case '@':
        return ".lmp";
    case 'B':
        return converting ? ".bmp" : ".pic";
    case 'E':
        return converting ? ".bmp" : ".bit";
    default:
        return ".xxx";
    }
}

// Names come from the archive: a ".." component between separators of either
// kind would climb out of the output directory.
bool climbs_out(const std::string &file_part)
{
    size_t start = 0;
    for (;;) {
        const size_t end = file_part.find_first_of("/\\", start);
        const size_t length = (end == std::string::npos ? file_part.size() : end) - start;
        if (file_part.compare(start, length, "..") == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

// The picture and palette readers take a 32-bit position. Base and offset are
// each 32-bit, so their sum may not be: such a lump cannot be read, and a
// wrapped position would read some other bytes.
bool lump_position(uint32_t base, uint32_t offset, uint32_t *position)
{
    const uint64_t sum = uint64_t{base} + offset;
    if (sum > UINT32_MAX)
        return false;
    *position = static_cast<uint32_t>(sum);
    return true;
}

// A line of the index file, formatted first and then written with the
// platform's line ends.
bool write_index(std::FILE *index, const char *format, ...) HOX_PRINTF(2, 3);
bool write_index(std::FILE *index, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return false;
    }
    std::vector<char> line(static_cast<size_t>(length) + 1);
    std::vsnprintf(line.data(), line.size(), format, again);
    va_end(again);
    return platform_write_text(index, line.data(), static_cast<size_t>(length)) == 1;
}

// Buffered bytes are only known to be on disk once the close succeeds.
bool close_stream(StreamPtr &stream)
{
    return std::fclose(stream.release()) == 0;
}

// What one call works with. The path text holds the output directory and its
// separator up to prefix_length; each file puts its own part behind them.
struct Extraction {
    std::FILE     *messages;
    std::FILE     *archive;
    uint32_t       base;
    bool           converting;
    const Palette *palette;
    std::FILE     *index;
    std::string    path;
    size_t         prefix_length;
    uint32_t       total;
    uint8_t       *picture_buffer; // for the stream of the BMP in hand
    bool           made_any;
    std::string    made_directory;
};

// The entries of an archive mostly land in one directory. Asking for every
// component of it again for each file costs a failing mkdir per component and
// file, so a directory part just handled is not asked for again in this call;
// any other part, a subdirectory in an entry's name, still gets all of its
// missing directories made.
void make_directories(Extraction &x)
{
    const size_t end = x.path.find_last_of("/\\");
    const size_t length = end == std::string::npos ? 0 : end;
    if (x.made_any && x.made_directory.compare(0, std::string::npos, x.path, 0, length) == 0)
        return;
    path_make_dirs(x.path.c_str());
    x.made_directory.assign(x.path, 0, length);
    x.made_any = true;
}

// Points the path text at file_part under the output directory, in the form
// the platform opens.
void set_file_part(Extraction &x, const std::string &file_part)
{
    x.path.resize(x.prefix_length);
    x.path += file_part;
    platform_native_path(x.path);
}

bool convert_entry(Extraction &x, const Wad2Entry &entry, const std::string &name,
                   std::FILE *output)
{
    uint32_t position = 0;
    if (!lump_position(x.base, entry.offset, &position))
        return false;
    PicturePtr picture;
    if (entry.type == 'B')
        picture.reset(pic_read_sized(x.archive, position));
    else if (name_is(name, "CONCHARS"))
        picture.reset(pic_read_raw(x.archive, position, CONCHARS_SIDE, CONCHARS_SIDE));
    else if (name_is(name, "CONBACK"))
        picture.reset(pic_read_raw(x.archive, position, CONBACK_WIDTH, CONBACK_HEIGHT));
    if (!picture)
        return false;
    const uint32_t written = pic_write_bmp(output, picture.get(), x.palette);
    if (written == 0)
        return false;
    x.total += written;
    return true;
}

bool copy_entry(Extraction &x, const Wad2Entry &entry, std::FILE *output)
{
    // 64-bit, so a base near the end of a large stream cannot wrap around.
    if (platform_seek(x.archive, int64_t{x.base} + entry.offset, SEEK_SET) != 0)
        return false;
    if (!file_copy(output, x.archive, entry.disk_size))
        return false;
    x.total += entry.disk_size;
    return true;
}

bool unpack_entry(Extraction &x, const Wad2Entry &entry)
{
    const std::string name = entry_name(entry);
    std::string       file_part = name + extension_for(entry.type, x.converting);
    if (climbs_out(file_part))
        return false;
    platform_encode_file_part(file_part);
    set_file_part(x, file_part);

    if (x.messages)
        std::fprintf(x.messages, "Saving %6ld bytes to %s\n", (long)(int32_t)entry.disk_size,
                     x.path.c_str());
    make_directories(x);
    StreamPtr output(std::fopen(x.path.c_str(), "wb"));
    if (!output)
        return false;
    const bool picture = x.converting && (entry.type == 'B' || entry.type == 'E');
    // A raw copy hands over whole pieces: unbuffered, each is one write to the
    // system and no copy through a stream buffer of another size.
    if (picture)
        std::setvbuf(output.get(), reinterpret_cast<char *>(x.picture_buffer), _IOFBF,
                     PICTURE_BUFFER);
    else
        std::setvbuf(output.get(), nullptr, _IONBF, 0);

    // The index line goes first, so that a file left behind by a failure
    // still has its line.
    if (!write_index(x.index, picture ? "+ %s %c #= %s\n" : "+ %s %c = %s\n", name.c_str(),
                     entry.type, file_part.c_str()))
        return false;
    if (picture ? !convert_entry(x, entry, name, output.get())
                : !copy_entry(x, entry, output.get()))
        return false;
    return close_stream(output);
}

const Wad2Entry *find_palette(const Wad2Entry *directory, uint16_t count)
{
    for (uint16_t i = 0; i < count; ++i) {
        if (directory[i].type == '@' && name_is(entry_name(directory[i]), "PALETTE"))
            return &directory[i];
    }
    return nullptr;
}

} // namespace

int wad2_unpack(std::FILE *messages, std::FILE *archive, uint32_t base, const Wad2Entry *directory,
                uint16_t count, uint16_t selected, const char *output_directory, int convert)
{
    if (!archive || !directory || count == 0)
        return 0;
    if (!output_directory)
        output_directory = ".";

    Extraction x{};
    x.messages = messages;
    x.archive = archive;
    x.base = base;
    x.converting = convert == 1;

    MemPtr<Palette> palette;
    if (x.converting) {
        const Wad2Entry *entry = find_palette(directory, count);
        uint32_t         position = 0;
        if (!entry || !lump_position(base, entry->offset, &position))
            return 0;
        palette.reset(pal_read(archive, position));
        if (!palette)
            return 0;
        x.palette = palette.get();
    }
    // Outlives every output stream of the call, which are closed entry by entry.
    MemPtr<uint8_t> picture_buffer;
    if (x.converting) {
        picture_buffer.reset(static_cast<uint8_t *>(mem_alloc(PICTURE_BUFFER)));
        x.picture_buffer = picture_buffer.get();
    }

    x.path = output_directory;
    if (x.path.empty() || (x.path.back() != '/' && x.path.back() != '\\'))
        x.path += PLATFORM_SEPARATOR;
    x.prefix_length = x.path.size();

    set_file_part(x, INDEX_NAME);
    if (messages)
        std::fprintf(messages, "Creating index file %s\n", x.path.c_str());
    make_directories(x);
    StreamPtr index(platform_open_index(x.path.c_str()));
    if (!index)
        return 0;
    x.index = index.get();
    if (!write_index(x.index, "BEGIN WAD2\n"))
        return 0;

    const bool all = selected >= count;
    for (uint16_t i = 0; i < count; ++i) {
        if (!all && i != selected)
            continue;
        if (!unpack_entry(x, directory[i]))
            return 0;
    }

    if (messages && all)
        std::fprintf(messages, "Saved %lu bytes in %u files.\n", (unsigned long)x.total,
                     (unsigned)count);
    if (!write_index(x.index, "END WAD2\n"))
        return 0;
    return close_stream(index) ? 1 : 0;
}
