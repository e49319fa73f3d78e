#include "wad2/index.h"

#include "support/ascii.h"
#include "support/names.h"
#include "wad2/conventions.h"
#include "wad2/kinds.h"
#include "wad2/wad2.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

constexpr size_t NAME_FIELD = sizeof(Wad2Entry::name);
// An archive holds at most 65535 entries, and a texture has a line for each
// of its four levels at most; past that, a block cannot be packed, and
// reading on would only let a hostile file take memory.
constexpr size_t MAX_LINES = 4 * size_t{65535};

// Where the name of a candidate ends, the separator begins two bytes later
// (a space and the type byte), and the file begins after the separator.
constexpr size_t RAW_SEPARATOR = 3;       // " = "
constexpr size_t CONVERTED_SEPARATOR = 4; // " #= "

struct Line {
    const char *text;
    size_t      length; // without its line end
};

// A piece of text between line ends, without the LF and one CR before it.
Line line_at(const std::string &text, size_t start, size_t end)
{
    size_t length = end - start;
    if (length > 0 && text[start + length - 1] == '\r')
        --length;
    return {text.data() + start, length};
}

bool is_framing(Line line, const char *word)
{
    size_t length = line.length;
    while (length > 0 && (line.text[length - 1] == ' ' || line.text[length - 1] == '\t'))
        --length;
    return length == std::strlen(word) && std::memcmp(line.text, word, length) == 0;
}

// The magic a BEGIN line opens, or 0.
unsigned begin_magic(Line line)
{
    if (is_framing(line, "BEGIN WAD2"))
        return WAD_MAGIC_WAD2;
    if (is_framing(line, "BEGIN WAD3"))
        return WAD_MAGIC_WAD3;
    return 0;
}

bool is_end(Line line, unsigned magic)
{
    return is_framing(line, magic == WAD_MAGIC_WAD2 ? "END WAD2" : "END WAD3");
}

// Whether file is the name as some extraction writes it in a file part, then
// a suffix without spaces: each name byte as itself, `*` as `#`, or any byte
// as %HH in either case of hex (lumpex on Windows and lumpkit escape
// different bytes, and lumpex elsewhere none). A space in the file can only
// be a space of the name, and that keeps out a wrong, shorter name: its file
// holds the spaces of the true separator as well. The ways to match branch
// only at `%` (the byte itself, or the start of %25), so the positions the
// file may have reached are kept as a set: a name of 16 bytes or fewer
// reaches at most 48 bytes in, one bit each. spaces_end is the position just
// after the file's last space, 0 when it has none.
bool file_follows_name(const char *name, size_t name_length, const char *file, size_t file_length,
                       size_t spaces_end)
{
    static_assert(3 * NAME_FIELD < 64, "every reachable position has a bit");
    uint64_t reached = 1;
    for (size_t i = 0; i < name_length && reached != 0; ++i) {
        const char c = name[i];
        uint64_t   next = 0;
        for (size_t p = 0; p < 3 * i + 1 && p < file_length; ++p) {
            if ((reached >> p & 1) == 0)
                continue;
            if (file[p] == c || (c == '*' && file[p] == '#'))
                next |= uint64_t{1} << (p + 1);
            if (file[p] == '%' && p + 2 < file_length) {
                const int high = ascii_hex_digit(file[p + 1]);
                const int low = ascii_hex_digit(file[p + 2]);
                if (high >= 0 && low >= 0 && static_cast<char>(high * 16 + low) == c)
                    next |= uint64_t{1} << (p + 3);
            }
        }
        reached = next;
    }
    for (size_t p = spaces_end; p <= 3 * NAME_FIELD && p <= file_length; ++p) {
        if ((reached >> p & 1) != 0)
            return true;
    }
    return false;
}

struct Split {
    size_t name_length;
    bool   converted;
};

// The size of the separator that a candidate ending the name at position i
// has, or 0 when none begins there.
size_t separator_at(const char *rest, size_t length, size_t i)
{
    if (rest[i] != ' ' || i + 2 > length)
        return 0;
    const char  *after = rest + i + 2;
    const size_t left = length - i - 2;
    if (left >= RAW_SEPARATOR && std::memcmp(after, " = ", RAW_SEPARATOR) == 0)
        return RAW_SEPARATOR;
    if (left >= CONVERTED_SEPARATOR && std::memcmp(after, " #= ", CONVERTED_SEPARATOR) == 0)
        return CONVERTED_SEPARATOR;
    return 0;
}

