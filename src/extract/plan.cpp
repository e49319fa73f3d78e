// Extraction's formats, the pictures it converts and the plans of its runs.
#include "extract/extract.h"

#include "support/ascii.h"
#include "support/names.h"
#include "wad2/conventions.h"
#include "wad2/index.h"

#include <map>

const char *extract_format_extension(ExtractFormat format)
{
    return format == ExtractFormat::png ? ".png" : format == ExtractFormat::bmp ? ".bmp" : ".pcx";
}

uint64_t extract_write_picture(ExtractFormat format, PngCompressor *compressor, std::FILE *stream,
                               const Picture *picture, const Palette *palette, int transparent)
{
    if (format == ExtractFormat::png)
        return pic_write_png_with(compressor, stream, picture, palette, transparent);
    if (format == ExtractFormat::pcx)
        return pic_write_pcx(stream, picture, palette);
    return pic_write_bmp(stream, picture, palette);
}

std::string extract_picture_problem(std::FILE *stream, const PictureEntry &entry)
{
    if (entry.layout == PictureLayout::unsized)
        return "a picture without a size header, and no size is known for its name";
    if (entry.layout == PictureLayout::none)
        return "not a picture";
    const PictureProblem problem = wad_picture_check(stream, entry);
    if (problem == PictureProblem::none)
        return std::string();
    // The console pictures have no header to be wrong: only their size can be.
    if (entry.layout == PictureLayout::conchars)
        return "shorter than a 128 x 128 font";
    if (entry.layout == PictureLayout::conback)
        return "shorter than a 320 x 200 picture";
    return pic_problem_text(problem);
}

bool extract_needs_outside_palette(PictureLayout layout)
{
    return layout != PictureLayout::wad3_sized && layout != PictureLayout::wad3_miptex;
}

int extract_transparent_index(PictureLayout layout, bool texture, const std::string &name)
{
    if (layout == PictureLayout::sized || layout == PictureLayout::wad3_sized)
        return EXTRACT_TRANSPARENT_INDEX;
    if (texture && !name.empty() && name[0] == '{')
        return EXTRACT_TRANSPARENT_INDEX;
    return PNG_NO_TRANSPARENCY;
}

uint64_t extract_picture_memory(uint32_t width, uint32_t height)
{
    return uint64_t{width} * height + uint64_t{4} * width + (uint64_t{1} << 20);
}

ExtractPlan extract_plan(const Archive &archive, const std::vector<uint32_t> &selected,
                         ExtractFormat format, bool mips)
{
    ExtractPlan plan;
    std::FILE  *stream = archive.stream;
    FileNamer   namer;
    namer.reserve(EXTRACT_INDEX_NAME);
    for (uint32_t index : selected) {
        const ArchiveEntry entry = archive_entry(archive, index);
        // A map's texture kept in a WAD has no bytes here to extract.
        if (entry.external) {
            ++plan.external;
            continue;
        }
        if (!archive_entry_inside(archive, entry)) {
            plan.notes.push_back({ExtractNote::Kind::outside, index, {}});
            ++plan.skipped;
            continue;
        }
        const EntryKind   &kind = wad_entry_kind_of(entry.type, entry.name, archive.magic);
        const std::string &name = entry.name;
        const PictureEntry place{archive_entry_position(archive, entry),
                                 static_cast<uint32_t>(entry.size), kind.layout};
        // An 'E' entry of another name claims to be a picture too, one whose
        // size nobody records: it is reported like any unreadable picture.
        bool     convert = format != ExtractFormat::raw && kind.layout != PictureLayout::none;
        uint32_t width = 0, height = 0;
        if (convert) {
            const std::string problem = extract_picture_problem(stream, place);
            if (!problem.empty()) {
                plan.notes.push_back({ExtractNote::Kind::unreadable, index, problem});
                convert = false;
            } else if (!wad_picture_sides(stream, place, &width, &height) ||
                       uint64_t{width} * height > EXTRACT_MAX_PIXELS) {
                ExtractNote note{ExtractNote::Kind::too_large, index, {}};
                note.width = width;
                note.height = height;
                plan.notes.push_back(note);
                convert = false;
            }
        }
        if (!convert) {
            // A copy goes through a buffer of a few KiB, whatever the entry's size.
            plan.jobs.push_back({index, namer.take(name, kind.raw_extension), false, kind.layout, 0,
                                 PNG_NO_TRANSPARENCY, 0});
            continue;
        }
        const bool outside = extract_needs_outside_palette(kind.layout);
        plan.wants_palette = plan.wants_palette || outside;
        plan.own_palettes = plan.own_palettes || !outside;
        const bool        texture = wad_picture_is_texture(stream, place);
        const char       *extension = extract_format_extension(format);
        const int         transparent = extract_transparent_index(kind.layout, texture, name);
        const std::string file = namer.take(name, extension);
        plan.jobs.push_back({index, file, true, kind.layout, 0, transparent,
                             extract_picture_memory(width, height)});
        if (!texture || !mips)
            continue;
        // Levels 1 to 3 beside level 0, named after its file.
        for (int level = 1; level < MIPTEX_LEVELS; ++level) {
            std::string mip = wad_mip_file(file, level);
            if (!namer.reserve(mip))
                mip = namer.take(name + wad_mip_tag(level), extension);
            plan.jobs.push_back({index, mip, true, kind.layout, level, transparent,
                                 extract_picture_memory(width >> level, height >> level)});
        }
    }
    return plan;
}

