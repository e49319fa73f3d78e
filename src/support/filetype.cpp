#include "support/filetype.h"

#include "support/file.h"
#include "support/owned.h"

#include <cstdint>
#include <cstring>

namespace {

// The magics that are compared on all four bytes, in the order they are
// tested. None holds a zero byte except the little-endian 23, which is
// written out byte by byte.
struct Magic {
    uint8_t bytes[4];
    int     type;
};

constexpr Magic FOUR_BYTE_MAGICS[] = {
    {{'I', 'W', 'A', 'D'}, FTYPE_IWAD},      {{'P', 'W', 'A', 'D'}, FTYPE_PWAD},
    {{'P', 'A', 'C', 'K'}, FTYPE_PACK},      {{'W', 'A', 'D', '2'}, FTYPE_WAD2},
    {{0x17, 0x00, 0x00, 0x00}, FTYPE_NUM23}, {{'I', 'D', 'P', 'O'}, FTYPE_IDPO},
    {{'I', 'D', 'S', 'P'}, FTYPE_IDSP},      {{'R', 'I', 'F', 'F'}, FTYPE_RIFF},
    {{'.', 's', 'n', 'd'}, FTYPE_SND},
};

int classify(const uint8_t bytes[4])
{
    for (const Magic &magic : FOUR_BYTE_MAGICS) {
        if (std::memcmp(bytes, magic.bytes, 4) == 0)
            return magic.type;
    }
    // Netpbm: only the second byte tells the six forms apart; a P followed by
    // anything else is no Netpbm file and falls through to the tests below.
    if (bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6')
        return FTYPE_PBM_PLAIN + (bytes[1] - '1');
    if (bytes[0] == 'B' && bytes[1] == 'M')
        return FTYPE_BMP;
    // "GIF8" covers both 87a and 89a.
    if (std::memcmp(bytes, "GIF8", 4) == 0)
        return FTYPE_GIF;
    // Manufacturer 10, version 5, run-length encoding, 8 bits per pixel: the
    // one PCX form with a 256-colour palette.
    static const uint8_t pcx[4] = {0x0A, 0x05, 0x01, 0x08};
    if (std::memcmp(bytes, pcx, 4) == 0)
        return FTYPE_PCX;
    return FTYPE_UNKNOWN;
}

} // namespace

int file_detect_type(std::FILE *stream)
{
    uint8_t bytes[4];
    if (!file_read(stream, bytes, 4))
        return FTYPE_UNREADABLE;
    return classify(bytes);
}

std::FILE *file_open_detect(const char *name, int *type)
{
    *type = FTYPE_UNREADABLE;
    StreamPtr stream(std::fopen(name, "rb"));
    if (!stream)
        return nullptr;
    // Archives are read in whole pieces from wherever their entries start. A
    // stream buffer would split each piece into a direct read and a refill;
    // unbuffered, a piece is one read. Buffering can only be chosen before the
    // first read, which is the type check's.
    std::setvbuf(stream.get(), nullptr, _IONBF, 0);
    // A file too short to classify is reported like one that cannot be
    // opened; so is a directory, which opens on POSIX but cannot be read.
    *type = file_detect_type(stream.get());
    if (*type == FTYPE_UNREADABLE)
        return nullptr;
    return stream.release();
}