// Splits the text after "+ " into name, type and file as the header says.
// One pass over the line: the candidates are counted, and only those whose
// name fits a name field (at most 17 of them) are matched against their file.
IndexProblem split_entry(const char *rest, size_t length, Split *split)
{
    size_t spaces_end = length;
    while (spaces_end > 0 && rest[spaces_end - 1] != ' ')
        --spaces_end;
    size_t candidates = 0;
    Split  first = {0, false};
    for (size_t i = 0; i < length; ++i) {
        const size_t separator = separator_at(rest, length, i);
        if (separator == 0)
            continue;
        const Split  here = {i, separator == CONVERTED_SEPARATOR};
        const size_t file_start = i + 2 + separator;
        if (++candidates == 1)
            first = here;
        if (i <= NAME_FIELD &&
            file_follows_name(rest, i, rest + file_start, length - file_start,
                              spaces_end > file_start ? spaces_end - file_start : 0)) {
            *split = here;
            return IndexProblem::none;
        }
    }
    if (candidates == 0)
        return IndexProblem::unreadable_line;
    if (candidates > 1)
        return IndexProblem::ambiguous_line;
    *split = first;
    return IndexProblem::none;
}

IndexProblem read_entry(Line line, IndexLine *entry)
{
    if (line.length < 2 || std::memcmp(line.text, "+ ", 2) != 0)
        return IndexProblem::unreadable_line;
    const char        *rest = line.text + 2;
    const size_t       length = line.length - 2;
    Split              split;
    const IndexProblem problem = split_entry(rest, length, &split);
    if (problem != IndexProblem::none)
        return problem;
    const size_t separator = split.converted ? CONVERTED_SEPARATOR : RAW_SEPARATOR;
    const size_t file_start = split.name_length + 2 + separator;
    entry->name.assign(rest, split.name_length);
    entry->type = rest[split.name_length + 1];
    entry->converted = split.converted;
    entry->file.assign(rest + file_start, length - file_start);
    // A name ends at its first zero in the directory, so a name holding one
    // could not be written as recorded.
    if (entry->name.find('\0') != std::string::npos)
        return IndexProblem::unreadable_line;
    if (entry->name.size() > NAME_FIELD)
        return IndexProblem::name_too_long;
    if (entry->file.empty())
        return IndexProblem::no_file;
    if (!wad_index_file_is_safe(entry->file))
        return IndexProblem::unsafe_file;
    return IndexProblem::none;
}

const char *magic_word(unsigned magic)
{
    return magic == WAD_MAGIC_WAD3 ? "WAD3" : "WAD2";
}

int fail(IndexBlock *block, IndexError *error, IndexProblem problem, unsigned line_number)
{
    block->magic = 0;
    block->lines.clear();
    *error = {problem, line_number};
    return 0;
}

} // namespace

int wad_index_parse(const std::string &text, IndexBlock *block, IndexError *error)
{
    if (text.size() >= UINT_MAX)
        return fail(block, error, IndexProblem::too_large, 0);
    // First the framing: where the last complete block's entry lines lie.
    size_t   start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    unsigned line_number = 0;
    unsigned open_magic = 0;  // of the block being read, 0 outside one
    size_t   open_start = 0;  // its first entry line
    unsigned open_line = 0;   // that line's number
    unsigned found_magic = 0; // the last complete block
    size_t   found_start = 0, found_end = 0;
    unsigned found_line = 0;
    while (start < text.size()) {
        const void  *lf = std::memchr(text.data() + start, '\n', text.size() - start);
        const size_t end =
            lf ? static_cast<size_t>(static_cast<const char *>(lf) - text.data()) : text.size();
        const Line line = line_at(text, start, end);
        ++line_number;
        const unsigned magic = begin_magic(line);
        if (magic != 0) {
            // A BEGIN inside a block means that block was cut short.
            open_magic = magic;
            open_start = end + 1;
            open_line = line_number + 1;
        } else if (open_magic != 0 && is_end(line, open_magic)) {
            found_magic = open_magic;
            found_start = open_start;
            found_end = start;
            found_line = open_line;
            open_magic = 0;
        }
        start = end + 1;
    }
    if (found_magic == 0)
        return fail(block, error, IndexProblem::no_complete_block, 0);

    // Then its entry lines, and only those.
    block->magic = found_magic;
    block->lines.clear();
    line_number = found_line;
    for (start = found_start; start < found_end; ++line_number) {
        const size_t end = static_cast<size_t>(
            static_cast<const char *>(std::memchr(text.data() + start, '\n', found_end - start)) -
            text.data());
        const Line line = line_at(text, start, end);
        start = end + 1;
        if (line.length == 0)
            continue;
        if (block->lines.size() == MAX_LINES)
            return fail(block, error, IndexProblem::too_many_lines, line_number);
        IndexLine          entry;
        const IndexProblem problem = read_entry(line, &entry);
        if (problem != IndexProblem::none)
            return fail(block, error, problem, line_number);
        entry.line_number = line_number;
        block->lines.push_back(std::move(entry));
    }
    *error = {IndexProblem::none, 0};
    return 1;
}

