#include "archive/operand.h"

#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/pak.h"
#include "support/owned.h"
#include "support/platform.h"

#include <filesystem>
#include <system_error>

OperandParts archive_split_operand(const std::string                              &operand,
                                   const std::function<bool(const std::string &)> &exists,
                                   const std::function<bool(const std::string &)> &is_pak)
{
    OperandParts parts;
    parts.archive = operand;
    if (exists(operand))
        return parts;
    // An empty part before a colon names no file.
    for (size_t colon = operand.find(':', 1); colon != std::string::npos;
         colon = operand.find(':', colon + 1)) {
        const std::string before = operand.substr(0, colon);
        if (is_pak(before)) {
            parts.archive = before;
            parts.entry = operand.substr(colon + 1);
            parts.inner = true;
            break;
        }
    }
    return parts;
}

bool archive_file_is_pak(const std::string &path)
{
    // Only a regular file can be read in place by seeking; and opening a named
    // pipe would wait for a writer that may never come.
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), error))
        return false;
    StreamPtr stream(std::fopen(path.c_str(), "rb"));
    if (!stream)
        return false;
    const ArchiveReader *reader = nullptr;
    const int64_t        length = platform_length(stream.get());
    return length >= 0 &&
           archive_bid_stream(stream.get(), 0, static_cast<uint64_t>(length), &reader) ==
               ArchiveProblem::none &&
           reader == &archive_internal::PAK_READER;
}

OperandParts archive_split_operand_on_disk(const std::string &operand)
{
    return archive_split_operand(
        operand, [](const std::string &path) { return platform_path_exists(path.c_str()); },
        archive_file_is_pak);
}

std::string archive_operand_nested_entry(const Archive &outer, const std::string &entry)
{
    for (size_t colon = entry.find(':'); colon != std::string::npos;
         colon = entry.find(':', colon + 1)) {
        std::string inner = entry.substr(0, colon);
        if (archive_find_entry(outer, inner) < outer.count)
            return inner;
    }
    return std::string();
}

std::string archive_operand_output_base(const std::string &file, const std::string &stored)
{
    const size_t cut = stored.find_last_of("/\\");
    std::string  relative;
    size_t       slash = std::string::npos;
    for (size_t i = 0; i < file.size(); ++i)
        if (platform_is_separator(file[i]))
            slash = i;
    if (!pak_extract_path(stored, &relative) &&
        !pak_extract_path(cut == std::string::npos ? stored : stored.substr(cut + 1), &relative))
        relative = file.substr(slash + 1);
    const std::string folder =
        slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    return folder + relative.substr(relative.rfind('/') + 1);
}
