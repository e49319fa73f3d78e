// Paths and file names. Both the slash and the backslash separate components.
#pragma once

// Creates every directory on the way to the file named by path, shortest
// prefix first; the last component is never created. Each prefix reaches the
// platform with its separators turned into slashes. Failures are silent: the
// caller sees them when it opens the file. A null path is fatal.
void path_make_dirs(const char *path);
// Turn every slash into a backslash, or the other way, in place; return the
// argument itself, not a new block. A null path is fatal.
char *path_to_dos(char *path);
char *path_to_unix(char *path);
// A pointer into path to its last component; null for null.
const char *path_base_name(const char *path);
// A pointer into name to its extension: the text after the last dot when at
// most three characters follow it and no separator does. Null when there is
// none, and for null. "name." has the empty extension.
const char *path_extension(const char *name);
// A new block (released with mem_free): the name with its extension replaced
// by new_extension (given without its dot), or with "." and new_extension
// appended when it has none. Null when name or new_extension is null, or when
// old_extension is given and the name's extension is not it (ASCII case folded).
char *path_change_extension(const char *name, const char *old_extension, const char *new_extension);
