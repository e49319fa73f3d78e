// lumpkit list of Quake 2 textures: a .wal file, the .wal files of a folder
// and the .wal entries of a PAK, each as one row of what its header says.
#include "lumpkit/lumpkit.h"

#include "archive/wal.h"
#include "support/names.h"
#include "support/platform.h"

#include <algorithm>
#include <cinttypes>
#include <string>
#include <vector>

namespace lumpkit {
namespace {

std::string json_names(const std::vector<std::string> &names)
{
    std::string text = "[";
    for (size_t i = 0; i < names.size(); ++i)
        text += (i ? ", " : "") + name_json(names[i]);
    return text + "]";
}

void print_rows(const std::string &label, const char *kind, const std::vector<WalRow> &rows,
                bool with_paths, bool json, bool *first)
{
    const std::string quoted = name_json(label);
    if (json) {
        for (const WalRow &row : rows) {
            const WalHeader &h = row.header;
            std::string      path = with_paths ? ", \"path\": " + name_json(row.path) : "";
            std::printf(
                "{\"archive\": %s%s, \"name\": %s, \"width\": %lu, \"height\": %lu, "
                "\"next\": %s, \"flags\": %lu, \"flag_names\": %s, \"contents\": %lu, "
                "\"contents_names\": %s, \"value\": %ld, \"offsets\": [%lu, %lu, %lu, "
                "%lu], \"size\": %" PRIu64 "}\n",
                quoted.c_str(), path.c_str(), name_json(h.name).c_str(),
                static_cast<unsigned long>(h.width), static_cast<unsigned long>(h.height),
                name_json(h.next).c_str(), static_cast<unsigned long>(h.flags),
                json_names(wal_flag_names(h.flags)).c_str(), static_cast<unsigned long>(h.contents),
                json_names(wal_contents_names(h.contents)).c_str(), static_cast<long>(h.value),
                static_cast<unsigned long>(h.offsets[0]), static_cast<unsigned long>(h.offsets[1]),
                static_cast<unsigned long>(h.offsets[2]), static_cast<unsigned long>(h.offsets[3]),
                row.size);
        }
        *first = false;
        return;
    }
    if (!*first)
        std::printf("\n");
    *first = false;
    const char *textures = rows.size() == 1 ? "texture" : "textures";
    if (with_paths)
        std::printf("%s: %s, %lu WAL %s\n", shown(label).c_str(), kind,
                    static_cast<unsigned long>(rows.size()), textures);
    else
        std::printf("%s: WAL texture\n", shown(label).c_str());
    if (with_paths)
        std::printf("%6s %6s %10s %10s %11s %-31s %-31s %s\n", "width", "height", "flags",
                    "contents", "value", "name", "next", "path");
    else
        std::printf("%6s %6s %10s %10s %11s %-31s %s\n", "width", "height", "flags", "contents",
                    "value", "name", "next");
    uint64_t bytes = 0;
    for (const WalRow &row : rows) {
        const WalHeader  &h = row.header;
        const std::string next = h.next.empty() ? "-" : name_printable(h.next);
        char              numbers[64];
        std::snprintf(numbers, sizeof numbers, "%6lu %6lu 0x%08lx 0x%08lx %11ld",
                      static_cast<unsigned long>(h.width), static_cast<unsigned long>(h.height),
                      static_cast<unsigned long>(h.flags), static_cast<unsigned long>(h.contents),
                      static_cast<long>(h.value));
        if (with_paths)
            std::printf("%s %-31s %-31s %s\n", numbers, name_printable(h.name).c_str(),
                        next.c_str(), name_printable(row.path).c_str());
        else
            std::printf("%s %-31s %s\n", numbers, name_printable(h.name).c_str(), next.c_str());
        bytes += row.size;
    }
    std::printf("%lu WAL %s, %" PRIu64 " bytes\n", static_cast<unsigned long>(rows.size()),
                textures, bytes);
}

} // namespace

bool list_wal(const std::string &label, const Archive &archive, bool json, bool *first)
{
    WalRow row;
    if (!wal_row_of(archive, std::string(), &row))
        return false;
    print_rows(label, nullptr, {row}, false, json, first);
    return true;
}

int list_wal_entries(const std::string &label, const Archive &archive, bool json, bool *first)
{
    std::vector<uint32_t>     unreadable;
    const std::vector<WalRow> rows = wal_entry_rows(archive, &unreadable);
    for (const uint32_t i : unreadable)
        say("%s: %s: not a readable WAL texture (lumpkit check tells why)", shown(label).c_str(),
            entry_label(i, archive_entry(archive, i).name).c_str());
    const int status = unreadable.empty() ? STATUS_OK : STATUS_FAILED;
    print_rows(label, archive.reader->name, rows, true, json, first);
    return status;
}

int list_wal_folder(const std::string &folder, bool json, bool *first)
{
    std::vector<std::string> files;
    std::error_code          error;
    if (!wal_files_below(folder, &files, &error)) {
        if (error)
            say("%s: cannot read the folder: %s", shown(folder).c_str(), error.message().c_str());
        else
            say("%s: a file name cannot be read", shown(folder).c_str());
        return STATUS_FAILED;
    }
    int                 status = STATUS_OK;
    std::vector<WalRow> rows;
    for (const std::string &relative : files) {
        std::string native = relative;
        std::replace(native.begin(), native.end(), '/', PLATFORM_SEPARATOR);
        const std::string path = join(folder, native);
        Archive           archive;
        if (!open_archive(path, &archive)) {
            status = STATUS_FAILED;
            continue;
        }
        WalRow row;
        if (!wal_row_of(archive, relative, &row)) {
            say("%s: a %s archive, not a WAL texture", shown(path).c_str(), archive.reader->name);
            status = STATUS_FAILED;
            continue;
        }
        rows.push_back(std::move(row));
    }
    print_rows(folder, "folder", rows, true, json, first);
    return status;
}

} // namespace lumpkit
