// Image files in and out: a streaming PNG writer, a PCX writer, and a reader
// of PNG, BMP and PCX files that hands out palette indices or 8-bit RGBA.
#pragma once

#include "picture/picture.h"

#include <cstdint>
#include <cstdio>
#include <memory>

// Streaming PNG writer: rows in, file out, one row of memory plus zlib's state.
struct PngWriter;
constexpr int PNG_NO_TRANSPARENCY = -1;

// Writes the signature and the header chunks at the stream's position.
// Indexed (colour type 3, 8 bits, a 256-entry PLTE from the 768-byte palette)
// when truecolour is false, RGB (colour type 2, 8 bits) when true. transparent:
// an index 0 to 255 made fully transparent through a tRNS chunk (indexed
// only), or PNG_NO_TRANSPARENCY. Null on a bad argument (a side of 0 or above
// 2^31-1, a null stream, a null palette for indexed, a transparent index out of
// range or given for RGB) or when the header cannot be written; what was
// written before a failure stays in the stream.
// The same arguments and rows give the same bytes on every platform: the
// compression level and strategy are fixed and no time or text chunk is
// written.
PngWriter *png_open(std::FILE *stream, uint32_t width, uint32_t height, bool truecolour,
                    const uint8_t *palette, int transparent);
// One row from the top: width bytes (indexed) or 3 x width bytes (RGB). 1, or
// 0 for a null row, a row past the height or after a failed write (the writer
// then fails at its close).
int png_write_row(PngWriter *writer, const uint8_t *row);
// Finishes (the last IDAT, IEND) and frees the writer in every case; a null
// writer gives 0. The bytes written in all, or 0 on failure or when fewer rows
// than the height were given (nothing more is then written). The stream is
// neither flushed nor closed: its fclose tells whether the bytes reached the
// disk.
uint64_t png_close(PngWriter *writer);
// The same for red, green, blue and alpha (colour type 6, 8 bits): rows of
// 4 x width bytes.
PngWriter *png_open_rgba(std::FILE *stream, uint32_t width, uint32_t height);
// A whole picture through the above; bytes written or 0 (also for a null
// picture).
uint64_t pic_write_png(std::FILE *stream, const Picture *picture, const Palette *palette,
                       int transparent);

// Why a file could not be read as an image.
enum ImageCause : uint8_t {
    IMAGE_OK = 0,
    IMAGE_READ_ERROR,     // the stream reported an error
    IMAGE_UNKNOWN_FORMAT, // no PNG, BMP or PCX signature
    IMAGE_TRUNCATED,      // the file ends inside a header or a chunk, or before its pixels
    IMAGE_TOO_LARGE,      // a side above 65535 or more than 2^26 pixels
    IMAGE_INDEX_PAST_PALETTE,
    PNG_BAD_SIGNATURE, // begins like a PNG, but the signature is damaged
    PNG_BAD_CHUNK,     // a chunk length above 2^31-1 or a type that is not four letters
    PNG_BAD_CRC,
    PNG_NO_IHDR,          // the first chunk is not IHDR, or IHDR comes again
    PNG_BAD_IHDR,         // wrong length, a side of 0, a bit depth or method not allowed
    PNG_BAD_PLTE,         // wrong length, repeated, for a grey image, or after the image data
    PNG_NO_PLTE,          // an indexed image without a palette
    PNG_BAD_TRNS,         // wrong length, repeated, for an image with alpha, or misplaced
    PNG_UNKNOWN_CRITICAL, // a chunk that must be understood to read the image
    PNG_SPLIT_IDAT,       // image data chunks not back to back
    PNG_NO_IDAT,          // IEND before any image data
    PNG_BAD_FILTER,       // a row's filter type above 4
    PNG_BAD_ZLIB,         // the compressed data is not a valid zlib stream
    PNG_DATA_SHORT,       // the image data ends before the last row
    PNG_DATA_LONG,        // more image data than the rows hold
    PNG_NO_IEND,          // the file ends after whole chunks without IEND
    BMP_BAD_HEADER,       // an unknown header size, planes other than 1, a side of 0
    BMP_BAD_DEPTH,        // bits per pixel other than 1, 4, 8, 24 or 32
    BMP_COMPRESSED,       // RLE or another compression
    BMP_BAD_MASKS,        // bit fields other than 8-bit red, green, blue (and alpha)
    BMP_BAD_PALETTE,      // more colours than the bit depth can index
    BMP_BAD_OFFSET,       // the pixels begin inside the headers or the colour table
    IMAGE_STOPPED,        // the caller's row sink stopped the reading
    PCX_UNSUPPORTED,      // other than 8 bits in one plane
    PCX_BAD_HEADER,       // a side's end before its start, bytes a line fewer than the width
    PCX_NO_PALETTE,       // the file does not end with 0x0C and 768 bytes after the pixels
};

struct ImageProblem {
    ImageCause cause;
    char       chunk[5]; // PNG: the type of the chunk at fault, zero-terminated; else ""
};

