// Quake 2 textures as a listing finds them: a .wal file, the .wal entries
// of an archive, the .wal files below a folder.
#include "archive/wal.h"

#include "support/ascii.h"

#include <algorithm>
#include <filesystem>

bool wal_row_of(const Archive &archive, const std::string &path, WalRow *row)
{
    row->path = path;
    row->size = archive.length;
    return wal_archive_header(archive, &row->header);
}

bool wal_named(const std::string &name)
{
    return name.size() > 4 && ascii_equal_nocase(name.substr(name.size() - 4).c_str(), ".wal");
}

std::vector<WalRow> wal_entry_rows(const Archive &archive, std::vector<uint32_t> *unreadable)
{
    std::vector<WalRow> rows;
    for (uint32_t i = 0; i < archive.count; ++i) {
        const ArchiveEntry entry = archive_entry(archive, i);
        if (!wal_named(entry.name))
            continue;
        Archive inner;
        WalRow  row;
        if (archive_open_entry(archive, i, &inner) != ArchiveProblem::none ||
            !wal_row_of(inner, entry.name, &row)) {
            unreadable->push_back(i);
            continue;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

bool wal_files_below(const std::string &folder, std::vector<std::string> *files,
                     std::error_code *error)
{
    namespace fs = std::filesystem;
    error->clear();
    fs::recursive_directory_iterator it(fs::path(folder), fs::directory_options::none, *error), end;
    for (; !*error && it != end; it.increment(*error)) {
        std::error_code status_error;
        if (!it->is_regular_file(status_error))
            continue;
        try {
            const std::string relative =
                it->path().lexically_relative(fs::path(folder)).generic_string();
            if (wal_named(relative))
                files->push_back(relative);
        } catch (const std::exception &) {
            return false;
        }
    }
    if (*error)
        return false;
    std::sort(files->begin(), files->end());
    return true;
}
