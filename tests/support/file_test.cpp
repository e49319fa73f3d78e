#include "support/file.h"
#include "support/owned.h"

#include "common/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#ifndef _WIN32
#    include <dlfcn.h>
#endif
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using testkit::TempDir;

namespace {

// The piece-size tests stand in for the C library's fread and fwrite and
// build streams over memory: glibc only.
#ifndef _WIN32
// Every fread and fwrite request of the test program, recorded as "r<size>"
// or "w<size>" while a test asks for it. The piece size shows only at this
// level: a stream hands over the same bytes however they were asked for.
using Requests = std::vector<std::string>;
Requests *recording = nullptr;

struct Record {
    Requests requests;
    Record() { recording = &requests; }
    ~Record() { recording = nullptr; }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
};

void note(char kind, size_t size)
{
    if (recording)
        recording->push_back(kind + std::to_string(size));
}

// A stream over memory: reads hand out data, writes take at most capacity
// bytes in all and then fail, as a full disk does.
struct Probe {
    std::string data;
    size_t      position = 0;
    size_t      capacity = SIZE_MAX;
    std::string written;
};

ssize_t probe_read(void *cookie, char *buffer, size_t size)
{
    Probe       *p = static_cast<Probe *>(cookie);
    const size_t n = std::min(size, p->data.size() - p->position);
    std::memcpy(buffer, p->data.data() + p->position, n);
    p->position += n;
    return static_cast<ssize_t>(n);
}

ssize_t probe_write(void *cookie, const char *buffer, size_t size)
{
    Probe       *p = static_cast<Probe *>(cookie);
    const size_t n = std::min(size, p->capacity - p->written.size());
    p->written.append(buffer, n);
    return static_cast<ssize_t>(n); // short is the failure
}

// Unbuffered, so a write the probe refuses fails the fwrite that made it.
StreamPtr open_probe(Probe &probe, const char *mode)
{
    cookie_io_functions_t io{};
    io.read = probe_read;
    io.write = probe_write;
    std::FILE *f = fopencookie(&probe, mode, io);
    if (f)
        setvbuf(f, nullptr, _IONBF, 0);
    return StreamPtr(f);
}
#endif

// Bytes that differ from piece to piece, so a piece repeated or skipped shows.
std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + (i >> 15) * 101);
    return bytes;
}

} // namespace

#ifndef _WIN32
// The program's own fread and fwrite take the place of the C library's for
// every caller linked in, the library under test included, and pass each call
// on to the next definition.
extern "C" size_t fread(void *buffer, size_t size, size_t count, std::FILE *stream)
{
    using Fn = size_t (*)(void *, size_t, size_t, std::FILE *);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fread"));
    note('r', size * count);
    return real(buffer, size, count, stream);
}

extern "C" size_t fwrite(const void *buffer, size_t size, size_t count, std::FILE *stream)
{
    using Fn = size_t (*)(const void *, size_t, size_t, std::FILE *);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fwrite"));
    note('w', size * count);
    return real(buffer, size, count, stream);
}

