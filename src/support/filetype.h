// Classification of a file by its first four bytes.
#pragma once

#include <cstdio>

constexpr int FTYPE_UNREADABLE = -1; // fewer than four bytes could be read
constexpr int FTYPE_UNKNOWN = 0;
constexpr int FTYPE_IWAD = 1;
constexpr int FTYPE_PWAD = 2;
constexpr int FTYPE_PACK = 3;
constexpr int FTYPE_WAD2 = 4;
constexpr int FTYPE_NUM23 = 10; // the number 23, 32-bit little-endian
constexpr int FTYPE_IDPO = 11;
constexpr int FTYPE_IDSP = 12;
constexpr int FTYPE_RIFF = 20;
constexpr int FTYPE_SND = 21;
constexpr int FTYPE_PBM_PLAIN = 30;
constexpr int FTYPE_PGM_PLAIN = 31;
constexpr int FTYPE_PPM_PLAIN = 32;
constexpr int FTYPE_PBM_RAW = 33;
constexpr int FTYPE_PGM_RAW = 34;
constexpr int FTYPE_PPM_RAW = 35;
constexpr int FTYPE_BMP = 36;
constexpr int FTYPE_GIF = 37;
constexpr int FTYPE_PCX = 38;

// The type of the four bytes at the stream's position; the stream is left four
// bytes further on and is not moved back. -1 when four bytes cannot be read.
int file_detect_type(std::FILE *stream);
// Opens the file with mode "rb" and classifies it; the type is always stored.
// Returns the stream standing at offset 4, unbuffered (archives are read in
// whole pieces at any offset), or null (type -1) when the file cannot be
// opened or holds fewer than four bytes. The caller closes it.
std::FILE *file_open_detect(const char *name, int *type);
