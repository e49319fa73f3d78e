// The portable file-name rules: names of entries (a WAD's, a PAK path's
// components) as file names that every system creates as what they look
// like, those file names read back, and names shown to people and programs.
// Every module that names a file after an entry or prints a name uses these,
// and nothing here knows an archive format.
//
// An extracted folder must be the same on every platform, so that it can be
// copied from Linux to Windows and back and packed again: the file name of an
// entry is its name with every byte that some system refuses or reads
// specially written as "%" and two upper-case hex digits, then the extension
// of its kind. Index.txt records which entry went to which file; without it,
// name_decode reads a stem back to the entry name. lumpex does not escape
// names (it keeps them as stored but on Windows, through
// platform_encode_file_part); it shares the device-name rule alone.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>

// The encoded stem of an entry name (no extension), the name being its bytes
// up to the first zero (wad2_entry_name):
// - `*` becomes `#`, as engines name loose replacement textures of liquids;
// - `#`, `%`, `< > : " / \ | ? *`, bytes below 0x20, 0x7F and every byte of
//   0x80 and above become %HH, so the stem never makes a subfolder, holds
//   only ASCII, and `#` and `%` stay free to mean what they mean here;
// - a stem that Windows would open as a device (name_is_device) gets its
//   first byte encoded: `con` becomes `%63on`;
// - a stem ending in a dot or a space gets that byte encoded, even though an
//   extension follows: the stem is then a valid name on its own, whatever the
//   caller appends;
// - the empty name becomes `%00`.
std::string name_encode(const std::string &name);

// The reverse: a file stem back to the entry name. Exact: true only for a
// stem that name_encode gives for some name without zero bytes, so that
// a stem is refused for a bad or lower-case %HH, a lone %, a raw byte that
// would have been encoded, an encoded byte that would not, or an unencoded
// device name. `#` reads as `*`. The length of the name is not checked
// (an entry name holds at most 16 bytes: that is the caller's check). On
// false *name is left unchanged.
bool name_decode(const std::string &stem, std::string *name);

// Whether Windows opens a device for a file name, in any folder: CON, PRN,
// AUX, NUL, COM0 to COM9, LPT0 to LPT9, CONIN$ and CONOUT$, ASCII letters in
// any case, judged on the part before the first dot with the spaces before
// that dot ignored, as Windows does ("con .lmp" is the console). COM and LPT
// followed by one byte or two bytes of 0x80 and above count too: those are
// the superscript digits, one byte in the Western code page and two in UTF-8.
bool name_is_device(const std::string &file_name);

// The file names of the entries of one directory, in directory order.
// Folders may lie on a case-insensitive disk, so names are compared with the
// ASCII letters folded (encoded stems hold only ASCII); the comparison is on
// the whole file name, extension included, so `a.lmp` and `A.pic` do not
// collide. The first entry to want a name gets it; a later one gets `~N`
// before its extension, with the smallest N from 1 that gives a name not yet
// taken by anyone, including entries whose own name looks like `a~1`. Each
// call costs O(log n) for n names taken, and repeated clashes of one name do
// not search again from 1.
class FileNamer {
  public:
    // The file name for the next entry: its encoded stem, `~N` when needed,
    // and extension (which the caller picks, such as a kind's raw_extension).
    std::string take(const std::string &entry_name, const std::string &extension);
    // Marks a file name that is not an entry's (Index.txt, or a file the
    // caller names itself) as taken. False when it already was.
    bool reserve(const std::string &file_name);

  private:
    using Key = std::pair<std::string, std::string>; // folded stem and extension
    std::set<std::string>   taken_;                  // folded file names
    std::map<Key, unsigned> next_; // the first N still worth trying, once a name clashed
};

// A name for messages and listings: bytes 0x20 to 0x7E as they are, every
// other byte as \xHH with upper-case hex digits. For reading, not for
// parsing: a backslash stays as it is, since names with folders use it, so
// the 4-byte name `\x41` and the name `A` print differently but `\x01` and
// the byte 0x01 print the same. Use name_json where it must be exact.
std::string name_printable(const std::string &name);

// A name as a JSON string, quotes included, that maps any byte string to one
// JSON string and back: each byte is the code point of the same value, `"`
// and `\` are escaped, 0x08, 0x09, 0x0A, 0x0C and 0x0D take their short
// escapes, the other bytes below 0x20 and 0x7F to 0x9F (delete and the C1
// controls) are written as \u00XX with upper-case hex digits, and 0xA0 to
// 0xFF are written in UTF-8. The result is printable ASCII but for those
// UTF-8 sequences, none of which is a control character or a line separator.
std::string name_json(const std::string &name);

// Shell-style matching of a name, as sheet --filter, find and remove read a
// pattern: '*' any run, '?' any one byte, '\' takes the next byte literally
// (texture names begin with '*'), ASCII letters folded. Linear in practice,
// never exponential.
bool name_pattern_matches(const std::string &pattern, const std::string &name);
// A pattern without '*' or '?' stands for the one name it spells, its
// backslashes taking the next byte as it is (as name_pattern_matches reads
// them): true and *name that name; false for a pattern of many names.
bool name_pattern_literal(const std::string &pattern, std::string *name);