int wad_index_plan(const std::string &text, IndexPlan *plan, IndexError *error)
{
    plan->magic = 0;
    plan->entries.clear();
    IndexBlock block;
    if (!wad_index_parse(text, &block, error))
        return 0;
    plan->magic = block.magic;
    const std::vector<IndexLine> &lines = block.lines;
    for (size_t i = 0; i < lines.size(); ++i) {
        const IndexLine &line = lines[i];
        IndexEntry       entry{line.name,   line.type,          line.converted,
                         {line.file}, {line.line_number}, IndexProblem::none};
        if (line.converted) {
            Wad2Entry field{};
            field.type = line.type;
            std::memcpy(field.name, line.name.data(), std::min(line.name.size(), NAME_FIELD));
            const PictureLayout layout = wad_entry_kind(field, block.magic).layout;
            if (!picture_layout_readable(layout)) {
                entry.problem = IndexProblem::not_a_picture;
            } else if (picture_layout_is_texture(layout)) {
                int last = 0;
                while (i + 1 < lines.size()) {
                    const IndexLine &next = lines[i + 1];
                    const int        level = wad_mip_level_of(next.file);
                    if (!next.converted || next.name != line.name || next.type != line.type ||
                        level <= last)
                        break;
                    entry.files[level] = next.file;
                    entry.lines[level] = next.line_number;
                    last = level;
                    ++i;
                }
            }
        }
        plan->entries.push_back(std::move(entry));
    }
    return 1;
}

const char *wad_index_problem_text(IndexProblem problem)
{
    switch (problem) {
    case IndexProblem::none:
        return "no problem";
    case IndexProblem::no_complete_block:
        return "no complete BEGIN ... END block";
    case IndexProblem::unreadable_line:
        return "line cannot be read";
    case IndexProblem::ambiguous_line:
        return "line can be read in more than one way";
    case IndexProblem::name_too_long:
        return "entry name longer than 16 bytes";
    case IndexProblem::no_file:
        return "line names no file";
    case IndexProblem::unsafe_file:
        return "file is absolute or may lie outside the folder";
    case IndexProblem::too_many_lines:
        return "more entry lines than an archive can hold";
    case IndexProblem::too_large:
        return "index file of 4 GiB or more";
    case IndexProblem::not_a_picture:
        return "converted line of an entry that holds no picture of a known size";
    }
    return "unknown problem";
}

bool wad_index_file_is_safe(const std::string &file)
{
    if (file.empty() || file.find('\0') != std::string::npos ||
        file.find(':') != std::string::npos || file[0] == '/' || file[0] == '\\')
        return false;
    size_t start = 0;
    for (;;) {
        const size_t      end = file.find_first_of("/\\", start);
        const std::string component =
            file.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const bool   only_dots_and_spaces = component.find_first_not_of(". ") == std::string::npos;
        const size_t dots =
            static_cast<size_t>(std::count(component.begin(), component.end(), '.'));
        if ((only_dots_and_spaces && dots >= 2) || name_is_device(component))
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

std::string wad_index_begin_line(unsigned magic)
{
    return std::string("BEGIN ") + magic_word(magic) + "\n";
}

std::string wad_index_end_line(unsigned magic)
{
    return std::string("END ") + magic_word(magic) + "\n";
}

std::string wad_index_entry_line(const std::string &name, char type, bool converted,
                                 const std::string &file)
{
    std::string line = "+ " + name + ' ' + type + (converted ? " #= " : " = ") + file;
    line += '\n';
    return line;
}

bool wad_index_can_record(const std::string &name, char type)
{
    return name.find_first_of("\r\n") == std::string::npos && type != '\r' && type != '\n';
}
