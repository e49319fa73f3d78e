// PAK archives (magic "PACK"): what the PAK reader knows beyond the archive
// interface. The check, and which path below an output folder an entry's
// stored path stands for.
//
// Layout: a 12-byte header ("PACK", the directory's offset and its length in
// bytes), the files' data, and the directory of 64-byte entries (a 56-byte
// path, zero-padded, then the data's offset and size), every number 32-bit
// little-endian. Paths join folders with '/'.
#pragma once

#include "archive/archive.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

constexpr uint32_t PAK_HEADER_SIZE = 12;
constexpr uint32_t PAK_ENTRY_SIZE = 64;
constexpr uint32_t PAK_PATH_FIELD = 56;

// The stored path of the palette a PAK's pictures are drawn in.
constexpr const char *PAK_PALETTE_PATH = "gfx/palette.lmp";

// What makes a stored path unfit to name a file below a folder.
enum class PakPathProblem {
    none,
    empty,    // nothing (or nothing but "./")
    absolute, // begins with '/' or '\', or a drive letter and ':'
    parent,   // a ".." component, between either separator
};

// Judges a stored path (its bytes up to the first zero) as an extraction
// would take it. A backslash is no separator in a PAK, but Windows and the
// engines that run there take it for one, so a ".." between backslashes
// counts as well.
PakPathProblem pak_path_problem(const std::string &stored);

// The relative path, with '/' between its components, below an output folder
// that a stored path extracts to; false, with *relative unchanged, when the
// path has a problem. Leading "./" components are dropped (they name the
// folder itself); every other component goes through the portable name
// mapping of support/names.h, so the result never leaves the folder, never makes
// a component that some system refuses or reads specially (an empty component
// becomes "%00", "." becomes "%2E", a backslash "%5C"), and reads back to the
// stored path component by component with name_decode.
bool pak_extract_path(const std::string &stored, std::string *relative,
                      PakPathProblem *problem = nullptr);

// The stored path as an extraction compares it with others: without its
// leading "./" components.
std::string pak_path_key(const std::string &stored);

// The stored path for a file below a folder (its path with '/' between the
// components), the reverse of pak_extract_path: each component that is one
// of the portable mapping's names reads back to the name it stands for, so
// that an extracted folder packs to the paths it came from; any other
// component, and one that would read back to a name holding '/', is kept as
// it is.
std::string pak_stored_path(const std::string &file);

// A file's path as a PAK stores it: relative, cleaned of "." and empty
// components and of ".." where a component before it takes it back, '/'
// between the components. False when it is absolute or leads above the
// current folder, which no stored path can say.
bool pak_path_of_file(const std::string &file, std::string *stored);

// The record that an extraction converting a PAK's pictures leaves in the
// folder's top: its first line this header, then for each picture converted
// from a lump its file and the file the lump would have had (both in
// pak_extract_path's form, which holds no tab or line end), a tab between.
// No entry's file can have the record's name (encoded names hold '%' only
// before two upper-case hex digits), so packing the folder knows those
// pictures from a mod's own.
constexpr const char *PAK_CONVERTED_RECORD = "%pictures.txt";
constexpr const char *PAK_CONVERTED_HEADER = "lumpkit: pictures converted from lumps";

struct PakConverted {
    std::string picture; // the picture's file
    std::string lump;    // the file the lump would have had
};

// The record's text for the pictures given, in their order.
std::string pak_converted_text(const std::vector<PakConverted> &pictures);

enum class PakRecordProblem {
    none,
    not_a_record, // the first line is not the header
    bad_line,     // a line is not two fields with a tab between
};

// Reads a record's text into *pictures, in its order. On bad_line *pictures
// holds the lines before the bad one and *line is the bad one's number (the
// header is line 1).
PakRecordProblem pak_read_converted(const std::string &text, std::vector<PakConverted> *pictures,
                                    size_t *line);

// How a path below the folder clashes with the paths an extraction has
// already taken.
enum class PakClashKind {
    none,
    same_file,   // an earlier entry's file is this path
    is_a_folder, // this path is a folder on an earlier entry's path
    under_file,  // a folder on this path is an earlier entry's file
};

