// The WAD2 header and directory read from arbitrary bytes, at base 0, at a base
// inside the input and at bases near the end of the 32-bit range; the search and
// the listing run on every directory that is read.
//
// Every read is checked against a plain model of the format: the directory is
// handed out exactly when the magic, a count of 1 to 65535 and the whole
// directory lie inside the input, and then holds the input's entries.
#include "fuzz_common.h"
#include "support/owned.h"

#include "support/mem.h"
#include "wad2/wad2.h"

#include <string>

namespace {

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// An entry's name matches when the two agree, ASCII letters folded, up to the
// first zero byte or on all 16 bytes of the field.
bool name_matches(const Wad2Entry &entry, const char *name)
{
    for (size_t i = 0; i < 16; ++i) {
        if (lower(entry.name[i]) != lower(name[i]))
            return false;
        if (name[i] == '\0')
            return true;
    }
    return true;
}

uint16_t model_find(const Wad2Entry *directory, uint16_t count, const char *name)
{
    for (uint16_t i = 0; i < count; ++i) {
        if (name_matches(directory[i], name))
            return i;
    }
    return count;
}

std::string entry_name(const Wad2Entry &entry)
{
    return std::string(entry.name, strnlen(entry.name, sizeof entry.name));
}

void check_listing(const Wad2Entry *directory, uint16_t count)
{
    fuzz::OutputStream out;
    wad2_list_directory(out.get(), directory, count);
    const std::string text = out.close();
    const std::string head = "num    offset     size    size   type cmpr  entry name\n"
                             "       (hex)      (dec)   (dec)\n";
    FUZZ_CHECK(text.compare(0, head.size(), head) == 0, "listing header");
    // The totals are 32-bit and wrap, as the listing's are.
    uint32_t sum = 0;
    for (uint16_t i = 0; i < count; ++i)
        sum += directory[i].disk_size;
    const uint32_t directory_size = uint32_t{count} * 32;
    const uint32_t total = 12 + directory_size + sum;
    char           totals[200];
    std::snprintf(totals, sizeof totals,
                  "\nTotal size for %3u entries:  %7lu bytes.\n"
                  "Size of the WAD2 directory:  %7lu bytes.\n"
                  "Total (header + data + dir): %7lu bytes.\n",
                  static_cast<unsigned>(count), static_cast<unsigned long>(sum),
                  static_cast<unsigned long>(directory_size), static_cast<unsigned long>(total));
    const std::string tail = totals;
    FUZZ_CHECK(text.size() > head.size() + tail.size() &&
                   text.compare(text.size() - tail.size(), tail.size(), tail) == 0,
               "listing totals");
    // A row is 45 bytes with the narrowest numbers and an empty name, and at
    // most 30 more with the widest numbers and a 16-byte name: a name read past
    // its field makes the listing longer than that.
    const size_t rows = text.size() - head.size() - tail.size();
    FUZZ_CHECK(rows >= size_t{count} * 45 && rows <= size_t{count} * 75, "listing rows");
}

void check_read(const uint8_t *data, size_t size, uint32_t base, const std::string &sought)
{
    fuzz::InputStream input(data, size);
    uint16_t          count = 12345;
    MemPtr<Wad2Entry> directory(wad2_read_directory(input.get(), base, &count));

    bool     valid = base <= size && size - base >= 12 && std::memcmp(data + base, "WAD2", 4) == 0;
    uint32_t claimed = 0;
    uint64_t dir_offset = 0;
    if (valid) {
        claimed = fuzz::le32(data + base + 4);
        dir_offset = uint64_t{base} + fuzz::le32(data + base + 8);
        valid = claimed >= 1 && claimed <= 65535 && dir_offset + uint64_t{claimed} * 32 <= size;
    }
    FUZZ_CHECK((directory != nullptr) == valid, "wad2_read_directory acceptance");
    if (!directory) {
        FUZZ_CHECK(count == 0, "count after a refused directory");
        return;
    }
    FUZZ_CHECK(count == claimed, "entry count");
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t   *raw = data + dir_offset + 32 * i;
        const Wad2Entry &entry = directory.get()[i];
        FUZZ_CHECK(entry.offset == fuzz::le32(raw) && entry.disk_size == fuzz::le32(raw + 4) &&
                       entry.size == fuzz::le32(raw + 8),
                   "entry numbers");
        FUZZ_CHECK(std::memcmp(&entry.type, raw + 12, 20) == 0, "entry type, name and the rest");
    }

    const Wad2Entry *entries = directory.get();
    FUZZ_CHECK(wad2_find_entry(entries, count, sought.c_str()) ==
                   model_find(entries, count, sought.c_str()),
               "wad2_find_entry of a name from the input");
    // Each of the first entries is found by its own name, at its index or at
    // an earlier entry of the same name.
    for (uint16_t i = 0; i < count && i < 32; ++i) {
        const std::string name = entry_name(entries[i]);
        const uint16_t    found = wad2_find_entry(entries, count, name.c_str());
        FUZZ_CHECK(found <= i && found == model_find(entries, count, name.c_str()),
                   "wad2_find_entry of an entry's own name");
    }
    FUZZ_CHECK(wad2_find_entry(entries, 0, sought.c_str()) == 0, "search of no entries");
    check_listing(entries, count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The name sought: the text after the input's last zero byte, at most 20
    // bytes, so that longer names than the field are tried too.
    std::string sought;
    for (size_t i = size; i > 0 && data[i - 1] != 0 && sought.size() < 20; --i)
        sought.insert(sought.begin(), static_cast<char>(data[i - 1]));

    check_read(data, size, 0, sought);
    if (size > 0) {
        // A base inside the input: the last byte says where.
        check_read(data, size, data[size - 1] % size, sought);
        // Bases whose sums with offsets pass 2^32.
        check_read(data, size, 0xFFFFFFFFu - data[0], sought);
    }
    return 0;
}
