// lumpkit: lists, checks and extracts WAD2 and WAD3 archives, with the
// command-line conventions of today's tools. The commands live in the other
// files of this folder; this one reads the command line and nothing else.
#include "lumpkit/lumpkit.h"

#include "lint/lint.h"
#include "support/platform.h"
#include "support/version.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

const char TRY_HELP[] = "Try 'lumpkit --help' for more information.";

// The one line naming the problem, then where to look; nothing on standard
// output. The problem quotes the words typed (an operand, an option's value),
// which reach a terminal: escaped as every other message is, so a word
// holding an escape sequence cannot move the cursor or retitle the window.
int usage_error(const std::string &problem)
{
    std::fprintf(stderr, "lumpkit: %s\n%s\n", lumpkit::shown(problem).c_str(), TRY_HELP);
    return lumpkit::STATUS_USAGE;
}

int run(int argc, char **argv)
{
    CLI::App app{
        "lumpkit: list, check, extract, pack and draw WAD2, WAD3 and PAK archives and maps' textures.",
        "lumpkit"};
    app.set_version_flag("--version", "lumpkit " HOX_VERSION);
    app.require_subcommand(1);
    // On Windows the parser would take "/x" for an option, and so refuse a
    // path from the root of the drive; options begin with "-" everywhere.
    // Set before the commands are added, as each copies it then.
    app.allow_windows_style_options(false);
    // An option given twice takes its last value, as in other tools.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.footer("Each command takes --help. Exit status: 0 done, 1 something failed, 2 usage.\n");

    // The command must come first, before any operand; an unknown one, or an
    // unknown option before it, would otherwise be reported as a missing
    // command. Once it is known, only its own options are made: the parser
    // never takes another command after it (one is required, and one is the
    // most), and making every command's options was a fifth of a run's
    // start. Help and version before a command, or no command, see them all.
    std::string chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h" || word == "--version")
            break;
        if (!word.empty() && word[0] == '-')
            return usage_error(word == "--" ? std::string("a command is required")
                                            : "unknown option '" + word + "'");
        if (word != "list" && word != "check" && word != "extract" && word != "sheet" &&
            word != "pack" && word != "collect" && word != "replace" && word != "lint" &&
            word != "find" && word != "add" && word != "remove" && word != "rename" &&
            word != "merge")
            return usage_error("unknown command '" + word + "'");
        chosen = word;
        break;
    }
    auto wanted = [&chosen](const char *name) { return chosen.empty() || chosen == name; };
    auto parsed = [](const CLI::App *command) { return command != nullptr && command->parsed(); };

    lumpkit::ListOptions list;
    CLI::App            *list_command = nullptr;
    if (wanted("list")) {
        list_command = app.add_subcommand("list", "List the entries of each archive.");
        list_command->add_flag("--json", list.json, "One JSON object per entry (JSON Lines).");
        list_command->add_flag("--wal", list.wal,
                               "Of a PAK, its .wal textures (name, sides, next frame, flags, "
                               "contents, value), one row each.");
        list_command->add_option("ARCHIVE", list.archives,
                                 "WAD2, WAD3 or PAK archives, maps (.bsp), sprites (.spr), Quake 2 "
                                 "textures (.wal) or folders of them.");
    }

    lumpkit::CheckOptions check;
    CLI::App             *check_command = nullptr;
    if (wanted("check")) {
        check_command = app.add_subcommand("check", "Check each archive without writing anything.");
        check_command->add_flag("--strict", check.strict, "Warnings count as errors.");
        check_command->add_option("ARCHIVE", check.archives,
                                  "WAD2, WAD3 or PAK archives, maps (.bsp) or sprites (.spr).");
    }

    lumpkit::ExtractOptions extract;
    CLI::App               *extract_command = nullptr;
    if (wanted("extract")) {
        extract_command = app.add_subcommand(
            "extract",
            "Write entries to files in a folder, with an Index.txt that maps them back.");
        extract_command->add_option("-o,--output", extract.output,
                                    "The folder (default: the archive name with .dir for its "
                                    "extension).");
        extract_command
            ->add_option("-f,--format", extract.format,
                         "raw (the default) copies every entry; png, bmp or pcx converts the "
                         "pictures and textures.")
            ->check(CLI::IsMember({"raw", "png", "bmp", "pcx"}));
        extract_command->add_option("-p,--palette", extract.palette,
                                    "A palette: 768 bytes, a WAD2 or PAK archive holding one, a "
                                    "JASC-PAL or GIMP palette file, a PCX picture, or 'quake', the "
                                    "built-in one "
                                    "(default: the archive's PALETTE, else the built-in one).");
        extract_command->add_flag("--mips", extract.mips,
                                  "Also textures' levels 1 to 3, as NAME.mipmap1.png and so on.");
        extract_command
            ->add_option("-j,--jobs", extract.jobs,
                         "Pictures converted at once (default: one per core).")
            ->check(CLI::Range(1u, 1024u));
        extract_command->add_flag("--force", extract.force, "Overwrite files that exist.");
        extract_command->add_flag("-q,--quiet", extract.report.quiet,
                                  "No progress and no summary; errors still show.");
        extract_command->add_option("ARCHIVE", extract.archive,
                                    "A WAD2, WAD3 or PAK archive, or a map (.bsp).");
        extract_command->add_option("NAME", extract.names,
                                    "Only the entries of these names (any case).");
    }

    lumpkit::SheetOptions sheet;
    CLI::App             *sheet_command = nullptr;
    if (wanted("sheet")) {
        sheet_command = app.add_subcommand(
            "sheet", "Draw every picture and texture of an archive, named, on one PNG.");
        sheet_command->add_option(
            "-o,--output", sheet.output,
            "The PNG (default: the archive name with .png for its extension).");
        sheet_command->add_option("-p,--palette", sheet.palette,
                                  "A palette: 768 bytes, a WAD2 or PAK archive holding one, a "
                                  "JASC-PAL or GIMP palette file, a PCX picture, or 'quake', the "
                                  "built-in one "
                                  "(default: the archive's PALETTE, else the built-in one).");
        sheet_command
            ->add_option("--cell", sheet.cell, "The side of a cell in pixels (default 128).")
            ->check(CLI::Range(16u, 4096u));
        sheet_command
            ->add_option("--columns", sheet.columns,
                         "Cells in a row (default: what makes the sheet roughly square).")
            ->check(CLI::Range(1u, 65535u));
        sheet_command
            ->add_option("--max-cells", sheet.max_cells,
                         "At most this many pictures, the first in archive order (default 1024; 0 "
                         "draws every one).")
            ->check(CLI::Range(0u, 65535u));
        sheet_command->add_option("--filter", sheet.filter,
                                  "Only names matching this pattern (* and ?, any case; \\* is a "
                                  "literal *).");
        sheet_command->add_flag("--force", sheet.force, "Overwrite the PNG if it exists.");
        sheet_command->add_flag("-q,--quiet", sheet.report.quiet, "No summary; errors still show.");
        sheet_command->add_option("ARCHIVE", sheet.archive,
                                  "A WAD2, WAD3 or PAK archive, or a map (.bsp).");
    }

    lumpkit::PackOptions     pack;
    std::vector<std::string> pack_operands;
    CLI::App                *pack_command = nullptr;
    if (wanted("pack")) {
        pack_command = app.add_subcommand(
            "pack",
            "Build an archive from a folder (an extraction with its Index.txt, or files and "
            "images, which become textures) or from the files given.");
        pack_command->add_option("-o,--output", pack.output,
                                 "The archive (default: the folder's name with .dir replaced by "
                                 ".wad, beside it; needed when files are given).");
        pack_command->add_option(
            "-p,--palette", pack.palette,
            "The palette that truecolour pictures are mapped to and mip levels "
            "made in (default: the folder's PALETTE entry, else the built-in "
            "Quake palette, which 'quake' names; in a WAD3, each truecolour "
            "picture's own).");
        pack_command
            ->add_option(
                "--fullbright", pack.fullbright,
                "Which full-bright colours (224-255) truecolour pixels may take: never, "
                "exact (only their exact colours) or all (default: exact for an Index.txt, "
                "never for other files but all for NAME_fbr).")
            ->check(CLI::IsMember({"never", "exact", "all"}));
        pack_command
            ->add_option("--dither", pack.dither,
                         "none (the default) or fs: Floyd-Steinberg dithering of truecolour "
                         "pictures.")
            ->check(CLI::IsMember({"none", "fs"}));
        pack_command
            ->add_option("--indexed", pack.indexed,
                         "keep or map: whether indexed pictures keep their indices or are mapped "
                         "through their colours like truecolour ones (default: kept for an "
                         "Index.txt, else kept only where the file's colours are the palette's).")
            ->check(CLI::IsMember({"keep", "map"}));
        pack_command->add_flag("--fit", pack.fit,
                               "Scale a texture whose sides are not multiples of 16 to the nearest "
                               "multiples of 16 (at least 16), in linear light.");
        pack_command->add_flag(
            "--wad3", pack.wad3,
            "Make a WAD3 (Half-Life) archive of a folder without Index.txt or of "
            "the files given: images become textures with a palette of their own "
            "(with -p, that palette).");
        pack_command->add_flag("--pak", pack.pak,
                               "Make a PAK of every regular file below the folder, each under its "
                               "path (also for an output name ending in .pak).");
        pack_command->add_flag("--wal", pack.wal,
                               "Make Quake 2 textures (.wal), one a picture and one a folder "
                               "with its Wal.txt, into -o DIR, -o NAME.wal or -o NAME.pak.");
        pack_command->add_option("--flags", pack.wal_flags,
                                 "--wal: the surface flags of pictures without Wal.txt, a number "
                                 "or names joined by commas (LIGHT,WARP).");
        pack_command->add_option("--contents", pack.wal_contents,
                                 "--wal: the contents of pictures without Wal.txt, a number or "
                                 "names joined by commas (WATER,TRANSLUCENT).");
        pack_command->add_option("--value", pack.wal_value,
                                 "--wal: the value of pictures without Wal.txt (a light's "
                                 "brightness).");
        pack_command->add_option("--next", pack.wal_next,
                                 "--wal: the next frame of the animation of the one picture "
                                 "given.");
        pack_command->add_flag(
            "--literal-names", pack.literal_names,
            "Take file names as entry names as they are: no star_, plus_, minu_, "
            "divd_ or _fbr, no shortening.");
        pack_command
            ->add_option("-j,--jobs", pack.jobs,
                         "Pictures prepared at once (default: one per core).")
            ->check(CLI::Range(1u, 1024u));
        pack_command->add_flag("--force", pack.force, "Overwrite the archive if it exists.");
        pack_command->add_flag("-v,--verbose", pack.verbose,
                               "Name each picture mapped to the palette or resized.");
        pack_command->add_flag("-q,--quiet", pack.report.quiet,
                               "No summary; errors and warnings still show.");
        pack_command
            ->add_option("--sprite", pack.sprite,
                         "Make a sprite of the frames given, in their order: q1 (Quake, in the "
                         "palette), hl (Half-Life, one palette of its own for all frames) or 32 "
                         "(RGBA). A folder that extract made of a sprite packs back without it.")
            ->check(CLI::IsMember({"q1", "hl", "32"}));
        pack_command->add_option("--type", pack.sprite_type,
                                 "How the sprite faces the viewer: vp_parallel (the default), "
                                 "vp_parallel_upright, facing_upright, oriented or "
                                 "vp_parallel_oriented.");
        pack_command->add_option("--format", pack.sprite_format,
                                 "A Half-Life sprite's texture format: normal (the default), "
                                 "additive, index_alpha or alpha_test.");
        pack_command->add_option("--origin", pack.origin,
                                 "Each frame's origin: centre (the default, -width/2,height/2) "
                                 "or X,Y stored as given.");
        pack_command->add_option("--interval", pack.interval,
                                 "Make the frames one group, each shown for SECONDS (stored as "
                                 "running totals); without it each frame is a frame of its own.");
        pack_command->add_flag("--sync", pack.sync,
                               "Animate every copy of the sprite alike (default: each starts at "
                               "a time of its own).");
        pack_command->add_option("--cells", pack.cells,
                                 "Cut each frame given, a sheet, into COLUMNSxROWS frames, row by "
                                 "row.");
        pack_command->add_option("DIR_OR_FILES", pack_operands, "A folder, or the files to pack.");
    }

    lumpkit::CollectOptions collect;
    CLI::App               *collect_command = nullptr;
    if (wanted("collect")) {
        collect_command = app.add_subcommand(
            "collect", "Build a WAD of exactly the textures a map (.map or .bsp) uses.");
        collect_command
            ->add_option("-w,--wad", collect.wads,
                         "A WAD to take textures from (WAD2 or WAD3, or pak0.pak:x.wad); may be "
                         "given again, and the first that holds a texture gives it (default: the "
                         "WADs of the map's \"wad\" key).")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false);
        collect_command->add_option(
            "-o,--output", collect.output,
            "The WAD (default: the map's name with .wad for its extension).");
        collect_command->add_flag("--force", collect.force, "Overwrite the WAD if it exists.");
        collect_command->add_flag("-q,--quiet", collect.report.quiet,
                                  "No summary; errors and warnings still show.");
        collect_command->add_option("MAP", collect.map, "A .map source or a compiled .bsp map.");
    }

    lumpkit::ReplaceOptions  replace;
    std::vector<std::string> replace_operands;
    CLI::App                *replace_command = nullptr;
    if (wanted("replace")) {
        replace_command = app.add_subcommand(
            "replace", "Write a map anew with the textures of WADs that have a map texture's name "
                       "and sides.");
        replace_command->add_option("-o,--output", replace.output,
                                    "The new map (default: the map itself, which needs --force).");
        replace_command->add_flag("--embed", replace.embed,
                                  "Also put into a BSP30 map the textures it takes from WADs as it "
                                  "runs.");
        replace_command->add_flag(
            "--force", replace.force,
            "Overwrite the output if it exists; without -o, replace the map.");
        replace_command->add_flag("-q,--quiet", replace.report.quiet,
                                  "No summary; textures left and errors still show.");
        replace_command->add_option("MAP_AND_WADS", replace_operands,
                                    "A BSP map (BSP29, BSP2, 2PSB or BSP30), then WAD2 or WAD3 "
                                    "archives; the first WAD with a name wins.");
    }

    lumpkit::LintOptions lint;
    CLI::App            *lint_command = nullptr;
    if (wanted("lint")) {
        lint_command = app.add_subcommand(
            "lint",
            "Find what a map compiler or an engine will refuse, cut or draw wrongly in WADs, "
            "maps and art about to be packed.");
        lint_command
            ->add_option("--engine", lint.engine,
                         "quake or goldsrc (default: by each file's kind: WAD3 and BSP30 goldsrc).")
            ->check(CLI::IsMember({"quake", "goldsrc"}));
        lint_command
            ->add_option(
                "-w,--wad", lint.wads,
                "A WAD searched for a map's textures before those of its \"wad\" key; may be "
                "given again.")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false);
        lint_command->add_option("--select", lint.select, "Only these rules (RULE,...).")
            ->delimiter(',')
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false);
        lint_command->add_option("--ignore", lint.ignore, "Not these rules (RULE,...).")
            ->delimiter(',')
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false);
        lint_command->add_flag("--strict", lint.strict,
                               "Any finding fails the run, not errors only.");
        lint_command->add_flag("--json", lint.json, "One JSON object per finding (JSON Lines).");
        lint_command->add_flag("-q,--quiet", lint.report.quiet, "No summary.");
        lint_command->add_option("FILE", lint.files,
                                 "WADs, PAKs, maps (.bsp or .map), or pictures and folders of them "
                                 "about to be packed.");
    }

    lumpkit::FindOptions     find;
    std::vector<std::string> find_operands;
    CLI::App                *find_command = nullptr;
    if (wanted("find")) {
        find_command = app.add_subcommand(
            "find",
            "Say where the textures and entries of a name are, in archives and below folders.");
        find_command->add_flag("--json", find.json, "One JSON object per match (JSON Lines).");
        find_command->add_option("PATTERN_AND_PATHS", find_operands,
                                 "A pattern of names (* and ?, any case; \\* is a literal *), then "
                                 "archives or folders.");
    }

    // The edit commands: an archive changed without being unpacked.
    const auto edit_flags = [](CLI::App *command, std::string &output, bool &force, bool &dry_run,
                               lumpkit::Report &report, const char *what) {
        command->add_option("-o,--output", output,
                            std::string("Write the ") + what +
                                " there (default: the archive is edited in place).");
        command->add_flag("--force", force, "Overwrite the output if it exists.");
        command->add_flag("--dry-run", dry_run,
                          "Print what would change, one a line, and write nothing.");
        command->add_flag("-q,--quiet", report.quiet, "No summary; errors still show.");
    };

    lumpkit::AddOptions      add;
    std::vector<std::string> add_operands;
    CLI::App                *add_command = nullptr;
    if (wanted("add")) {
        add_command = app.add_subcommand(
            "add", "Add files to an archive as pack makes them, replacing entries of their name.");
        edit_flags(add_command, add.output, add.force, add.dry_run, add.report, "archive");
        add_command->add_option("-p,--palette", add.palette,
                                "The palette pictures are mapped to (default: the archive's "
                                "PALETTE entry, else the built-in Quake palette, 'quake').");
        add_command
            ->add_option("--fullbright", add.fullbright,
                         "never, exact or all, as for pack (default: never, all for NAME_fbr).")
            ->check(CLI::IsMember({"never", "exact", "all"}));
        add_command
            ->add_option("--indexed", add.indexed,
                         "keep or map, as for pack (default: kept where the file's colours are "
                         "the palette's).")
            ->check(CLI::IsMember({"keep", "map"}));
        add_command->add_flag("--fit", add.fit,
                              "Scale a texture whose sides are not multiples of 16 to the nearest "
                              "multiples of 16.");
        add_command->add_option("--as", add.as,
                                "The entry name of the one file (in a PAK, its path).");
        add_command->add_flag("--keep", add.keep,
                              "Replace nothing: an entry of a name already there fails the run.");
        add_command->add_option("ARCHIVE_AND_FILES", add_operands,
                                "A WAD2, WAD3 or PAK archive, then the files to add.");
    }

    lumpkit::RemoveOptions   remove;
    std::vector<std::string> remove_operands;
    CLI::App                *remove_command = nullptr;
    if (wanted("remove")) {
        remove_command =
            app.add_subcommand("remove", "Remove the entries of an archive that patterns match.");
        edit_flags(remove_command, remove.output, remove.force, remove.dry_run, remove.report,
                   "archive");
        remove_command->add_option("ARCHIVE_AND_PATTERNS", remove_operands,
                                   "A WAD2, WAD3 or PAK archive, then patterns of names (* and ?, "
                                   "any case; \\* is a literal *).");
    }

    lumpkit::RenameOptions   rename;
    std::vector<std::string> rename_operands;
    CLI::App                *rename_command = nullptr;
    if (wanted("rename")) {
        rename_command = app.add_subcommand(
            "rename", "Rename one entry of an archive (a texture's own name with it).");
        edit_flags(rename_command, rename.output, rename.force, rename.dry_run, rename.report,
                   "archive");
        rename_command->add_option("ARCHIVE_OLD_NEW", rename_operands,
                                   "A WAD2, WAD3 or PAK archive, the entry's name (any case), "
                                   "its new name.");
    }

    lumpkit::MergeOptions merge;
    CLI::App             *merge_command = nullptr;
    if (wanted("merge")) {
        merge_command = app.add_subcommand(
            "merge", "Merge archives of one kind (and maps' textures) into one.");
        merge_command->add_option("-o,--output", merge.output, "The archive written (required).");
        merge_command
            ->add_option("--dedupe", merge.dedupe,
                         "Of two entries of a name: first (the default) keeps the first, last "
                         "puts the later one in its place, error fails the run.")
            ->check(CLI::IsMember({"first", "last", "error"}));
        merge_command
            ->add_option("--only", merge.only,
                         "Only entries whose name matches (* and ?, any case); may be given "
                         "again.")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false);
        merge_command
            ->add_option("--exclude", merge.exclude,
                         "No entry whose name matches; may be given again.")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false);
        merge_command
            ->add_option("--without", merge.without,
                         "Leave out every entry whose name is also in REF (a WAD, a PAK, a .bsp "
                         "or .map); may be given again.")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false);
        merge_command->add_flag("--force", merge.force, "Overwrite the output if it exists.");
        merge_command->add_flag("--dry-run", merge.dry_run,
                                "Print what would be taken and left out, one a line, and write "
                                "nothing.");
        merge_command->add_flag("-q,--quiet", merge.report.quiet, "No summary; errors still show.");
        merge_command->add_option("ARCHIVE", merge.archives,
                                  "WAD2, WAD3 or PAK archives, or maps (.bsp) whose textures go "
                                  "into a WAD of their kind.");
    }

    // After "--" every word is an operand. The parser takes that only while no
    // operand came before it, so the words after it are kept apart here and
    // given to the command's operands once the rest is read.
    std::vector<char *>      words(argv, argv + argc);
    std::vector<std::string> after;
    for (size_t i = 2; i < words.size(); ++i) {
        if (std::string(words[i]) == "--") {
            after.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            words.resize(i);
            break;
        }
    }

    try {
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::ParseError &e) {
        return usage_error(e.what());
    }

    // An empty -o (a variable left unset) is not "without -o", which means
    // the default output beside the input (for replace, the map itself):
    // with --force that would overwrite a file the user never named.
    const std::pair<CLI::App *, const std::string *> outputs[] = {
        {extract_command, &extract.output}, {sheet_command, &sheet.output},
        {pack_command, &pack.output},       {collect_command, &collect.output},
        {replace_command, &replace.output}, {add_command, &add.output},
        {remove_command, &remove.output},   {rename_command, &rename.output},
        {merge_command, &merge.output},
    };
    for (const auto &output : outputs) {
        if (parsed(output.first) && output.first->count("--output") > 0 && output.second->empty())
            return usage_error("-o names no file");
    }

    // Operands: those after "--" join the ones before it, in order.
    auto one = [&after](std::string &operand) {
        if (operand.empty() && !after.empty()) {
            operand = after.front();
            after.erase(after.begin());
        }
        return !operand.empty();
    };
    auto rest = [&after](std::vector<std::string> &operands) {
        operands.insert(operands.end(), after.begin(), after.end());
        after.clear();
    };
    if (parsed(list_command) || parsed(check_command)) {
        std::vector<std::string> &archives = parsed(list_command) ? list.archives : check.archives;
        rest(archives);
        if (archives.empty())
            return usage_error("an ARCHIVE is required");
    } else if (parsed(extract_command)) {
        if (!one(extract.archive))
            return usage_error("an ARCHIVE is required");
        rest(extract.names);
    } else if (parsed(sheet_command)) {
        if (!one(sheet.archive))
            return usage_error("an ARCHIVE is required");
    } else if (parsed(collect_command)) {
        if (!one(collect.map))
            return usage_error("a MAP is required");
    } else if (parsed(pack_command)) {
        rest(pack_operands);
        if (pack_operands.empty())
            return usage_error("a DIR or FILE is required");
        // One operand that is no file is a folder (or said to be none);
        // otherwise files, where a folder among them is refused by the
        // files' own check.
        std::error_code error;
        if (pack_operands.size() == 1 &&
            !std::filesystem::is_regular_file(std::filesystem::path(pack_operands[0]), error))
            pack.folder = pack_operands[0];
        else
            pack.files = pack_operands;
    } else if (parsed(lint_command)) {
        rest(lint.files);
        if (lint.files.empty())
            return usage_error("a FILE is required");
        const std::pair<const char *, const std::vector<std::string> *> lists[] = {
            {"--select", &lint.select}, {"--ignore", &lint.ignore}};
        for (const auto &rules : lists) {
            for (const std::string &name : *rules.second) {
                LintRule rule;
                if (!lint_rule_named(name, &rule))
                    return usage_error("unknown rule '" + name + "' in " + rules.first);
            }
        }
    } else if (parsed(find_command)) {
        rest(find_operands);
        if (find_operands.empty())
            return usage_error("a PATTERN is required");
        if (find_operands.size() == 1)
            return usage_error("a PATH is required");
        find.pattern = find_operands[0];
        find.paths.assign(find_operands.begin() + 1, find_operands.end());
    } else if (parsed(replace_command)) {
        rest(replace_operands);
        if (replace_operands.empty())
            return usage_error("a MAP is required");
        if (replace_operands.size() == 1)
            return usage_error("a WAD is required");
        replace.map = replace_operands[0];
        replace.wads.assign(replace_operands.begin() + 1, replace_operands.end());
    } else if (parsed(add_command)) {
        rest(add_operands);
        if (add_operands.empty())
            return usage_error("an ARCHIVE is required");
        if (add_operands.size() == 1)
            return usage_error("a FILE is required");
        add.archive = add_operands[0];
        add.files.assign(add_operands.begin() + 1, add_operands.end());
        if (add_command->count("--as") > 0 && add.as.empty())
            return usage_error("--as names no entry");
        if (!add.as.empty() && add.files.size() > 1)
            return usage_error("--as names one file's entry, and " +
                               std::to_string(add.files.size()) + " files are given");
    } else if (parsed(remove_command)) {
        rest(remove_operands);
        if (remove_operands.empty())
            return usage_error("an ARCHIVE is required");
        if (remove_operands.size() == 1)
            return usage_error("a PATTERN is required");
        remove.archive = remove_operands[0];
        remove.patterns.assign(remove_operands.begin() + 1, remove_operands.end());
    } else if (parsed(rename_command)) {
        rest(rename_operands);
        const char *missing[] = {"an ARCHIVE is required", "an OLD name is required",
                                 "a NEW name is required"};
        if (rename_operands.size() < 3)
            return usage_error(missing[rename_operands.size()]);
        if (rename_operands.size() > 3)
            return usage_error("one operand too many: '" + rename_operands[3] + "'");
        rename.archive = rename_operands[0];
        rename.old_name = rename_operands[1];
        rename.new_name = rename_operands[2];
    } else if (parsed(merge_command)) {
        rest(merge.archives);
        if (merge.archives.empty())
            return usage_error("an ARCHIVE is required");
        if (merge.output.empty())
            return usage_error("merge needs -o OUT to name the archive it writes");
    }
    if (!after.empty())
        return usage_error("one operand too many: '" + after.front() + "'");

    if (parsed(list_command))
        return lumpkit::run_list(list);
    if (parsed(check_command))
        return lumpkit::run_check(check);
    if (parsed(sheet_command))
        return lumpkit::run_sheet(sheet);
    if (parsed(pack_command))
        return lumpkit::run_pack(pack);
    if (parsed(collect_command))
        return lumpkit::run_collect(collect);
    if (parsed(replace_command))
        return lumpkit::run_replace(replace);
    if (parsed(lint_command))
        return lumpkit::run_lint(lint);
    if (parsed(find_command))
        return lumpkit::run_find(find);
    if (parsed(add_command))
        return lumpkit::run_add(add);
    if (parsed(remove_command))
        return lumpkit::run_remove(remove);
    if (parsed(rename_command))
        return lumpkit::run_rename(rename);
    if (parsed(merge_command))
        return lumpkit::run_merge(merge);
    return lumpkit::run_extract(extract);
}

