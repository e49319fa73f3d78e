// The PAK writer, beside the reader (pak.h gives the layout). A plan is made
// whole first: each entry a stored path, a size and where its bytes come
// from. Everything that would refuse the archive is found in the plan before
// a byte is written; then the header, the data in the plan's order and the
// directory go out through a stream the caller hands over, in one pass with
// no seek, so the caller can make it a never-partial output. Prints nothing:
// every refusal and failure is a PakWriteProblem that the caller words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// An entry index that names no entry (a PAK of 2^32 entries would need a
// directory of 256 GiB, past what its 32-bit offsets reach).
constexpr uint32_t PAK_NO_ENTRY = UINT32_MAX;

enum class PakWriteCause {
    none,
    path_too_long, // figure: the path's length; the field keeps 55 bytes and a zero
    path_refused,  // what the PAK check calls an error: what says it, other may name an entry
    too_large,     // figure: the archive's size (at most 2^62), past the 4 GiB its offsets reach
    cannot_open,   // the opener gave no stream (the caller knows why)
    cannot_read,   // the source ended or failed before the entry's size
    cannot_write,  // the output failed; error: errno then, 0 when it set none
};

struct PakWriteProblem {
    PakWriteCause cause = PakWriteCause::none;
    uint32_t      index = PAK_NO_ENTRY; // the entry; none for the header or directory
    uint32_t      other = PAK_NO_ENTRY; // path_refused: the earlier entry named, if any
    std::string   what;                 // path_refused: the check's words
    uint64_t      figure = 0;
    int           error = 0;
};

// Hands over the bytes of an entry added with add(): a stream at its first
// byte, from which the writer reads exactly the entry's size. The caller
// holds the stream and may close it at the next call or after write; null
// when it cannot be opened (the caller keeps why).
using PakEntryOpener = std::function<std::FILE *(uint32_t index)>;

class PakWriter {
  public:
    // An entry whose stream the opener gives at its turn, so that a folder
    // of any size is packed with one file open at a time.
    void add(std::string path, uint64_t size);
    // An entry copied from a stream at a position, such as an entry of an
    // open archive (archive_entry_position): its bytes go over unchanged.
    // The stream stays the caller's; the writer seeks it. field, when given,
    // is the record's path field as an archive stored it (PAK_PATH_FIELD
    // bytes, held by the caller until write returns): written again as it
    // was, bytes after the path's zero too, when it holds the path and its
    // zero; otherwise the path is written zero-padded.
    void add_copy(std::string path, uint64_t size, std::FILE *stream, uint64_t position,
                  const uint8_t *field = nullptr);
    // An entry whose bytes the caller holds until write returns.
    void add_bytes(std::string path, const uint8_t *bytes, uint64_t size);

    uint32_t           count() const { return static_cast<uint32_t>(entries_.size()); }
    const std::string &path(uint32_t index) const { return entries_[index].path; }
    // The archive's length: header, data and directory.
    uint64_t size() const;

    // Every refusal of the plan, none when it can be written: each path too
    // long for its field, in order; then each path the check calls an error
    // (empty, absolute, a ".." component, equal to an earlier entry's, a file
    // where an earlier entry needs a folder or the reverse), by index; then,
    // only when no path is refused, an archive past 4 GiB. Warnings (a
    // backslash, paths equal but for case) refuse nothing.
    std::vector<PakWriteProblem> refusals() const;

    // Writes the archive to output: the first refusal, writing nothing, when
    // the plan has one; else the problem that stopped the writing, or cause
    // none when every byte was written. After a failure the output holds a
    // part of the archive, for the caller to abandon.
    PakWriteProblem write(std::FILE *output, const PakEntryOpener &open = nullptr) const;

  private:
    enum class From { opener, stream, bytes };
    struct Entry {
        std::string    path;
        uint64_t       size;
        From           from;
        std::FILE     *stream;
        uint64_t       position;
        const uint8_t *bytes;
        const uint8_t *field; // the stored path field to keep, or null
    };
    std::vector<Entry> entries_;
    uint64_t           data_ = 0; // the sum of the sizes
};
