// Times the archive interface on a PAK of 10,000 entries and 1 GiB: opening it
// and decoding every entry (what a listing needs), and reading every entry's
// bytes in pieces, against the floor of reading the file from start to end in
// the same pieces. Reports medians and the peak resident memory, which should
// stay near the directory (64 bytes an entry) and one piece.
//
//   archive_bench [folder] [runs]     (folder defaults to /tmp, runs to 5)
//
// The PAK is written once into the folder as bench-10000.pak and kept.
#include "peak_memory.h"
#include "steps.h"

#include "archive/archive.h"
#include "support/byteorder.h"
#include "support/owned.h"
#include "support/platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t ENTRIES = 10000;
constexpr uint32_t ENTRY_SIZE = (1u << 30) / ENTRIES; // 1 GiB in all, less the remainder

bool make_pak(const std::string &path)
{
    StreamPtr out(std::fopen(path.c_str(), "wb"));
    if (!out)
        return false;
    uint8_t header[12] = {'P', 'A', 'C', 'K'};
    le32_put(header + 4, 12 + ENTRIES * ENTRY_SIZE);
    le32_put(header + 8, ENTRIES * 64);
    bool                 ok = std::fwrite(header, 1, 12, out.get()) == 12;
    std::vector<uint8_t> data(ENTRY_SIZE);
    for (uint32_t i = 0; i < ENTRIES && ok; ++i) {
        for (uint32_t k = 0; k < ENTRY_SIZE; k += 4096)
            data[k] = static_cast<uint8_t>(i + k);
        ok = std::fwrite(data.data(), 1, data.size(), out.get()) == data.size();
    }
    for (uint32_t i = 0; i < ENTRIES && ok; ++i) {
        uint8_t record[64] = {};
        std::snprintf(reinterpret_cast<char *>(record), 56, "maps/folder%02u/file%05u.dat",
                      static_cast<unsigned>(i % 100), static_cast<unsigned>(i));
        le32_put(record + 56, 12 + i * ENTRY_SIZE);
        le32_put(record + 60, ENTRY_SIZE);
        ok = std::fwrite(record, 1, 64, out.get()) == 64;
    }
    return std::fclose(out.release()) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    const int         runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string path = folder + "/bench-10000.pak";
    // Written under a temporary name, so that a run stopped part-way leaves no
    // PAK that later runs would take for whole.
    const std::string temporary = path + ".tmp";
    if (!platform_path_exists(path.c_str()) &&
        (!make_pak(temporary) || std::rename(temporary.c_str(), path.c_str()) != 0)) {
        std::fprintf(stderr, "archive_bench: cannot write %s\n", path.c_str());
        return 1;
    }

    std::vector<double> floor, ranges, listing, reading;
    uint64_t            checksum = 0;
    for (int run = 0; run < runs; ++run) {
        auto      start = std::chrono::steady_clock::now();
        StreamPtr plain(std::fopen(path.c_str(), "rb"));
        if (!plain)
            return 1;
        std::setvbuf(plain.get(), nullptr, _IONBF, 0);
        std::vector<uint8_t> piece(ARCHIVE_PIECE);
        while (std::fread(piece.data(), 1, piece.size(), plain.get()) > 0)
            checksum += piece[0];
        floor.push_back(seconds_since(start));

        // The entries' ranges read straight, in the same pieces: the cost of
        // the access pattern itself, without the interface.
        start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < ENTRIES; ++i) {
            if (!read_range(plain.get(), 12 + int64_t{i} * ENTRY_SIZE, ENTRY_SIZE, &piece,
                            &checksum))
                return 1;
        }
        ranges.push_back(seconds_since(start));

        start = std::chrono::steady_clock::now();
        Archive archive;
        if (!open_and_decode(path.c_str(), &archive, &checksum))
            return 1;
        listing.push_back(seconds_since(start));

        start = std::chrono::steady_clock::now();
        if (!read_every_entry(archive, &checksum))
            return 1;
        reading.push_back(seconds_since(start));
    }
    std::printf("archive_bench: %u entries, %u bytes each, %d runs (checksum %llu)\n",
                static_cast<unsigned>(ENTRIES), static_cast<unsigned>(ENTRY_SIZE), runs,
                static_cast<unsigned long long>(checksum));
    std::printf("  read the file in 64 KiB pieces:   %8.4f s\n", median(floor));
    std::printf("  the entries' ranges read straight: %7.4f s\n", median(ranges));
    std::printf("  open and decode every entry:      %8.4f s\n", median(listing));
    std::printf("  read every entry in pieces:       %8.4f s  (%.3f times the file read, %.3f "
                "times the ranges read straight)\n",
                median(reading), median(reading) / median(floor), median(reading) / median(ranges));
    std::printf("  peak resident memory:             %8ld KiB\n", peak_rss_kib());
    return 0;
}