// zlib's state and a chunk buffer, kept by a caller that writes many pictures
// one after another (one compressor to a thread), so that each picture does
// not set them up and tear them down again: the files are the same either
// way. Freed with png_compressor_free (null is accepted).
struct PngCompressor;
PngCompressor *png_compressor_new();
void           png_compressor_free(PngCompressor *compressor);
struct PngCompressorFreer {
    void operator()(PngCompressor *compressor) const { png_compressor_free(compressor); }
};
using PngCompressorPtr = std::unique_ptr<PngCompressor, PngCompressorFreer>;
// pic_write_png through a compressor of the caller's; null makes one for the
// call.
uint64_t pic_write_png_with(PngCompressor *compressor, std::FILE *stream, const Picture *picture,
                            const Palette *palette, int transparent);

// A picture as a PCX file of 256 colours (version 5, 8 bits in one plane,
// run-length encoded, the palette after a 0x0C byte at its end), each line
// encoded on its own and padded to an even number of bytes; the same bytes
// on every platform. Bytes written, or 0 for a null argument, a side of 0, a
// width of 65535 (its padded line does not fit the header), or a failed
// write; what was written before a failure stays in the stream.
uint64_t pic_write_pcx(std::FILE *stream, const Picture *picture, const Palette *palette);

// Reading PNG, BMP or PCX, recognised by content (not by the file name).
struct Image {
    uint32_t width, height;
    bool     indexed;      // pixels are palette indices, one byte each (PNG colour
                           // type 3 of any bit depth; BMP of 8 bits and fewer; PCX)
    uint8_t *pixels;       // indexed: width*height; otherwise width*height*4 RGBA, 8 bits
                           // each (16-bit samples reduced to their high byte), rows from the top
    uint8_t  palette[768]; // indexed: the file's palette, zero-filled beyond palette_size
    uint16_t palette_size; // indexed: entries in the palette, 1 to 256; otherwise 0
    uint8_t  alpha[256];   // indexed: each entry's alpha (PNG tRNS), 255 where none is given
    bool     has_alpha;    // any pixel not fully opaque (tRNS or an alpha channel)
};

// Reads from the stream's position. 1 and a filled image (free it with
// image_free), or 0 with the image emptied (pixels null) and *problem set;
// never prints. Every pixel index is below palette_size. Sizes beyond the
// limits are refused before any pixel buffer is allocated; memory beyond the
// picture is a few rows and zlib's state. A PNG is read up to its IEND; what
// follows is not looked at.
int image_read(std::FILE *stream, Image *image, ImageProblem *problem);
// A PCX picture held in length bytes at base of a larger file (a PAK's
// entry), read as image_read reads one but never past its part: its palette
// is its part's last 769 bytes, whatever follows in the file.
int image_read_pcx_part(std::FILE *stream, uint64_t base, uint64_t length, Image *image,
                        ImageProblem *problem);
// Where image_read_rows hands the rows of a truecolour picture as they are
// decoded, so that the caller never holds the picture as RGBA.
struct ImageRowSink {
    virtual ~ImageRowSink() = default;
    // The sides and kind are known (image holds them, with no pixels): 1 to
    // take the rows, 0 to stop reading (the caller has said why).
    virtual int begin(const Image &image) = 0;
    // Row y from the top, width x 4 bytes of RGBA: 1 to go on, 0 to stop.
    virtual int row(uint32_t y, const uint8_t *rgba) = 0;
};
// As image_read, but the rows of a truecolour PNG that is not interlaced go
// to the sink as they are decoded, and the image comes back with its sides
// and pixels null: memory is two rows and zlib's state. Any other picture
// (indexed, interlaced, BMP) comes back whole as from image_read and the
// sink is not called. 0 with IMAGE_STOPPED when the sink stopped the reading.
int image_read_rows(std::FILE *stream, Image *image, ImageRowSink *sink, ImageProblem *problem);
// What reading an image file will hold, told from its first bytes alone:
// its sides, whether it is indexed, and whether image_read_rows gives it
// back whole rather than row by row (indexed, interlaced, BMP).
struct ImageShape {
    uint32_t width, height;
    bool     indexed;
    bool     whole;
};
// Reads the signature and header at the stream's position and puts the
// stream back there. 1, or 0 when they are no image's that the readers take
// (reading it then says why) or the stream cannot go back.
int image_read_shape(std::FILE *stream, ImageShape *shape);
// What decoding an image file holds at once, from its shape: the picture
// where it is read whole (indices, or RGBA), and the decoder's rows. A shape
// that cannot be read costs as much as the largest picture read whole, so
// that a caller with a memory budget reads it alone (its reading most likely
// fails at once, saying why). The stream is put back where it was.
uint64_t image_decode_cost(std::FILE *stream);
// The sides of a picture about to be packed and how many of its pixels are
// fully transparent, decoded row by row where the reader allows: an indexed
// picture is packed by its indices, so index 255 counts as see-through as a
// palette entry of alpha 0 does. 1, or 0 with *problem set.
struct ImageTransparency {
    uint32_t width = 0, height = 0;
    uint64_t transparent = 0;
};
int image_read_transparency(std::FILE *stream, ImageTransparency *result, ImageProblem *problem);
// Releases the pixels and empties the image; an emptied image may be freed
// again.
void image_free(Image *image);
// The problem in a few words for a message that names the file ("a PNG
// chunk's CRC does not match"); never null.
const char *image_problem_text(const ImageProblem &problem);
