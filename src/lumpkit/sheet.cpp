// lumpkit sheet: one PNG showing every picture and texture of an archive in
// a grid of cells, each with its name and size under it. The plan, the
// layout and the drawing are the library's (extract/sheet.h): this file
// chooses the palette, judges the output, words the refusals and the
// unreadable cells, and sums up.
#include "lumpkit/lumpkit.h"

#include "archive/spr.h"
#include "archive/wal.h"
#include "extract/sheet.h"
#include "lumpkit/budget.h"
#include "lumpkit/pictures.h"
#include "support/mem.h"
#include "support/owned.h"
#include "support/path.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace lumpkit {

int run_sheet(const SheetOptions &options)
{
    ArchiveSource where;
    if (!open_source(options.archive, &where))
        return STATUS_FAILED;
    const Archive &opened = where.opened.archive();
    std::FILE     *stream = opened.stream;
    SheetSource    source;
    source.archive = &opened;
    source.stream = stream;
    source.file = where.file;
    const bool           sprite = spr_archive_header(opened, &source.sprite);
    const bool           wal = !sprite && wal_archive_header(opened, &source.wal);
    const SheetSelection selection{options.filter, options.max_cells};
    SheetPlan            plan;
    if (sprite) {
        plan = sheet_plan_sprite(opened, selection);
    } else if (wal) {
        plan = sheet_plan_wal(opened, source.wal);
    } else if (opened.reader->paths) {
        plan = sheet_plan_paths(opened, selection);
    } else {
        if (!typed_entries(options.archive, opened))
            return STATUS_FAILED;
        plan = sheet_plan_typed(opened, selection);
    }
    const std::vector<SheetCell> &cells = plan.cells;
    if (cells.empty()) {
        const std::string why =
            plan.external > 0 ? " (" + std::to_string(plan.external) +
                                    (plan.external == 1 ? " texture is" : " textures are") +
                                    " kept in WADs, not in the map)"
            : options.filter.empty() ? std::string()
                                     : std::string(" (none matches the filter)");
        say("%s: no pictures to draw%s", shown(options.archive).c_str(), why.c_str());
        return STATUS_FAILED;
    }

    PaletteChoice  palette;
    const Archive *outer = where.opened.is_inner ? &where.opened.outer : nullptr;
    const bool     chosen =
        sprite ? choose_sprite_palette(options.palette, source.sprite, opened, outer,
                                           options.report, &palette)
            : wal
                ? choose_wal_palette(options.palette, options.archive, outer, options.report, &palette)
            : opened.reader->paths ? choose_palette(options.palette, opened, options.report, &palette)
                                   : choose_palette(options.palette, opened, plan.wants_palette,
                                                    plan.own_palettes, options.report, &palette, outer);
    if (!chosen)
        return STATUS_FAILED;
    // One palette for every picture makes an indexed sheet; WAD3's own
    // palettes, unless the user named one for all, need true colour.
    source.truecolour = sprite || (plan.own_palettes && !palette.named) || !palette.palette;
    source.palette = palette.palette;
    source.named = palette.named;

    std::string output = options.output;
    if (output.empty()) {
        MemPtr<char> derived(path_change_extension(where.output_base.c_str(), nullptr, "png"));
        output = derived.get();
    }
    // Not even --force writes the sheet over the archive it is drawn from.
    if (names_stream(output, stream)) {
        say("%s is the archive being read; nothing was written", shown(output).c_str());
        return STATUS_FAILED;
    }
    if (!output_may_go(output, options.force))
        return STATUS_FAILED;

    SheetLayout        layout;
    const SheetRefusal refusal =
        sheet_layout(cells.size(), options.cell, options.columns, plan.others + plan.left_out,
                     source.truecolour, &layout);
    if (refusal == SheetRefusal::too_large_for_png) {
        say("a sheet of %u columns and %u rows of %u-pixel cells is too large for a PNG",
            layout.columns, layout.rows, options.cell);
        return STATUS_FAILED;
    }
    if (refusal == SheetRefusal::band_too_large) {
        say("a row of %u cells of %u pixels needs %llu MiB; give fewer --columns or a smaller "
            "--cell",
            layout.columns, options.cell, static_cast<unsigned long long>(layout.band_bytes >> 20));
        return STATUS_FAILED;
    }
    source.workers = worker_count(0);
    // Half the run's budget: the largest pictures are drawn one at a time,
    // as they were before the sheet had workers.
    source.budget = picture_budget() / 2;
    SheetPainter painter(plan, layout, source);

    OutputFile file;
    errno = 0;
    if (!file.create(output, options.force)) {
        say("%s: cannot create: %s", shown(output).c_str(), std::strerror(errno));
        return STATUS_FAILED;
    }
    int        status = STATUS_OK;
    const bool written = painter.write(file.stream(), [&](size_t at, const std::string &problem) {
        const SheetCell  &cell = cells[at];
        const std::string why =
            cell.too_large ? std::to_string(cell.width) + " x " + std::to_string(cell.height) +
                                 " pixels, more than the 16384 x 16384 that lumpkit draws"
                           : problem;
        say("%s: %s: unreadable (%s)", shown(options.archive).c_str(),
            entry_label(cell.entry, cell.name).c_str(), why.c_str());
        status = STATUS_FAILED;
    });
    const int  cause = errno; // of the write that failed, if one did
    errno = 0;
    if (!written || !file.commit()) {
        say("%s: %s", shown(output).c_str(),
            (written ? commit_problem(file, errno) : cannot_write(cause)).c_str());
        return STATUS_FAILED;
    }
    std::string tail;
    if (plan.external > 0)
        tail += "; " + std::to_string(plan.external) +
                (plan.external == 1 ? " texture is" : " textures are") +
                " kept in WADs, not in the map";
    if (plan.left_out > 0)
        tail += "; " + std::to_string(plan.left_out) +
                " more not drawn (--max-cells 0 draws every picture)";
    options.report.summary(
        "%zu %s in %u %s, %lux%lu pixels, written to %s%s", cells.size(),
        cells.size() == 1 ? "picture" : "pictures", layout.columns,
        layout.columns == 1 ? "column" : "columns", static_cast<unsigned long>(layout.width),
        static_cast<unsigned long>(layout.height), shown(output).c_str(), tail.c_str());
    return status;
}

} // namespace lumpkit
