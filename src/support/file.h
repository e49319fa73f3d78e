// Stream input and output in pieces of at most 32768 bytes.
#pragma once

#include <cstdint>
#include <cstdio>

// 1 if the file can be opened for reading in binary mode; nothing stays open.
int file_exists(const char *name);
// The stream's length; the stream is left at its start. -1 when a seek or the
// position query fails or the length is 2 GiB or more (the stream may then
// stand at its end), 0 for a null stream.
int32_t file_size(std::FILE *stream);
// 1 when all count bytes moved, 0 at the first short piece. What moved before
// a failure stays moved; nothing is rewound. Prints nothing.
int file_read(std::FILE *stream, void *buffer, uint32_t count);
int file_write(std::FILE *stream, const void *buffer, uint32_t count);
// Copies count bytes from the source's position to the destination's, one
// piece at a time through a single buffer of 32770 bytes that it allocates
// (so the call can end the process when memory is exhausted) and releases.
// Never holds more than one piece. 1 on success, 0 otherwise.
int file_copy(std::FILE *destination, std::FILE *source, uint32_t count);