bool extract_paths_want_wal(const Archive &archive, const std::vector<uint32_t> &selected,
                            ExtractFormat format)
{
    if (format != ExtractFormat::png && format != ExtractFormat::bmp)
        return false;
    for (uint32_t index : selected) {
        const std::string &name = archive_entry(archive, index).name;
        if (name.size() > 4 && ascii_equal_nocase(name.c_str() + name.size() - 4, ".wal"))
            return true;
    }
    return false;
}

ExtractPathPlan extract_plan_paths(const Archive &archive, const std::vector<uint32_t> &selected,
                                   ExtractFormat format, bool convert_wal)
{
    // Quake 2 textures and PCX pictures become pictures only as png or bmp:
    // as pcx a PCX already is one.
    const bool      as_picture = format == ExtractFormat::png || format == ExtractFormat::bmp;
    PakExtractPlan  pak(archive,
                       format == ExtractFormat::raw ? nullptr : extract_format_extension(format),
                        EXTRACT_MAX_PIXELS, convert_wal, as_picture);
    ExtractPathPlan plan;
    std::map<std::string, size_t> twins; // folded paths, to their first job
    for (uint32_t index : selected) {
        PakExtractEntry planned = pak.take(index);
        if (planned.too_large) {
            ExtractNote note{ExtractNote::Kind::too_large, index, {}};
            note.width = planned.width;
            note.height = planned.height;
            plan.notes.push_back(note);
        }
        ExtractNote refusal{ExtractNote::Kind::clash, index, pak_clash_text(planned.clash)};
        if (planned.outside) {
            refusal.kind = ExtractNote::Kind::outside;
        } else if (planned.problem != PakPathProblem::none) {
            refusal.kind = ExtractNote::Kind::bad_path;
            refusal.path_problem = planned.problem;
        }
        if (refusal.kind != ExtractNote::Kind::clash || !refusal.problem.empty()) {
            plan.notes.push_back(refusal);
            ++plan.skipped;
            continue;
        }
        const bool convert = planned.picture;
        plan.pictures = plan.pictures || convert;
        plan.qpics = plan.qpics || (convert && planned.kind == PakPicture::qpic);
        ExtractPathJob job{
            index,    std::move(planned.relative),
            convert,  convert ? extract_picture_memory(planned.width, planned.height) : 0,
            SIZE_MAX, {},
            0,        planned.kind};
        const auto first = twins.emplace(ascii_folded(job.file), plan.jobs.size());
        if (!first.second) {
            job.twin = first.first->second;
            job.twin_file = plan.jobs[job.twin].file;
            job.twin_entry = plan.jobs[job.twin].entry;
        }
        plan.jobs.push_back(std::move(job));
    }
    return plan;
}

bool extract_index_line(const Archive &archive, const ExtractJob &job, std::string *index)
{
    const ArchiveEntry entry = archive_entry(archive, job.entry);
    if (!wad_index_can_record(entry.name, entry.type))
        return false;
    *index += wad_index_entry_line(entry.name, entry.type, job.converted, job.file);
    return true;
}

std::string extract_converted_text(const Archive &archive, const std::vector<ExtractPathJob> &jobs,
                                   const std::vector<bool> &written)
{
    std::vector<PakConverted> pictures;
    for (size_t i = 0; i < jobs.size(); ++i) {
        std::string lump;
        if (!jobs[i].converted || !written[i] ||
            !pak_extract_path(archive_entry(archive, jobs[i].entry).name, &lump))
            continue;
        pictures.push_back({jobs[i].file, lump});
    }
    return pak_converted_text(pictures);
}

std::string extract_join(const std::string &folder, const std::string &file)
{
    std::string path = folder;
    if (!path.empty() && !platform_is_separator(path.back()))
        path += PLATFORM_SEPARATOR;
    return path + file;
}
