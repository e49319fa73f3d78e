#include "build/write.h"

#include "archive/map_scan.h"
#include "archive/pak.h"
#include "picture/texture.h"
#include "support/ascii.h"
#include "support/file.h"
#include "support/owned.h"
#include "support/platform.h"
#include "wad2/wad2.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>

namespace {

bool add_entry(std::FILE *archive, Wad2Writer *writer, const BuildEntry &entry, uint32_t size,
               const std::string &path, BuildProblem *problem)
{
    if (!writer ||
        wad2_writer_add(archive, writer, entry.name.c_str(), size, entry.type, true) == 1)
        return true;
    *problem = BuildProblem{};
    problem->cause = BuildCause::archive_full;
    problem->path = path;
    return false;
}

// Whether a .mip or .pic file given outside an Index.txt can be a WAD3
// archive's texture or picture as it is: one made for a WAD2 lacks the
// palette after the pixels, and would make an entry no reader takes.
PictureProblem wad3_picture_problem(std::FILE *source, PictureLayout layout, uint32_t size)
{
    PictureProblem problem = PictureProblem::none;
    if (layout == PictureLayout::wad3_sized) {
        problem = pic_check_wad3_sized(source, 0, size);
    } else if (layout == PictureLayout::wad3_miptex) {
        MiptexHeader header{};
        Palette      palette[PAL_SIZE] = {};
        problem = tex_read_header(source, 0, size, &header);
        if (problem == PictureProblem::none)
            problem = tex_read_wad3_palette(source, 0, size, header, palette);
    }
    return problem;
}

} // namespace

bool build_write_raw(std::FILE *archive, Wad2Writer *writer, const std::string &folder,
                     const BuildEntry &entry, unsigned magic, BuildProblem *problem,
                     uint32_t *size_out)
{
    const std::string path = build_where(folder, entry.files[0]);
    int64_t           length = -1;
    StreamPtr         source = build_open(folder, entry.files[0], problem, &length);
    if (!source)
        return false;
    *problem = BuildProblem{};
    problem->path = path;
    // The bytes go through in pieces of the copy's own: a stream buffer would
    // only add a copy (and a look at the file to size it).
    std::setvbuf(source.get(), nullptr, _IONBF, 0);
    if (length < 0) {
        length = platform_length(source.get());
        if (length < 0 || platform_seek(source.get(), 0, SEEK_SET) != 0) {
            problem->cause = BuildCause::cannot_read;
            return false;
        }
    }
    if (static_cast<uint64_t>(length) > UINT32_MAX) {
        problem->cause = BuildCause::raw_too_large;
        return false;
    }
    const uint32_t size = static_cast<uint32_t>(length);
    if (magic == WAD_MAGIC_WAD3 && entry.lines[0] == 0) {
        const PictureLayout  layout = build_layout_of(entry.name, entry.type, magic);
        const PictureProblem refused = wad3_picture_problem(source.get(), layout, size);
        if (refused != PictureProblem::none) {
            problem->cause = BuildCause::not_wad3_picture;
            problem->texture = layout != PictureLayout::wad3_sized;
            problem->picture = refused;
            return false;
        }
        if (platform_seek(source.get(), 0, SEEK_SET) != 0)
            return false; // cause none: nothing to say
    }
    if (!add_entry(archive, writer, entry, size, path, problem))
        return false;
    errno = 0;
    if (file_copy(archive, source.get(), size) != 1) {
        // Whichever stream failed says which side it was.
        problem->error = errno;
        problem->cause =
            std::ferror(archive) ? BuildCause::cannot_write_archive : BuildCause::changed;
        return false;
    }
    if (size_out)
        *size_out = size;
    return true;
}

bool build_write_prepared(std::FILE *archive, Wad2Writer *writer, const std::string &folder,
                          const BuildEntry &entry, const BuildPrepared &prepared,
                          BuildProblem *problem)
{
    const std::string path = build_where(folder, entry.files[0]);
    return add_entry(archive, writer, entry, prepared.size, path, problem) &&
           build_write_prepared_bytes(archive, entry, prepared, path, problem);
}

uint64_t build_copies_size(const std::vector<BuildCopy> &copies)
{
    uint64_t expected = WAD2_HEADER_SIZE + uint64_t{WAD2_ENTRY_SIZE} * copies.size();
    for (const BuildCopy &copy : copies)
        expected += archive_entry(*copy.archive, copy.index).size;
    return expected;
}

