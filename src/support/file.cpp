/*
 * Moves exact byte counts between streams and memory or from one stream to another, and measures a
 * stream's length. The three movers share one scheme: full pieces while more than PIECE bytes
 * remain, then one last request for the rest, whose result decides success. A short piece ends the
 * call at once with 0.
 */
#include "support/file.h"

#include "support/mem.h"
#include "support/owned.h"
#include "support/platform.h"

namespace {

constexpr uint32_t PIECE = 32768;
constexpr uint32_t COPY_BUFFER = 32770;

// One piece through the buffer: read whole, then written whole.
bool copy_piece(std::FILE *destination, std::FILE *source, uint8_t *buffer, uint32_t count)
{
    return std::fread(buffer, 1, count, source) == count &&
           std::fwrite(buffer, 1, count, destination) == count;
}

} // namespace

int file_exists(const char *name)
{
    std::FILE *stream = std::fopen(name, "rb");
    if (!stream)
        return 0;
    std::fclose(stream);
    return 1;
}

int32_t file_size(std::FILE *stream)
{
    if (!stream)
        return 0;
    if (platform_seek(stream, 0, SEEK_END) != 0)
        return -1;
    // A length of 2 GiB or more has no signed 32-bit form: reported as a
    // failure rather than as a wrong or negative length.
    const int64_t length = platform_tell(stream);
    if (length < 0 || length > INT32_MAX)
        return -1;
    // Measuring left the position at the end, where a following read would get nothing.
    if (platform_seek(stream, 0, SEEK_SET) != 0)
        return -1;
    return static_cast<int32_t>(length);
}

int file_read(std::FILE *stream, void *buffer, uint32_t count)
{
    uint8_t *place = static_cast<uint8_t *>(buffer);
    // The test is for more than PIECE, so 70000 bytes go as 32768, 32768 and 4464, and 65536 as
    // two full pieces. A count of 0 skips the loop, asks for nothing and succeeds.
    while (count > PIECE) {
        if (std::fread(place, 1, PIECE, stream) != PIECE)
            return 0;
        place += PIECE;
        count -= PIECE;
    }
    return std::fread(place, 1, count, stream) == count ? 1 : 0;
}

int file_write(std::FILE *stream, const void *buffer, uint32_t count)
{
    const uint8_t *place = static_cast<const uint8_t *>(buffer);
    while (count > PIECE) {
        if (std::fwrite(place, 1, PIECE, stream) != PIECE)
            return 0;
        place += PIECE;
        count -= PIECE;
    }
    return std::fwrite(place, 1, count, stream) == count ? 1 : 0;
}

int file_copy(std::FILE *destination, std::FILE *source, uint32_t count)
{
    // The owner releases the buffer on the early return too.
    MemPtr<uint8_t> buffer(static_cast<uint8_t *>(mem_alloc(COPY_BUFFER)));
    while (count > PIECE) {
        if (!copy_piece(destination, source, buffer.get(), PIECE))
            return 0;
        count -= PIECE;
    }
    return copy_piece(destination, source, buffer.get(), count) ? 1 : 0;
}
