// An operand that names an entry inside a PAK: "pak0.pak:gfx.wad".
#pragma once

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
