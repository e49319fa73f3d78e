// Editing an archive: its entries as a plan (each a name or a PAK path, a
// type, and where its bytes come from), changed by adding, removing,
// renaming and merging, every change judged on the whole plan before a byte
// is written, then the archive written anew in one pass through a stream the
// caller hands over (so that it can be a never-partial output that takes the
// old archive's place only once it is whole).
//
// An entry no edit touches keeps every byte of its data, and in a WAD every
// byte of its directory record but the offset: its compression, its pad
// bytes, its unpacked size, the bytes after the zero of its name field; in
// a PAK its path field, the bytes after the path's zero too. The
// entries keep their order; new ones go at the end. The data is copied
// through in pieces, so memory stays flat in the archive's size: only the
// directory and the bytes of the entries added are held.
//
// Prints nothing: every refusal is an EditRefusal, every failure of the
// writing an EditWriteProblem, for the front end to word.
#pragma once

#include "archive/archive.h"
#include "wad2/wad2.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class EditKind { wad2, wad3, pak };

// A source number that names no input: an entry the caller added.
constexpr uint32_t EDIT_ADDED = UINT32_MAX;

struct EditEntry {
    std::string name; // a WAD entry's name (up to 16 bytes), or a PAK path
    char        type = 0;
    uint64_t    size = 0;
    // The bytes: copied from a stream at a position (an entry of an open
    // archive, which must stay open until the writing is done), or held.
    std::FILE                                  *stream = nullptr;
    uint64_t                                    position = 0;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    // Bytes written over the first ones of the data (a renamed texture's
    // name field); empty for none.
    std::string head;
    // A WAD entry as it stood: its record is written again as it was, but
    // for its offset. Cleared by any edit of the entry.
    bool      has_record = false;
    Wad2Entry record{};
    // A PAK entry as it stood: its record's path field (PAK_PATH_FIELD
    // bytes, those after the path's zero too), written again as it was.
    // Cleared by any edit of the entry.
    std::string field;
    // Where it came from, for messages: the input's number (EDIT_ADDED for
    // an entry added) and its index there.
    uint32_t source = 0;
    uint32_t index = 0;
    // Its bytes do not lie inside its archive: it may be removed, left out
    // or replaced, but a plan that keeps it is refused (outside).
    bool outside = false;
};

struct EditPlan {
    EditKind               kind = EditKind::wad2;
    bool                   from_map = false; // a compiled map's textures, as a WAD of its kind
    std::vector<EditEntry> entries;
    // A WAD's bytes between its header and its first data (a creator's
    // text), written again as they were: the data then keeps its place
    // within the disk's pages, which the system copies fastest.
    std::string lead;
};

enum class EditCause {
    none,
    not_editable, // not a WAD2, WAD3 or PAK (a map only where maps are taken)
    cannot_read,  // the directory could not be read again
    outside,      // an entry kept whose bytes do not lie inside its archive (source, index)
    kept,         // add --keep: the name is taken (index: the entry there)
    given_twice,  // two entries added under one name (other: the earlier one's name)
    no_match,     // a pattern that matches nothing (name: the pattern)
    missing,      // rename: no entry of that name
    ambiguous,    // rename: several entries of that name (figure: how many)
    taken,        // rename: the new name is another entry's (index)
    too_long,     // the name is longer than a name field leaves room for (figure: the most)
    empty_name,   // a name of no bytes
    duplicate,    // merge --dedupe error: two of a name (source/index and other_*)
    kinds_differ, // merge: inputs of different kinds (source: the first other one)
    too_many,     // a WAD of more than 65535 entries (figure: the count)
    too_large,    // past the 4 GiB that the offsets reach (figure: the size)
    path_refused, // a PAK path the PAK check calls an error (what: its words)
    nothing_left, // no entry would remain: no reader takes an empty WAD
};

struct EditRefusal {
    EditCause   cause = EditCause::none;
    std::string name;                // the entry's name or path, or the pattern
    std::string other;               // the other name where there is one
    uint32_t    source = EDIT_ADDED; // as in EditEntry
    uint32_t    index = 0;
    uint32_t    other_source = EDIT_ADDED;
    uint32_t    other_index = 0;
    uint64_t    figure = 0;
    std::string what; // path_refused: the check's words
};

enum class EditAction { added, replaced, removed, renamed };

// One line of what an edit does, in the order it does it.
struct EditChange {
    EditAction  action;
    std::string name;     // the entry's name (renamed: the new one)
    std::string old_name; // renamed: the old one
    char        type = 0;
    uint32_t    source = EDIT_ADDED; // where the entry taken comes from
    uint32_t    index = 0;           // its index there
    // renamed: a texture stored compressed, whose own name field is left
    // as it was (its first bytes are no name once compressed)
    bool field_left = false;
};

