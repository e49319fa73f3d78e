// The textures WADs offer a compiled map, gathered for bsp_replace.
#include "archive/bsp.h"

#include "support/ascii.h"
#include "support/owned.h"
#include "support/platform.h"

#include <unordered_set>
#include <utility>

namespace {

// A name and sides as one key: what a map texture can take.
std::string sides_key(const std::string &folded, uint32_t width, uint32_t height)
{
    return folded + '\0' + std::to_string(width) + 'x' + std::to_string(height);
}

} // namespace

BspWadFit bsp_wad_fits(BspForm form, const Archive &wad)
{
    if (wad.reader != archive_reader_named("WAD2") && wad.reader != archive_reader_named("WAD3"))
        return BspWadFit::not_a_wad;
    const unsigned wanted = form == BspForm::bsp30 ? WAD_MAGIC_WAD3 : WAD_MAGIC_WAD2;
    return wad.magic == wanted ? BspWadFit::fits : BspWadFit::other_kind;
}

const char *bsp_wad_kind_name(BspForm form)
{
    return form == BspForm::bsp30 ? "WAD3" : "WAD2";
}

const BspNameOffers *BspOffers::of(const std::string &name) const
{
    const auto found = by_name.find(ascii_folded(name));
    return found == by_name.end() ? nullptr : &found->second;
}

int bsp_gather_offers(const Archive &map, BspForm form, bool embed,
                      const std::vector<const Archive *> &wads, BspOffers *offers, size_t *failed)
{
    std::unordered_map<std::string, BspNameOffers> *by = &offers->by_name;
    std::unordered_set<std::string>                 loaded, named, wanted, taken;
    for (uint32_t i = 0; i < map.count; ++i) {
        const ArchiveEntry entry = archive_entry(map, i);
        const std::string  key = ascii_folded(entry.name);
        uint32_t           width = 0, height = 0;
        if (embed || !entry.external) {
            loaded.insert(key);
            if (bsp_entry_sides(map, i, &width, &height))
                wanted.insert(sides_key(key, width, height));
        } else {
            named.insert(key);
        }
    }
    for (const std::string &name : loaded)
        named.erase(name);
    const char type = form == BspForm::bsp30 ? 'C' : 'D';
    for (size_t w = 0; w < wads.size(); ++w) {
        const Archive &archive = *wads[w];
        for (uint32_t i = 0; i < archive.count; ++i) {
            const ArchiveEntry entry = archive_entry(archive, i);
            const std::string  key = ascii_folded(entry.name);
            if (entry.type != type || (loaded.count(key) == 0 && named.count(key) == 0))
                continue;
            auto [found, first] = by->try_emplace(key);
            BspNameOffers &seen = found->second;
            if (first)
                seen.first_wad = w;
            if (loaded.count(key) == 0)
                continue;
            uint32_t width = 0, height = 0;
            int      sides = 0;
            if (entry.compression == 0 && archive_entry_inside(archive, entry) &&
                entry.size <= BSP_MAX_OFFER_BYTES)
                sides = bsp_texture_sides(archive.stream, archive_entry_position(archive, entry),
                                          entry.size, form, &width, &height);
            if (sides < 0) {
                *failed = w;
                return 0;
            }
            if (sides == 0)
                continue;
            const bool first_sound = !seen.sound;
            if (first_sound)
                seen.sound_wad = w;
            seen.sound = true;
            const std::string sides_of = sides_key(key, width, height);
            if (wanted.count(sides_of) > 0 && taken.insert(sides_of).second) {
                BspOffer offer{entry.name, {}};
                if (!archive_load_entry(archive.stream, archive, entry, BSP_MAX_OFFER_BYTES,
                                        &offer.bytes)) {
                    *failed = w;
                    return 0;
                }
                offers->offers.push_back(std::move(offer));
            } else if (first_sound) {
                offers->offers.push_back({entry.name, {}, true, width, height});
            }
        }
    }
    for (const auto &[key, seen] : *by)
        if (!seen.sound)
            offers->offers.push_back({key, {}});
    return 1;
}

bool bsp_file_bids_as_map(const std::string &path)
{
    StreamPtr            stream(std::fopen(path.c_str(), "rb"));
    const int64_t        length = stream ? platform_length(stream.get()) : -1;
    const ArchiveReader *reader = nullptr;
    return length >= 0 &&
           archive_bid_stream(stream.get(), 0, static_cast<uint64_t>(length), &reader) ==
               ArchiveProblem::none &&
           reader == archive_reader_named("BSP");
}
