// pack_entries over pack itself: the files are packed into a WAD of their own
// in a folder made for the call, whose entries are then read back, so that
// an entry added to an archive is byte for byte what pack makes of its file.
#include "lumpkit/pack_entry.h"

#include "lumpkit/lumpkit.h"
#include "picture/picture.h"
#include "support/names.h"
#include "support/platform.h"
#include "wad2/conventions.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace lumpkit {
namespace {

// A folder of its own below the system's temporary folder, removed with
// what it holds when the object goes.
class Scratch {
  public:
    Scratch() = default;
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch()
    {
        if (!path_.empty()) {
            std::error_code error;
            std::filesystem::remove_all(std::filesystem::path(path_), error);
        }
    }

    // false with errno set when no folder could be made.
    bool make()
    {
        std::error_code             error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) {
            errno = error.value();
            return false;
        }
        std::random_device device;
        for (int attempt = 0; attempt < 64; ++attempt) {
            std::string candidate;
            try {
                candidate = (base / ("lumpkit-add-" + std::to_string(device()) + "-" +
                                     std::to_string(platform_milliseconds())))
                                .string();
            } catch (const std::exception &) {
                errno = EINVAL;
                return false;
            }
            if (platform_make_dir(candidate.c_str()) == 1) {
                path_ = candidate;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// pack's lines, but for those about the scratch archive (the caller says
// its own) and with a file copied under another name shown as the user's.
void pass_on(const std::string &said, const std::string &scratch, const std::string &copy,
             const std::string &original)
{
    size_t start = 0;
    while (start < said.size()) {
        size_t end = said.find('\n', start);
        end = end == std::string::npos ? said.size() : end + 1;
        std::string line = said.substr(start, end - start);
        start = end;
        if (line.find(shown(scratch)) != std::string::npos ||
            line == "lumpkit: nothing was written\n")
            continue;
        if (!copy.empty()) {
            const std::string from = shown(copy), to = shown(original);
            for (size_t at = line.find(from); at != std::string::npos;
                 at = line.find(from, at + to.size()))
                line.replace(at, from.size(), to);
        }
        std::fputs(line.c_str(), stderr);
    }
}

} // namespace

bool pack_entries(const PackEntryRequest &request, std::vector<PackedEntry> *entries)
{
    Scratch scratch;
    if (!scratch.make()) {
        say("cannot make a folder to convert the files in: %s", std::strerror(errno));
        return false;
    }
    PackOptions pack;
    pack.files = request.files;
    pack.output = join(scratch.path(), "entries.wad");
    pack.wad3 = request.magic == WAD_MAGIC_WAD3;
    pack.palette = request.palette;
    pack.fullbright = request.fullbright;
    pack.indexed = request.indexed;
    pack.fit = request.fit;
    pack.jobs = 1;
    pack.report.quiet = true;
    if (pack.palette.empty() && request.colours.size() == PAL_SIZE) {
        pack.palette = join(scratch.path(), "palette.lmp");
        OutputFile file;
        if (!file.create(pack.palette, false) ||
            std::fwrite(request.colours.data(), 1, PAL_SIZE, file.stream()) != PAL_SIZE ||
            !commit_or_say(file, pack.palette)) {
            say("cannot write the archive's palette for the conversion: %s", std::strerror(errno));
            return false;
        }
    }
    // An entry named with --as is converted under that name (it decides a
    // texture's see-through index, a console picture's sides): the file is
    // copied under the name's own file name and packed with names literal.
    std::string copy;
    if (!request.as.empty() && request.files.size() == 1) {
        const std::string &file = request.files[0];
        const std::string  extension = wad_file_extension(file);
        copy = join(scratch.path(),
                    name_encode(request.as) + (extension.empty() ? "" : "." + extension));
        std::error_code error;
        std::filesystem::copy_file(std::filesystem::path(file), std::filesystem::path(copy), error);
        if (error) {
            say("%s: cannot read: %s", shown(file).c_str(), error.message().c_str());
            return false;
        }
        pack.files = {copy};
        pack.literal_names = true;
    }

    std::string said;
    int         status = STATUS_FAILED;
    {
        SayInto into(&said);
        status = run_pack(pack);
    }
    pass_on(said, pack.output, copy, request.files.empty() ? "" : request.files[0]);
    if (status != STATUS_OK)
        return false;

    std::vector<std::string> names;
    for (const std::string &file : request.files) {
        std::string name;
        try {
            name = std::filesystem::path(file).filename().string();
        } catch (const std::exception &) {
        }
        names.push_back(name);
    }
    const std::vector<WadMipAttachment> levels = wad_mip_levels_among(request.files, names);
    std::vector<std::string>            sources;
    for (size_t i = 0; i < request.files.size(); ++i)
        if (request.as.empty() ? levels[i].level == 0 : i == 0)
            sources.push_back(request.files[i]);

    Archive archive;
    if (!open_archive(pack.output, &archive))
        return false;
    for (uint32_t i = 0; i < archive.count; ++i) {
        const ArchiveEntry entry = archive_entry(archive, i);
        PackedEntry        packed;
        packed.name = entry.name;
        packed.type = entry.type;
        packed.file = i < sources.size() ? sources[i] : std::string();
        if (!archive_load_entry(archive.stream, archive, entry, UINT32_MAX, &packed.bytes)) {
            say("%s: cannot read the converted entry back", shown(packed.file).c_str());
            return false;
        }
        entries->push_back(std::move(packed));
    }
    return true;
}

} // namespace lumpkit
