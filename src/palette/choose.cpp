// The choice of a run's palette: what the user named, the archive's own, the
// enclosing PAK's, the built-in one.
#include "palette/choose.h"

#include "archive/operand.h"
#include "support/file.h"
#include "support/platform.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

int refuse(PaletteFound *found, PaletteRefusal refusal)
{
    found->refusal = refusal;
    return 0;
}

// An entry of a PAK, read in place: 768 bytes as they are, or a PCX
// picture's palette (a Quake 2 PAK's pics/colormap.pcx). -1 when the operand
// is no such name.
int load_entry(const std::string &named, PaletteFound *found)
{
    const OperandParts parts = archive_split_operand_on_disk(named);
    if (!parts.inner)
        return -1;
    found->archive_part = parts.archive;
    found->entry_part = parts.entry;
    Archive pak;
    errno = 0;
    found->open_problem = archive_open(parts.archive.c_str(), &pak);
    found->open_cause = errno;
    if (found->open_problem != ArchiveProblem::none)
        return refuse(found, PaletteRefusal::archive_unopened);
    const uint32_t index = archive_find_entry(pak, parts.entry);
    if (index >= pak.count)
        return refuse(found, PaletteRefusal::no_entry);
    const ArchiveEntry entry = archive_entry(pak, index);
    if (entry.size != PAL_SIZE) {
        uint8_t        head[4] = {};
        const uint64_t position = archive_entry_position(pak, entry);
        if (archive_entry_inside(pak, entry) && entry.size >= sizeof head &&
            position <= INT64_MAX &&
            platform_seek(pak.stream, static_cast<int64_t>(position), SEEK_SET) == 0 &&
            file_read(pak.stream, head, sizeof head) && pal_is_pcx(head, sizeof head)) {
            if (!pal_read_pcx(pak.stream, position, entry.size, found->colours, &found->error))
                return refuse(found, PaletteRefusal::bad_pcx);
            found->form = PaletteForm::pcx;
            found->origin = PaletteOrigin::named_entry;
            return 1;
        }
        found->entry_size = entry.size;
        return refuse(found, PaletteRefusal::not_palette);
    }
    std::vector<uint8_t> bytes;
    if (!archive_load_entry(pak.stream, pak, entry, PAL_SIZE, &bytes))
        return refuse(found, PaletteRefusal::entry_unreadable);
    std::memcpy(found->colours, bytes.data(), PAL_SIZE);
    found->form = PaletteForm::raw;
    found->origin = PaletteOrigin::named_entry;
    return 1;
}

// The palette entry the archive's reader finds, when it holds 768 bytes.
bool palette_entry(const Archive &archive, PaletteFound *found)
{
    const uint32_t index = archive.reader->find_palette(archive);
    if (index >= archive.count)
        return false;
    const ArchiveEntry   entry = archive_entry(archive, index);
    std::vector<uint8_t> bytes;
    if (entry.size != PAL_SIZE ||
        !archive_load_entry(archive.stream, archive, entry, PAL_SIZE, &bytes))
        return false;
    std::memcpy(found->colours, bytes.data(), PAL_SIZE);
    found->entry = entry.name;
    return true;
}

} // namespace

int pal_choose(const std::string &named, const Archive *archive, const Archive *enclosing,
               bool wanted, PaletteFound *found)
{
    *found = PaletteFound{};
    if (named == "quake") {
        std::memcpy(found->colours, pal_quake(), PAL_SIZE);
        found->origin = PaletteOrigin::quake_named;
        return 1;
    }
    if (!named.empty()) {
        const int inner = load_entry(named, found);
        if (inner >= 0)
            return inner;
        if (!pal_load_file(named.c_str(), found->colours, &found->form, &found->error))
            return refuse(found, PaletteRefusal::bad_file);
        found->origin = PaletteOrigin::file;
        return 1;
    }
    if (!wanted)
        return 1;
    if (archive && palette_entry(*archive, found)) {
        found->origin = PaletteOrigin::own;
        return 1;
    }
    if (enclosing && palette_entry(*enclosing, found)) {
        found->origin = PaletteOrigin::enclosing;
        return 1;
    }
    std::memcpy(found->colours, pal_quake(), PAL_SIZE);
    found->origin = PaletteOrigin::quake;
    return 1;
}

int pal_choose_wal(const std::string &named, const Archive *enclosing, PaletteFound *found)
{
    if (!named.empty())
        return pal_choose(named, nullptr, nullptr, true, found);
    *found = PaletteFound{};
    const uint32_t index =
        enclosing ? archive_find_entry(*enclosing, PAL_COLORMAP_ENTRY) : UINT32_MAX;
    if (!enclosing || index >= enclosing->count)
        return refuse(found, PaletteRefusal::no_wal_palette);
    const ArchiveEntry entry = archive_entry(*enclosing, index);
    if (!archive_entry_inside(*enclosing, entry))
        return refuse(found, PaletteRefusal::colormap_outside);
    if (!pal_read_pcx(enclosing->stream, archive_entry_position(*enclosing, entry), entry.size,
                      found->colours, &found->error))
        return refuse(found, PaletteRefusal::colormap_bad);
    found->origin = PaletteOrigin::colormap;
    found->form = PaletteForm::pcx;
    found->entry = PAL_COLORMAP_ENTRY;
    return 1;
}

int pal_choose_sprite(const std::string &named, const SpriteHeader &header, const Archive *archive,
                      const Archive *enclosing, PaletteFound *found)
{
    if (header.version == SPRITE_RGBA) {
        *found = PaletteFound{};
        found->origin = PaletteOrigin::frames_rgba;
        return 1;
    }
    if (header.version == SPRITE_HALF_LIFE && named.empty()) {
        *found = PaletteFound{};
        std::memcpy(found->colours, header.palette, PAL_SIZE);
        found->origin = PaletteOrigin::sprite_own;
        return 1;
    }
    return pal_choose(named, archive, enclosing, true, found);
}