struct PakClash {
    PakClashKind kind = PakClashKind::none;
    uint32_t     other = 0; // the earlier entry: the one whose file or folder it is
};

// The files and folders of an extraction's paths so far, in the order the
// entries are extracted: a path that clashes takes nothing (it is not
// extracted), so which entry is refused depends on the order alone, never on
// which worker runs first. Extraction refuses every clash; the check reports
// them, and again on the paths with ASCII letters folded, as a disk that
// ignores case sees them. Memory: each path taken and each folder on it, once.
class PakPathPlan {
  public:
    // Takes the path (pak_extract_path's form) for the entry when it clashes
    // with none taken before.
    PakClash take(const std::string &relative, uint32_t index);

  private:
    std::map<std::string, uint32_t> files_, folders_;
};

// A clash in a few words, as extraction and the check report it: "its file
// would be entry N's" and the like.
std::string pak_clash_text(const PakClash &clash);

// What kind of picture an entry converted is.
enum class PakPicture {
    qpic, // a Quake picture with a size header (pak_entry_is_qpic)
    wal,  // a Quake 2 texture (pak_entry_is_wal): its level 0
    pcx,  // a PCX picture (pak_entry_is_pcx), in its own palette
};

// What an extraction makes of one entry.
struct PakExtractEntry {
    bool           outside = false;                // its data lies outside the archive: left out
    PakPathProblem problem = PakPathProblem::none; // its path names no file: left out
    PakClash       clash;           // its file clashes with an earlier one's: left out
    std::string    relative;        // else its file below the folder (pak_extract_path's form)
    bool           picture = false; // made a picture file, its extension replaced
    PakPicture     kind = PakPicture::qpic; // when picture or too_large: what it is
    bool           too_large = false;       // a picture of more pixels than the limit, copied raw
    uint32_t       width = 0, height = 0;   // a picture's sides
    bool           taken() const
    {
        return !outside && problem == PakPathProblem::none && clash.kind == PakClashKind::none;
    }
};

// An extraction's plan of a PAK's entries, taken in the order they are
// extracted. With a picture extension (".png"), each qpic (pak_entry_is_qpic)
// of at most most_pixels becomes a picture file with that extension in place
// of its .lmp, and so, when asked, does each Quake 2 texture (.wal) and each
// PCX picture (.pcx); without one, every entry is copied as it is. A path is
// taken after that change, so that a picture's file clashes with what it
// would overwrite.
class PakExtractPlan {
  public:
    PakExtractPlan(const Archive &archive, const char *picture_extension, uint64_t most_pixels,
                   bool convert_wal = false, bool convert_pcx = false)
        : archive_(archive), extension_(picture_extension), most_pixels_(most_pixels),
          wal_(convert_wal), pcx_(convert_pcx)
    {
    }
    PakExtractEntry take(uint32_t index);

  private:
    const Archive &archive_;
    const char    *extension_;
    uint64_t       most_pixels_;
    bool           wal_, pcx_;
    PakPathPlan    taken_;
};

// What the check finds in the stored paths of a directory, judged as an
// extraction would take them, so that a writer can refuse before writing
// exactly the paths the check calls errors. Paths are given in index order.
class PakPathCheck {
  public:
    // Findings about the path alone (empty, absolute, "..", a backslash, 56
    // bytes with no zero), appended to out; none are kept.
    static void judge(uint32_t index, const std::string &stored, std::vector<ArchiveFinding> *out);
    // Keeps what the comparison between paths needs of this one: nothing for
    // a path with no key, else its key and the entry's index, and, when the
    // entry would be extracted (its data lies inside the file), its path
    // taken in extraction's plans.
    void add(uint32_t index, const std::string &stored, bool extracted);
    // The findings between the paths added, sorted by index (stable): a path
    // equal to an earlier one (error) or equal ignoring case (warning),
    // naming the first; a clash of a file with a folder (error), or one that
    // only a disk ignoring case makes (warning). When others is given, the
    // index of the earlier entry each finding names is appended to it, in
    // the same order, for a caller that says which file that entry is.
    void compare(std::vector<ArchiveFinding> *out, std::vector<uint32_t> *others = nullptr);

