#include "support/mem.h"

#include "common/testkit.h"
#include "fatal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#ifndef _WIN32
#    include <sys/resource.h>
#    include <unistd.h>
#endif
#include <vector>

using testkit::run_in_child;

// Allocation failure must come back from the allocator as null so that
// mem_alloc can report it; under AddressSanitizer that takes this option.
extern "C" const char *__asan_default_options();
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

// Caps the address space a little above what the process already maps, so
// that a 4 GiB request fails on every machine, however much memory it has.
#ifndef _WIN32
void cap_address_space()
{
    long       pages = 0;
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const rlim_t room = static_cast<rlim_t>(1) << 30;
    const rlim_t limit =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room;
    rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
}
#endif

std::string bytes_of(const void *block, int width)
{
    return std::string(static_cast<const char *>(block), static_cast<size_t>(width));
}

std::vector<uint16_t> values(const NumList *list)
{
    std::vector<uint16_t> out;
    for (; list; list = list->next)
        out.push_back(list->value);
    return out;
}

} // namespace

TEST(MemAlloc, ZeroBytesGiveAFreeableBlock)
{
    void *block = mem_alloc(0);
    EXPECT_NE(block, nullptr);
    mem_free(block);
    mem_free(nullptr);
}

TEST(MemAlloc, ExhaustedMemoryIsFatal)
{
#ifdef _WIN32
    GTEST_SKIP() << "no address-space limit here: a 4 GiB request may succeed";
#else
    struct Case {
        const char           *what;
        std::function<void()> call;
        const char           *message;
    };
    const Case cases[] = {
        {"alloc", [] { mem_alloc(0xFFFFFFFFu); },
         "out of memory (cannot allocate 4294967295 far bytes)"},
        {"realloc of null", [] { mem_realloc(nullptr, 0xFFFFFFFFu); },
         "out of memory (cannot reallocate 4294967295 far bytes)"},
        {"realloc of a block",
         [] {
             static void *held = mem_alloc(16); // a root, so no leak is reported at exit
             mem_realloc(held, 0xF0000000u);
         },
         "out of memory (cannot reallocate 4026531840 far bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_fatal(run_in_child([&] {
                         cap_address_space();
                         c.call();
                     }),
                     c.message);
    }
#endif
}

TEST(MemRealloc, KeepsContentsAndAllocatesFromNull)
{
    char *block = static_cast<char *>(mem_realloc(nullptr, 4));
    std::memcpy(block, "abcd", 4);
    block = static_cast<char *>(mem_realloc(block, 100000));
    EXPECT_EQ(bytes_of(block, 4), "abcd");
    block = static_cast<char *>(mem_realloc(block, 2));
    EXPECT_EQ(bytes_of(block, 2), "ab");
    mem_free(mem_realloc(block, 0));
}

TEST(MemStrdup, CopiesIntoANewBlock)
{
    const char text[] = "gfx\\pics";
    char      *copy = mem_strdup(text);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    mem_free(copy);
    char *empty = mem_strdup("");
    EXPECT_EQ(empty[0], '\0');
    mem_free(empty);
}

TEST(MemDup, CopiesEveryByteAcrossPieces)
{
    // Sizes around the 32768-byte piece. The pattern changes from piece to
    // piece, so a copy that repeats or skips a piece shows.
    std::vector<uint8_t> source(65537);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 7 + (i >> 15) * 101);
    for (uint32_t size : {0u, 1u, 32767u, 32768u, 32769u, 65536u, 65537u}) {
        SCOPED_TRACE(size);
        void *copy = mem_dup(source.data(), size);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, source.data());
        EXPECT_EQ(std::memcmp(copy, source.data(), size), 0);
        mem_free(copy);
    }
}

