// Building archives, the conversion: a planned entry's files made into the
// entry's bytes, as pack makes them. Pictures (PNG, BMP) are matched to the
// run's palette under a full-bright policy, dithered or not, their mip
// levels made from level 0 or taken from the files given, scaled to sides a
// texture takes (--fit), kept or mapped when indexed, and in a WAD3 given a
// palette of their own; any other file is the entry's bytes as they are. The
// same bytes for every number of workers: a conversion depends on its entry
// and the context alone. Prints nothing: a failure is a BuildProblem.
//
// The edit commands, and any front end that adds one file to an archive,
// call build_convert_file: one file made into an entry exactly as pack
// would make it, named by the same rules (build_entry_of_file in plan.h).
// The sequence: build_entry_of_file(path, own name, magic, literal) for the
// entry, files[0] = path; a BuildPlan with folder empty and the archive's
// magic; BuildColours filled from the palette chosen (pal_choose: -p, the
// archive's own, the enclosing PAK's, built-in; builtin set for the last);
// build_context_init with settings.palette_named when -p was given; then
// build_convert_file into the stream the archive's writer copies from.
#pragma once

#include "build/plan.h"
#include "colour/colour.h"
#include "support/jobs.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

// Which indexed pictures keep their indices: every one, none (each is mapped
// through its colours), or those whose colours at the indices they use are
// the palette's.
enum class BuildIndexed : uint8_t { keep, map, by_colours };

// What converting the entries needs besides each entry; shared read-only by
// the workers. Made by build_context_init.
struct BuildContext {
    std::string    folder; // the plan's
    unsigned       magic = WAD_MAGIC_WAD2;
    BuildColours   colours;
    bool           policy_given = false; // --fullbright, for every entry
    ColFullBright  policy = ColFullBright::never;
    ColSettingsPtr settings[3]; // the palette under never, exact and all
    ColDither      dither = ColDither::none;
    // A WAD3 without a palette named: each truecolour picture gets a palette
    // chosen for it.
    bool own_palettes = false;
    // Which indexed pictures of a WAD2 keep their indices.
    BuildIndexed indexed = BuildIndexed::by_colours;
    // Texture sides not multiples of 16 are scaled to such sides.
    bool fit = false;

    const ColSettings *settings_for(ColFullBright entry_policy) const
    {
        return settings[static_cast<int>(policy_given ? policy : entry_policy)].get();
    }
};

// How a run converts, in the library's terms.
struct BuildSettings {
    bool          policy_given = false;
    ColFullBright policy = ColFullBright::never;
    ColDither     dither = ColDither::none;
    BuildIndexed  indexed = BuildIndexed::by_colours;
    bool          fit = false;
    bool          palette_named = false; // a WAD3 then draws every picture in it
};

// The context of a plan's run in colours (build_choose_colours): the
// matching prepared for each full-bright policy (a WAD3's palettes have no
// full-bright range).
void build_context_init(BuildContext *context, const BuildPlan &plan, const BuildColours &colours,
                        const BuildSettings &settings);

// A converted entry made ready for writing: its pictures in the entry's own
// layout.
struct BuildPrepared {
    bool                                  ok = false;
    BuildProblem                          problem; // when not ok
    PictureLayout                         layout = PictureLayout::none;
    uint32_t                              size = 0;
    bool                                  truecolour = false; // level 0 was mapped from truecolour
    bool                                  chosen = false;     // ... to a palette chosen for it
    bool                                  used_palette = false; // the run's palette was used
    std::array<PicturePtr, MIPTEX_LEVELS> levels;
    Palette                               own[PAL_SIZE] = {}; // WAD3: the palette written
    // Level 0 was an indexed file, mapped through its colours.
    bool mapped_indexed = false;
    // Level 0's file's sides when it was resized, else 0.
    uint32_t old_width = 0;
    uint32_t old_height = 0;
    // Its part of the memory budget, held until the entry is written.
    std::unique_ptr<JobShare> share;
};

// Lets a conversion in once its picture's cost is known, before any of its
// memory is taken: the cost in bytes, and the conversion that is to hold its
// share. Called once, or not at all when the entry fails before; false when
// the run is being given up (the conversion stops with no problem).
using BuildAdmit = std::function<bool(uint64_t cost, BuildPrepared *prepared)>;

// Converts a converted entry (entry.converted) on the calling thread: false
// with out->problem set (cause none when admit gave up). A failure of memory
// or of the system is taken as the entry's own (out_of_memory, failed).
std::unique_ptr<BuildPrepared> build_prepare(const BuildContext &context, ColCache *cache,
                                             const BuildEntry &entry, const BuildAdmit &admit);

// Writes a converted entry's bytes, as the archive holds them, at the
// stream's position: size bytes, or false with *problem set.
bool build_write_prepared_bytes(std::FILE *out, const BuildEntry &entry,
                                const BuildPrepared &prepared, const std::string &path,
                                BuildProblem *problem);

// One file made into one entry's bytes exactly as pack makes them, for an
// archive of context.magic: entry as build_entry_of_file (plan.h) names it,
// its files[0] the file (in context.folder, or as given when that is empty),
// and context made by build_context_init in the archive's palette or the one
// named. A picture is converted (mip levels made); another file is copied
// as it is, but that a WAD3's .mip or .pic must carry its palette. The
// bytes go to out from its position; *size is their count. *info, when
// given, tells what the conversion did. False with *problem set.
bool build_convert_file(const BuildContext &context, const BuildEntry &entry, std::FILE *out,
                        uint32_t *size, BuildProblem *problem, BuildPrepared *info = nullptr);

// Each worker's own in a run of conversions: its colour cache, made at its
// first picture (a worker may get none).
struct BuildWorker {
    ColCachePtr cache;
};

// A plan's converted entries prepared ahead of the writer on the ordered job
// runner (support/jobs.h), a job an entry, and handed back in the archive's
// order: the same bytes for every number of workers. What the preparations
// hold, from the moment one begins until its entry is written, stays within
// the budget (held until used: the entry written next never waits), and the
// writer prepares an entry itself when no worker has taken it. Raw entries
// are the writer's own.
class BuildConversions {
  public:
    // The context and entries are the caller's for as long as this lives.
    // At most workers threads, started as the work shows they pay for their
    // start; budget in bytes.
    BuildConversions(const BuildContext &context, const std::vector<BuildEntry> &entries,
                     unsigned workers, uint64_t budget);

    // Converted entry i (an index into the entries; build_prepare), once
    // every converted entry before it was taken.
    std::unique_ptr<BuildPrepared> take(size_t i);

  private:
    const BuildContext            &context_;
    const std::vector<BuildEntry> &entries_;
    std::vector<size_t>            converted_; // job k: entries_[converted_[k]]
    size_t                         next_ = 0;  // the job taken next
    OrderedJobs<std::unique_ptr<BuildPrepared>, BuildWorker> jobs_; // last: its work uses the above
};