int build_write_copies(std::FILE *output, unsigned magic, const std::vector<BuildCopy> &copies,
                       uint32_t *length, BuildCopyProblem *problem)
{
    *problem = BuildCopyProblem{};
    Wad2Writer writer{};
    struct Freer {
        Wad2Writer *writer;
        ~Freer() { wad2_writer_free(writer); }
    } freer{&writer};
    errno = 0; // what a failed write sets, given with it
    if (wad2_writer_begin(output, &writer, magic) != 1) {
        problem->cause = BuildCopyCause::cannot_begin;
        problem->error = errno;
        return 0;
    }
    for (size_t i = 0; i < copies.size(); ++i) {
        const Archive     &archive = *copies[i].archive;
        const ArchiveEntry entry = archive_entry(archive, copies[i].index);
        problem->index = i;
        if (entry.size > UINT32_MAX ||
            wad2_writer_add(output, &writer, entry.name.c_str(), static_cast<uint32_t>(entry.size),
                            entry.type, true) != 1) {
            problem->cause = BuildCopyCause::too_large;
            return 0;
        }
        bool      written = true;
        const int read = archive_read_entry(
            archive.stream, archive, entry, [&](const uint8_t *bytes, size_t size) {
                written = std::fwrite(bytes, 1, size, output) == size;
                return written ? 1 : 0;
            });
        if (!written) {
            problem->cause = BuildCopyCause::cannot_write;
            problem->error = errno;
            return 0;
        }
        if (read != 1) {
            problem->cause = BuildCopyCause::cannot_read;
            return 0;
        }
    }
    *length = wad2_writer_finish(output, &writer);
    if (*length == 0) {
        problem->cause = BuildCopyCause::cannot_finish;
        problem->error = errno;
        return 0;
    }
    return 1;
}

void build_pak_plan(const std::vector<BuildFile> &files, PakWriter *writer)
{
    for (const BuildFile &file : files)
        writer->add(pak_stored_path(file.file), file.size);
}

PakWriteProblem build_write_pak(const std::string &folder, const std::vector<BuildFile> &files,
                                const PakWriter &writer, std::FILE *output, InsideProblem *inside)
{
    StreamPtr stream;
    *inside = InsideProblem::none;
    const auto open = [&](uint32_t index) {
        std::string native = files[index].file;
        std::replace(native.begin(), native.end(), '/', PLATFORM_SEPARATOR);
        *inside = InsideProblem::none;
        stream.reset(platform_open_inside(folder.c_str(), native.c_str(), inside));
        return stream.get();
    };
    return writer.write(output, open);
}

void build_plan_textures(const std::vector<const Archive *> &sources, unsigned magic,
                         const std::vector<std::string> &used, BuildTexturePlan *plan)
{
    *plan = BuildTexturePlan{};
    plan->taken.assign(sources.size(), 0);
    plan->passed_over.assign(sources.size(), false);
    const char type = magic == WAD_MAGIC_WAD3 ? 'C' : 'D';
    // Each usable source's textures by folded name: the first of each name.
    std::vector<std::unordered_map<std::string, uint32_t>> textures(sources.size());
    std::vector<size_t>                                    usable;
    for (size_t s = 0; s < sources.size(); ++s) {
        const Archive &archive = *sources[s];
        if (archive.magic != magic) {
            plan->passed_over[s] = true;
            continue;
        }
        for (uint32_t i = 0; i < archive.count; ++i) {
            const ArchiveEntry entry = archive_entry(archive, i);
            // A compressed entry's bytes are not the texture: copied into a
            // WAD that says they are, they would be taken for it.
            if (entry.type == type && !entry.external && entry.compression == 0 &&
                archive_entry_inside(archive, entry))
                textures[s].emplace(ascii_folded(entry.name), i);
        }
        usable.push_back(s);
    }
    const auto holder = [&](const std::string &name, size_t *source, uint32_t *index) {
        const std::string key = ascii_folded(name);
        for (const size_t s : usable) {
            const auto found = textures[s].find(key);
            if (found != textures[s].end()) {
                *source = s;
                *index = found->second;
                return true;
            }
        }
        return false;
    };
    const std::vector<std::string> names = map_collect_names(
        used,
        [&](const std::string &name) {
            size_t   source = 0;
            uint32_t index = 0;
            return holder(name, &source, &index);
        },
        &plan->missing);
    plan->copies.reserve(names.size());
    plan->from.reserve(names.size());
    for (const std::string &name : names) {
        size_t   source = 0;
        uint32_t index = 0;
        holder(name, &source, &index);
        plan->copies.push_back({sources[source], index});
        plan->from.push_back(source);
        ++plan->taken[source];
    }
}

unsigned build_collect_magic(const MapUse &map, const std::vector<const Archive *> &sources)
{
    if (map.compiled)
        return map.header.form == BspForm::bsp30 ? WAD_MAGIC_WAD3 : WAD_MAGIC_WAD2;
    return sources.empty() ? WAD_MAGIC_WAD2 : sources.front()->magic;
}