TEST(NameCopyPadded, FillsExactlyWidthBytes)
{
    struct Case {
        const char *what;
        const char *source;
        int         width;
        std::string expected; // the first 20 bytes of the field afterwards
    };
    const std::string untouched(20, '\xAA');
    const Case        cases[] = {
               {"short name", "PALETTE", 16,
                std::string("PALETTE") + std::string(9, '\0') + "\xAA\xAA\xAA\xAA"},
               {"long name", "ABCDEFGHIJKLMNOPQRST", 16, "ABCDEFGHIJKLMNOP\xAA\xAA\xAA\xAA"},
               {"exactly the width", "ABCDEFGHIJKLMNOP", 16, "ABCDEFGHIJKLMNOP\xAA\xAA\xAA\xAA"},
               {"empty", "", 16, std::string(16, '\0') + "\xAA\xAA\xAA\xAA"},
               {"width 0", "PALETTE", 0, untouched},
               {"negative width", "PALETTE", -4, untouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char field[20];
        std::memset(field, 0xAA, sizeof field);
        EXPECT_EQ(name_copy_padded(field, c.source, c.width), field);
        EXPECT_EQ(bytes_of(field, 20), c.expected);
    }
}

TEST(NameFromPath, TakesTheBaseNameUpToItsFirstDot)
{
    struct Case {
        const char *path;
        int         width;
        std::string expected;
    };
    const Case cases[] = {
        {"gfx\\pics\\conchars.lmp", 16, std::string("CONCHARS") + std::string(8, '\0')},
        {"a/b.c.d", 16, std::string("B") + std::string(15, '\0')},
        {"dir/.cfg", 16, std::string(16, '\0')},
        {"maps/", 16, std::string(16, '\0')},
        {"abcdefghijklmnopqrst", 16, "ABCDEFGHIJKLMNOP"},
        {"Ab1_x", 16, std::string("AB1_X") + std::string(11, '\0')},
        {"a\\b/\xE9t\xE9.lmp", 8, std::string("\xE9T\xE9") + std::string(5, '\0')},
        {"palette.lmp", 4, "PALE"},
        {"z", 1, "Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        char *name = name_from_path(c.path, c.width);
        EXPECT_EQ(bytes_of(name, c.width), c.expected);
        mem_free(name);
    }
}

TEST(MemFatal, NullArgumentsAndBadWidthsAreBugs)
{
    struct Case {
        const char           *what;
        std::function<void()> call;
        const char           *message;
    };
    const Case cases[] = {
        {"strdup", [] { mem_strdup(nullptr); }, "BUG: cannot duplicate NULL pointer"},
        {"dup", [] { mem_dup(nullptr, 4); }, "BUG: cannot duplicate NULL pointer"},
        {"name of null", [] { name_from_path(nullptr, 16); },
         "BUG: cannot convert a NULL string to an entry name"},
        {"path tested before width", [] { name_from_path(nullptr, 0); },
         "BUG: cannot convert a NULL string to an entry name"},
        {"width 0", [] { name_from_path("x", 0); }, "BUG: entry size must be greater than 0 (0)"},
        {"negative width", [] { name_from_path("x", -3); },
         "BUG: entry size must be greater than 0 (-3)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_fatal(run_in_child(c.call), c.message);
    }
}

TEST(NumList, AddFindRemoveFree)
{
    NumList *list = nullptr;
    EXPECT_EQ(numlist_contains(list, 5), 0);
    numlist_remove(&list, 5); // empty list: nothing to do
    for (uint16_t n : {1, 3, 1, 2, 1})
        numlist_add(&list, n);
    EXPECT_EQ(values(list), (std::vector<uint16_t>{1, 2, 1, 3, 1}));
    EXPECT_EQ(numlist_contains(list, 3), 1);
    EXPECT_EQ(numlist_contains(list, 65535), 0);

    numlist_remove(&list, 9);
    EXPECT_EQ(values(list), (std::vector<uint16_t>{1, 2, 1, 3, 1}));
    // First, middle and last nodes all go; the others keep their order.
    numlist_remove(&list, 1);
    EXPECT_EQ(values(list), (std::vector<uint16_t>{2, 3}));
    EXPECT_EQ(numlist_contains(list, 1), 0);

    numlist_add(&list, 65535);
    EXPECT_EQ(numlist_contains(list, 65535), 1);
    numlist_free(&list);
    EXPECT_EQ(list, nullptr);
    numlist_free(&list);
}