// The library's own fatal errors (memory exhausted, a misuse) leave it as
// this exception, which holds its text without asking for memory. In a
// worker it becomes that file's failure; anywhere else it ends the run as
// lumpkit's other failures do. Ending the process from inside the library
// instead would run the exit handlers from several threads at once and leave
// unfinished files behind.
class LibraryFailure : public std::exception {
  public:
    explicit LibraryFailure(const char *message)
    {
        std::snprintf(text_, sizeof text_, "%s", message);
    }
    const char *what() const noexcept override { return text_; }

  private:
    char text_[512];
};

int report_fatal(const char *message)
{
    throw LibraryFailure(message);
}

} // namespace

int main(int argc, char **argv)
{
    platform_prepare_process();
    platform_return_large_blocks();
    platform_clean_up_on_signals();
    msg_set_fatal_hook(report_fatal);
    try {
        const int status = run(argc, argv);
        std::cout.flush();
        return status;
    } catch (const std::bad_alloc &) {
        lumpkit::say("out of memory");
    } catch (const std::exception &e) {
        // Such as threads the system would not start: a failure like any
        // other, never an abort.
        lumpkit::say("%s", e.what());
    } catch (...) {
        lumpkit::say("an unexpected error ended the run");
    }
    return lumpkit::STATUS_FAILED;
}