// The most bytes of a name, leaving room for the zero that engines read it
// up to: 15 in a WAD, 55 in a PAK.
uint32_t edit_name_limit(EditKind kind);

// Whether names of this kind are compared as the same: ASCII letters folded,
// and in a WAD the type too (a WAD holds "a" as a texture and as a picture).
std::string edit_key(EditKind kind, char type, const std::string &name);

// The plan of an open archive, every entry as it stands, read from its
// stream (which must stay open until the writing is done) as input number
// source. A map is taken (maps true) as a WAD of its kind: WAD2 for BSP29,
// BSP2 and 2PSB, WAD3 for BSP30, its textures with bytes of their own as
// entries (one kept in a WAD holds none and is left out). An entry whose
// bytes lie outside the archive is in the plan, marked outside, so that an
// edit may drop it. none, or not_editable, cannot_read.
EditRefusal edit_plan_of(const Archive &archive, bool maps, uint32_t source, EditPlan *plan);

// Entries added: each replaces, where it stands, the first entry of the
// same key (under the added one's name), or goes at the end in the order
// given. With keep, an entry whose key is taken is refused instead. Every
// refusal, in order (kept, given_twice); the plan changes only when there is
// none.
std::vector<EditRefusal> edit_add(EditPlan *plan, std::vector<EditEntry> added, bool keep,
                                  std::vector<EditChange> *changes);

// Whether a pattern selects a name (a glob, ASCII letters folded, as the
// front end's filters match).
using EditMatcher = std::function<bool(const std::string &pattern, const std::string &name)>;

// Whether a pattern stands for one name only (it holds no wildcard), and
// which: such patterns are looked up, not matched against every entry.
using EditLiteral = std::function<bool(const std::string &pattern, std::string *name)>;

// Removes every entry whose name matches one of the patterns. A pattern that
// matches nothing is refused (no_match), and the plan changes only when
// every pattern matched; nothing_left when no entry would remain in a WAD.
// literal may be null: every pattern is then matched.
std::vector<EditRefusal> edit_remove(EditPlan *plan, const std::vector<std::string> &patterns,
                                     const EditMatcher &matches, const EditLiteral &literal,
                                     std::vector<EditChange> *changes);

// Renames the one entry whose name is old_name (ASCII letters folded) to
// new_name, as given. A WAD entry keeps its record but for the name field
// (its compression, both sizes, its pad bytes). A texture's own name field
// (its first 16 bytes) changes with it when its data is stored as it is,
// uncompressed; a compressed one's is left (change->field_left). Refused:
// outside (a damaged entry), missing, ambiguous, empty_name, too_long,
// taken (by another entry; a change of case alone is no clash).
EditRefusal edit_rename(EditPlan *plan, const std::string &old_name, const std::string &new_name,
                        EditChange *change);

enum class EditDedupe { first, last, error };

struct EditMergeSettings {
    EditDedupe dedupe = EditDedupe::first;
    // Whether an entry is taken (--only, --exclude, --without); null: all.
    std::function<bool(const EditEntry &entry)> takes;
};

// One plan of the entries of each input in order. Of two entries of one
// key the first wins (first), or the later takes the first's place (last),
// or the run is refused naming both (error). Inputs must be of one kind;
// a map's textures go into a WAD of the map's kind. An entry left out
// (by takes, or as a duplicate) is a removed change; one that takes an
// earlier one's place, replaced. Refused: kinds_differ, duplicate.
std::vector<EditRefusal> edit_merge(std::vector<EditPlan> inputs, const EditMergeSettings &settings,
                                    EditPlan *merged, std::vector<EditChange> *changes);

// What would refuse the writing of the plan, found before a byte is
// written: outside (every damaged entry kept), too_many, too_large,
// path_refused (PAK), too_long, nothing_left.
std::vector<EditRefusal> edit_limits(const EditPlan &plan);

// The archive's length once written.
uint64_t edit_size(const EditPlan &plan);

struct EditWriteProblem {
    enum Cause { none, refused, cannot_read, cannot_write } cause = none;
    uint32_t entry = 0; // cannot_read: the plan's entry whose source failed
    int      error = 0; // cannot_write: errno then, 0 when it set none
};

// Writes the archive to output in one pass: the header, the data in the
// plan's order, the directory. refused (writing nothing) when edit_limits
// refuses it. After a failure the output holds a part of the archive, for
// the caller to abandon.
EditWriteProblem edit_write(const EditPlan &plan, std::FILE *output);