TEST(FileRead, MovesDataInPiecesAndStopsAtTheFirstShortOne)
{
    struct Case {
        uint32_t count;
        size_t   available;
        int      result;
        Requests requests;
    };
    const Case cases[] = {
        {0, 0, 1, {"r0"}}, // one request of zero bytes
        {100, 100, 1, {"r100"}},
        {32768, 32768, 1, {"r32768"}},
        {32769, 32769, 1, {"r32768", "r1"}},
        {65536, 65536, 1, {"r32768", "r32768"}},
        {65537, 70000, 1, {"r32768", "r32768", "r1"}},
        {32768, 32767, 0, {"r32768"}},
        {32769, 100, 0, {"r32768"}},             // the first piece comes short
        {65536, 40000, 0, {"r32768", "r32768"}}, // the second piece comes short
        {65537, 65536, 0, {"r32768", "r32768", "r1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " of " << c.available);
        Probe probe;
        probe.data = pattern(c.available);
        StreamPtr stream = open_probe(probe, "r");
        ASSERT_TRUE(stream);
        std::string buffer(c.count + 8, '\xEE');
        {
            Record record;
            EXPECT_EQ(file_read(stream.get(), &buffer[0], c.count), c.result);
            EXPECT_EQ(record.requests, c.requests);
        }
        // What arrived stands at the start of the buffer; nothing beyond it
        // was touched.
        const size_t arrived = std::min<size_t>(c.count, c.available);
        EXPECT_EQ(buffer.substr(0, arrived), probe.data.substr(0, arrived));
        EXPECT_EQ(buffer.substr(arrived), std::string(buffer.size() - arrived, '\xEE'));
    }
}

TEST(FileWrite, MovesDataInPiecesAndStopsAtTheFirstShortOne)
{
    struct Case {
        uint32_t count;
        size_t   capacity;
        int      result;
        Requests requests;
    };
    const Case cases[] = {
        {0, SIZE_MAX, 1, {"w0"}},
        {32768, SIZE_MAX, 1, {"w32768"}},
        {32769, SIZE_MAX, 1, {"w32768", "w1"}},
        {65536, SIZE_MAX, 1, {"w32768", "w32768"}},
        {65537, SIZE_MAX, 1, {"w32768", "w32768", "w1"}},
        {32769, 100, 0, {"w32768"}},
        {65536, 40000, 0, {"w32768", "w32768"}},
        {65537, 65536, 0, {"w32768", "w32768", "w1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " into " << c.capacity);
        Probe probe;
        probe.capacity = c.capacity;
        StreamPtr stream = open_probe(probe, "w");
        ASSERT_TRUE(stream);
        const std::string source = pattern(c.count);
        {
            Record record;
            EXPECT_EQ(file_write(stream.get(), source.data(), c.count), c.result);
            EXPECT_EQ(record.requests, c.requests);
        }
        EXPECT_EQ(probe.written, source.substr(0, std::min<size_t>(c.count, c.capacity)));
    }
}

TEST(FileCopy, ReadsEachPieceWholeThenWritesIt)
{
    struct Case {
        const char *what;
        uint32_t    count;
        size_t      available;
        size_t      capacity;
        int         result;
        size_t      delivered; // bytes that reach the destination
        Requests    requests;
    };
    const Case cases[] = {
        {"nothing", 0, 0, SIZE_MAX, 1, 0, {"r0", "w0"}},
        {"one piece", 32768, 32768, SIZE_MAX, 1, 32768, {"r32768", "w32768"}},
        {"piece and a byte", 32769, 40000, SIZE_MAX, 1, 32769, {"r32768", "w32768", "r1", "w1"}},
        {"two pieces and a byte",
         65537,
         65537,
         SIZE_MAX,
         1,
         65537,
         {"r32768", "w32768", "r32768", "w32768", "r1", "w1"}},
        // A piece read short is not written: the destination holds whole
        // pieces only.
        {"source ends in the first piece", 32769, 100, SIZE_MAX, 0, 0, {"r32768"}},
        {"source ends in the second piece",
         65536,
         40000,
         SIZE_MAX,
         0,
         32768,
         {"r32768", "w32768", "r32768"}},
        {"destination full in the second piece",
         65537,
         65537,
         40000,
         0,
         40000,
         {"r32768", "w32768", "r32768", "w32768"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Probe from, to;
        from.data = pattern(c.available);
        to.capacity = c.capacity;
        StreamPtr source = open_probe(from, "r");
        StreamPtr target = open_probe(to, "w");
        ASSERT_TRUE(source && target);
        {
            Record record;
            EXPECT_EQ(file_copy(target.get(), source.get(), c.count), c.result);
            EXPECT_EQ(record.requests, c.requests);
        }
        EXPECT_EQ(to.written, from.data.substr(0, c.delivered));
    }
}

#endif

TEST(FileCopy, StartsAtEachStreamsPosition)
{
    TempDir dir;
    testkit::write_file(dir / "src", "0123456789abcdefghij");
    testkit::write_file(dir / "dst", "XYZ");
    StreamPtr source(std::fopen((dir / "src").c_str(), "rb"));
    StreamPtr target(std::fopen((dir / "dst").c_str(), "r+b"));
    ASSERT_TRUE(source && target);
    std::fseek(source.get(), 10, SEEK_SET);
    std::fseek(target.get(), 1, SEEK_SET);
    EXPECT_EQ(file_copy(target.get(), source.get(), 5), 1);
    EXPECT_EQ(std::ftell(source.get()), 15);
    EXPECT_EQ(std::ftell(target.get()), 6);
    target.reset();
    EXPECT_EQ(testkit::read_file(dir / "dst"), "Xabcde");
}

TEST(FileReadWrite, RoundTripThroughARealFile)
{
    TempDir           dir;
    const std::string data = pattern(100000);
    StreamPtr         out(std::fopen((dir / "f").c_str(), "wb"));
    ASSERT_TRUE(out);
    EXPECT_EQ(file_write(out.get(), data.data(), static_cast<uint32_t>(data.size())), 1);
    ASSERT_EQ(std::fclose(out.release()), 0);
    EXPECT_EQ(testkit::read_file(dir / "f"), data);

    StreamPtr in(std::fopen((dir / "f").c_str(), "rb"));
    ASSERT_TRUE(in);
    std::string back(data.size(), '\0');
    EXPECT_EQ(file_read(in.get(), &back[0], static_cast<uint32_t>(back.size())), 1);
    EXPECT_EQ(back, data);
    char more;
    EXPECT_EQ(file_read(in.get(), &more, 1), 0); // at the end
}

TEST(FileSize, ReturnsTheLengthAndLeavesTheStreamAtItsStart)
{
    TempDir dir;
    testkit::write_file(dir / "empty", "");
    testkit::write_file(dir / "five", "ABCDE");
    StreamPtr empty(std::fopen((dir / "empty").c_str(), "rb"));
    StreamPtr five(std::fopen((dir / "five").c_str(), "rb"));
    ASSERT_TRUE(empty && five);

    EXPECT_EQ(file_size(empty.get()), 0);
    EXPECT_EQ(std::ftell(empty.get()), 0);

    std::fseek(five.get(), 3, SEEK_SET);
    EXPECT_EQ(file_size(five.get()), 5);
    EXPECT_EQ(std::fgetc(five.get()), 'A');

    EXPECT_EQ(file_size(nullptr), 0);
}

TEST(FileSize, FailsOnAStreamThatCannotSeek)
{
    int ends[2];
    ASSERT_TRUE(testkit::make_pipe(ends));
    StreamPtr reader(fdopen(ends[0], "rb"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(file_size(reader.get()), -1);
    close(ends[1]);
}

// POSIX sparse files; sizes past 2 GiB on Windows have a test of their own.
#ifndef _WIN32
TEST(FileSize, LargestSignedLengthAndBeyond)
{
    // Sparse files: no disk space is used for the holes.
    struct Case {
        off_t   length;
        int32_t expected;
    };
    const Case cases[] = {
        {0x7FFFFFFF, 0x7FFFFFFF},
        {static_cast<off_t>(0x80000000u), -1},
        {static_cast<off_t>(0xC0000000u), -1},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<long long>(c.length));
        const std::string path = dir / "sparse";
        const int         fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const bool sized = ftruncate(fd, c.length) == 0;
        close(fd);
        if (!sized)
            GTEST_SKIP() << "no large sparse files here";
        StreamPtr stream(std::fopen(path.c_str(), "rb"));
        ASSERT_TRUE(stream);
        EXPECT_EQ(file_size(stream.get()), c.expected);
    }
}

#endif

TEST(FileExists, OpensNothingThatStaysOpen)
{
    TempDir dir;
    testkit::write_file(dir / "there", "x");
    const int before = dup(0);
    close(before);
    EXPECT_EQ(file_exists((dir / "there").c_str()), 1);
    EXPECT_EQ(file_exists((dir / "missing").c_str()), 0);
    EXPECT_EQ(file_exists((dir / "missing/deeper").c_str()), 0);
    const int after = dup(0); // the lowest free descriptor is the same again
    close(after);
    EXPECT_EQ(after, before);
}
