// Times the BMP export of a 4096 x 4096 picture and reports the peak resident
// memory, which should stay near the picture itself plus one row.
//
//   bmp_bench [folder] [runs]     (folder defaults to /tmp, runs to 5)
#include "peak_memory.h"
#include "picture/picture.h"
#include "support/mem.h"
#include "support/owned.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint16_t SIDE = 4096;

} // namespace

int main(int argc, char **argv)
{
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    // Text that is not a number gives 0 from atoi and so counts as one run, which keeps the list
    // of times from being empty when its front is read.
    const int         runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    PicturePtr picture(pic_new());
    picture->width = SIDE;
    picture->height = SIDE;
    const uint32_t count = uint32_t{SIDE} * SIDE;
    picture->pixels = static_cast<uint8_t *>(mem_alloc(count));
    // The second term moves each row on by one: pixel 4096, the first of row 1, gets 28672 + 1,
    // which is 1 as a byte, where pixel 0 gets 0.
    for (uint32_t i = 0; i < count; ++i)
        picture->pixels[i] = static_cast<uint8_t>(i * 7 + i / SIDE);
    uint8_t palette[PAL_SIZE];
    for (uint32_t i = 0; i < PAL_SIZE; ++i)
        palette[i] = static_cast<uint8_t>(i);

    // The clock count in the name keeps runs that share a folder from writing over each other's
    // file.
    const auto  stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string path = folder + "/lumpex-bmp-bench-" + std::to_string(stamp) + ".bmp";

    std::vector<double> seconds;
    uint32_t            written = 0;
    for (int run = 0; run < runs; ++run) {
        std::FILE *stream = std::fopen(path.c_str(), "wb");
        if (!stream) {
            std::fprintf(stderr, "bmp_bench: cannot create %s\n", path.c_str());
            return 1;
        }
        // The clock starts after the file is created and stops after fclose, so bytes still in the
        // stream's buffer are paid for.
        const auto start = std::chrono::steady_clock::now();
        written = pic_write_bmp(stream, picture.get(), palette);
        const int  closed = std::fclose(stream);
        const auto end = std::chrono::steady_clock::now();
        // A failed flush may show only in fclose, so both results are checked.
        if (written == 0 || closed != 0) {
            std::fprintf(stderr, "bmp_bench: writing %s failed\n", path.c_str());
            std::remove(path.c_str());
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(end - start).count());
    }
    // Each run truncates and rewrites the same file, so one removal is enough.
    std::remove(path.c_str());

    std::sort(seconds.begin(), seconds.end());
    const double best = seconds.front();
    // An even number of runs takes the upper of the two middle times: of 4, the third smallest.
    const double median = seconds[seconds.size() / 2];
    const double mib = written / (1024.0 * 1024.0);
    std::printf("bmp_bench: %ux%u picture, %lu bytes of BMP, %d runs\n",
                static_cast<unsigned>(SIDE), static_cast<unsigned>(SIDE),
                static_cast<unsigned long>(written), runs);
    std::printf("time: best %.3f ms (%.0f MiB/s), median %.3f ms\n", best * 1e3, mib / best,
                median * 1e3);
    const long rss = peak_rss_kib();
    // A negative figure means that the platform gives none.
    if (rss >= 0)
        std::printf("peak resident memory: %ld KiB (picture alone: %lu KiB)\n", rss,
                    static_cast<unsigned long>(count / 1024));
    else
        std::printf("peak resident memory: not available on this platform\n");
    return 0;
}