  private:
    struct Between {
        ArchiveFinding finding;
        uint32_t       other; // the earlier entry the finding names
    };
    std::vector<uint32_t> indexes_; // of the paths kept, in index order
    std::vector<size_t>   starts_;  // of each key in keys_, and its end
    std::string           keys_;
    PakPathPlan           exact_, folded_;
    std::vector<Between>  clashes_;
};

// Whether an entry is a picture with a size header (a qpic), as Quake's
// gfx/*.lmp are: a path directly in gfx/ (ASCII letters folded) ending in
// .lmp, but for gfx/palette.lmp and gfx/colormap.lmp, lying inside the
// archive, whose width times height plus the 8 bytes of its header is
// exactly its size. Any other lump there (a raw table, a font with no
// header) stays raw. Reads those 8 bytes from stream; sets the sides.
bool pak_entry_is_qpic(std::FILE *stream, const Archive &archive, const ArchiveEntry &entry,
                       uint32_t *width, uint32_t *height);

// Whether an entry is a Quake 2 texture whose level 0 can be read: a path
// ending in .wal (ASCII letters folded), lying inside the archive, whose
// header has sides of 1 to 65535 and puts level 0 after itself and inside
// the entry. Any other .wal stays raw. Sets the sides.
bool pak_entry_is_wal(std::FILE *stream, const Archive &archive, const ArchiveEntry &entry,
                      uint32_t *width, uint32_t *height);

// Whether an entry is a PCX picture of 256 colours as far as its header and
// its palette's marker tell: a path ending in .pcx (ASCII letters folded),
// lying inside the archive, a header of 8 bits in one plane, run-length
// encoded, with sides of 1 to 65535 and lines that hold them, and a 0x0C 769
// bytes before the entry's end. Its run-length data is judged only when it is
// read. Sets the sides.
bool pak_entry_is_pcx(std::FILE *stream, const Archive &archive, const ArchiveEntry &entry,
                      uint32_t *width, uint32_t *height);

// Checks the PAK at base in a stream of which length bytes belong to it,
// appending findings in order: the header and directory first (an error
// there ends the check), then by entry index. Errors: a header cut short or
// another magic; a directory length that is no multiple of 64; the directory
// outside the file; an entry whose data lies outside the file (64-bit, one
// that ends exactly at the end is inside); a path that is empty, absolute or
// has a ".." component; a path equal to an earlier entry's (without leading
// "./"), naming the first; a path whose file would be a folder of an earlier
// entry's path, or that needs an earlier entry's file for a folder, as
// extraction refuses it (PakPathPlan). Warnings: a directory of no entries,
// or one that begins inside the header; a path with a backslash; a path
// filling all 56 bytes with no zero; a path equal to an earlier one but for
// the case of ASCII letters, or that clashes with a folder only on a disk
// that ignores case; data that overlaps the header or the directory; and
// data that shares or overlaps another entry's, as the WAD check reports it.
//
// Memory (pak_check_each below): a piece of the directory, and for each entry
// with a path its key and the plans' entries, for each entry with data inside
// the file 12 bytes, and the findings between entries; time O(n log n). 1
// when the check ran to its end, 0 when the stream failed inside the length
// it was said to have.
int pak_check(std::FILE *stream, uint64_t base, uint64_t length,
              std::vector<ArchiveFinding> *findings);

// The same, each finding handed to sink as it is found, in the same order,
// with the entry's stored path for those about an entry (empty for the
// others). The directory is read twice, in pieces: first for what the
// comparisons between entries need, then for the findings, so that memory
// holds no finding about one entry alone and no record of an entry that
// takes part in no comparison: a directory of a million empty records (a
// sparse file's zeros) costs a piece and a few words.
int pak_check_each(std::FILE *stream, uint64_t base, uint64_t length,
                   const ArchiveFindingSink &sink);
