// lumpkit check: what would go wrong on extraction or conversion, found
// without writing anything. The archive's own reader finds; lumpkit words.
#include "lumpkit/lumpkit.h"

#include "support/owned.h"
#include "support/platform.h"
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
            Archive ignored;
            open_archive(name, &ignored);
            status = STATUS_FAILED;
            continue;
        }
        const auto           size = static_cast<uint64_t>(length);
        const ArchiveReader *reader = nullptr;
        archive_bid_stream(stream.get(), 0, size, &reader);
        // A file that no kind claims, or too short for any magic, is judged
        // by the table's first kind, whose check says what it lacks.
        if (!reader)
            reader = archive_readers()[0];
        std::vector<ArchiveFinding> findings;
        if (reader->check(stream.get(), 0, size, &findings) != 1) {
            say("%s: a read failed; the check is incomplete", label.c_str());
            status = STATUS_FAILED;
        }
        // The directory is read again for the names: findings carry indexes.
        Archive archive;
        archive_open_stream(stream.get(), 0, size, &archive);
        unsigned errors = 0, warnings = 0;
        for (const ArchiveFinding &finding : findings) {
            (finding.severity == Severity::error ? errors : warnings) += 1;
            if (finding.about_entry && finding.index < archive.count)
                std::printf("%s: entry %u (%s): %s\n", label.c_str(),
                            static_cast<unsigned>(finding.index),
                            wad_name_printable(archive_entry(archive, finding.index).name).c_str(),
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
