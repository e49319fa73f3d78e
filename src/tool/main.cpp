// lumpex: lists a WAD2 archive, or extracts its entries into files, raw or
// with pictures converted to BMP. Only this file words a failure; the library
// reports by its results.
#include "support/mem.h"
#include "support/msg.h"
#include "support/owned.h"
#include "support/path.h"
#include "support/platform.h"
#include "support/version.h"
#include "wad2/archive.h"
#include "wad2/wad2.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct Settings {
    const char  *archive_name = nullptr;
    const char  *output_directory = nullptr;
    bool         list = false;
    int          convert = 0;
    char *const *entry_names = nullptr;
    int          entry_count = 0;
};

[[noreturn]] void print_help_and_exit()
{
    std::fprintf(stderr, "LUMPEX %s by Ombrelt\n\n", HOX_VERSION);
    std::fputs("Usage: lumpex [-h] [-v] [-c] [-d <directory>] file.wad [entryname...]\n", stderr);
    std::fputs("       -h  -- display this help screen\n", stderr);
    std::fputs("       -v  -- view the contents of the wad file without extracting any data\n",
               stderr);
    std::fputs("       -c  -- convert bitmaps to BMP files when extracting\n", stderr);
    std::fputs("       -d  -- use the specified directory for extraction\n", stderr);
    std::fputs("By default, lumpex will extract all entries from the wad file in a directory\n",
               stderr);
    std::fputs("which has the same name as the wad file but the extension '.dir'.  If some\n",
               stderr);
    std::fputs("names are given after the file name, only these entries will be extracted.\n",
               stderr);
    std::exit(1);
}

// Options count only before the archive name, and only their second character
// decides: -verbose is -v, and -d takes the next argument whatever it looks like.
Settings scan_arguments(int argc, char **argv)
{
    if (argc < 2)
        msg_fatal("Missing argument.  Use lumpex -h for help.");
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (argument[0] != '-') {
            settings.archive_name = argument;
            settings.entry_names = argv + i + 1;
            settings.entry_count = argc - i - 1;
            return settings;
        }
        switch (argument[1]) {
        case 'h':
            print_help_and_exit();
        case 'v':
            settings.list = true;
            break;
        case 'c':
            settings.convert = 1;
            break;
        case 'd':
            if (i + 1 >= argc)
                msg_fatal("Invalid argument (%s).  Use lumpex -h for help.", argument);
            settings.output_directory = argv[++i];
            break;
        default:
            msg_fatal("Invalid argument (%s).  Use lumpex -h for help.", argument);
        }
    }
    msg_fatal("Missing argument.  Use lumpex -h for help.");
}

} // namespace

int main(int argc, char **argv)
{
    platform_prepare_process();
    const Settings settings = scan_arguments(argc, argv);
    const char    *name = settings.archive_name;

    MemPtr<char> derived;
    const char  *output_directory = settings.output_directory;
    if (!output_directory) {
        derived.reset(path_change_extension(name, nullptr, "dir"));
        output_directory = derived.get();
    }

    WadArchive wad;
    switch (wad_open_archive(name, WAD_MAGIC_WAD2, &wad)) {
    case OpenProblem::none:
        break;
    case OpenProblem::cannot_open:
        msg_fatal("File not found (%s)", name);
    case OpenProblem::wrong_kind:
        msg_fatal("File is not a WAD2 file (%s)", name);
    case OpenProblem::bad_directory:
        msg_fatal("Cannot read main directory from %s", name);
    }
    std::FILE       *archive = wad.stream.get();
    const Wad2Entry *directory = wad.directory.get();
    const uint16_t   count = wad.count;

    if (settings.list) {
        wad2_list_directory(stdout, directory, count);
    } else if (settings.entry_count > 0) {
        // One call per name, so each gets its own index block; the names
        // before a failing one stay extracted.
        for (int i = 0; i < settings.entry_count; ++i) {
            const char    *entry = settings.entry_names[i];
            const uint16_t index = wad2_find_entry(directory, count, entry);
            if (index >= count)
                msg_fatal("Could not find entry %s in directory", entry);
            if (!wad2_unpack(stdout, archive, 0, directory, count, index, output_directory,
                             settings.convert))
                msg_fatal("Could not unpack entry %s from %s", entry, name);
        }
    } else if (!wad2_unpack(stdout, archive, 0, directory, count, count, output_directory,
                            settings.convert)) {
        msg_fatal("Could not unpack all entries from %s", name);
    }

    wad = WadArchive{};
    derived.reset();
    // A listing or a progress report that never reached its destination (a
    // closed or full standard output) is no success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        std::exit(5);
    return 0;
}
