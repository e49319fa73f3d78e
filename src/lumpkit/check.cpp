// lumpkit check: what would go wrong on extraction or conversion, found
// without writing anything.
#include "lumpkit/lumpkit.h"

#include "support/owned.h"
#include "support/platform.h"
#include "wad2/check.h"
#include "wad2/names.h"

namespace lumpkit {
int run_check(const CheckOptions &options)
{
    int status = STATUS_OK;
    for (const std::string &name : options.archives) {
        const std::string label = shown(name);
        // Any file that opens is judged, however short: an empty one has its
        // header cut short like one of 5 bytes. A folder opens on POSIX but is
        // no file to judge.
        StreamPtr     stream(platform_is_directory(name.c_str()) ? nullptr
                                                                 : std::fopen(name.c_str(), "rb"));
        const int64_t length = stream ? platform_length(stream.get()) : -1;
        if (!stream || length < 0) {
            // Opening is the one step that can fail before there is an
            // archive to judge; open_archive says why in its own words.
            WadArchive ignored;
            open_archive(name, &ignored);
            status = STATUS_FAILED;
            continue;
        }
        std::vector<CheckFinding> findings;
        if (!wad_check(stream.get(), static_cast<uint64_t>(length), &findings)) {
            say("%s: a read failed; the check is incomplete", label.c_str());
            status = STATUS_FAILED;
        }
        // The directory is read again for the names: findings carry indexes.
        uint16_t          count = 0;
        MemPtr<Wad2Entry> directory(
            wad_read_directory(stream.get(), 0, WAD_MAGIC_WAD2 | WAD_MAGIC_WAD3, &count, nullptr));
        unsigned errors = 0, warnings = 0;
        for (const CheckFinding &finding : findings) {
            (finding.severity == Severity::error ? errors : warnings) += 1;
            if (finding.about_entry && directory && finding.index < count)
                std::printf(
                    "%s: entry %u (%s): %s\n", label.c_str(), static_cast<unsigned>(finding.index),
                    wad_name_printable(wad2_entry_name(directory.get()[finding.index])).c_str(),
                    finding.what.c_str());
            else
                std::printf("%s: %s\n", label.c_str(), finding.what.c_str());
        }
        if (errors == 0 && warnings == 0)
            std::printf("%s: ok\n", label.c_str());
        else
            std::printf("%s: %u error%s, %u warning%s\n", label.c_str(), errors,
                        errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
        if (errors > 0 || (options.strict && warnings > 0))
            status = STATUS_FAILED;
    }
    return finish_output(status);
}

} // namespace lumpkit
