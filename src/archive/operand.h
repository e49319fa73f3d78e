// An operand that names an entry inside a PAK: "pak0.pak:gfx.wad".
#pragma once

#include "archive/archive.h"

#include <functional>
#include <string>

struct OperandParts {
    std::string archive;       // the file to open
    std::string entry;         // the entry inside it; empty when the operand is a file
    bool        inner = false; // the operand was split
};

// Splits an operand at a colon only when no file of the whole name exists
// and the part before that colon is a PAK, so that "C:\games\x.wad" and a
// file named "a:b.wad" are still files. Of several colons the first whose
// part before it is a PAK splits, so an entry's path may hold colons. The
// entry part may be empty (the caller then finds no such entry). exists and
// is_pak stand for the file system, so that the rule can be tried without
// files; archive_split_operand_on_disk asks the real one.
OperandParts archive_split_operand(const std::string                              &operand,
                                   const std::function<bool(const std::string &)> &exists,
                                   const std::function<bool(const std::string &)> &is_pak);

// Whether a regular file of that name (links followed) opens as a PAK: its
// first bytes bid highest for the PAK reader. Reads its first bytes only.
bool archive_file_is_pak(const std::string &path);

// archive_split_operand with platform_path_exists and archive_file_is_pak.
OperandParts archive_split_operand_on_disk(const std::string &operand);

// Of an entry part that names no entry of outer, the first part before a
// colon that does ("b.pak" of "b.pak:c.wad": an entry inside an entry);
// empty when none does.
std::string archive_operand_nested_entry(const Archive &outer, const std::string &entry);

// Where the outputs of an entry of a PAK go by default: beside the PAK (file,
// as the operand gives it), named after the entry's own file, the last
// component of its stored path, or of the part of it after a separator when
// extraction refuses the whole path (absolute, or with ".."), else the PAK's
// own name. Never the operand itself, whose colon would make a folder of
// that name here and name an alternate data stream on Windows.
std::string archive_operand_output_base(const std::string &file, const std::string &stored);
