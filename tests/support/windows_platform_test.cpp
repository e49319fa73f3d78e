// What the platform layer does differently on Windows: the names it gives
// extracted files, and 64-bit positions in a C library whose long has 32 bits.
// The name table runs everywhere: elsewhere every name is kept as stored.
#include "support/file.h"
#include "support/owned.h"
#include "support/platform.h"

#include "common/testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#ifdef _WIN32
#    ifndef WIN32_LEAN_AND_MEAN
#        define WIN32_LEAN_AND_MEAN
#    endif
#    include <windows.h>
#    include <winioctl.h>
#endif

using testkit::TempDir;

namespace {

#ifdef _WIN32
// Every "%" and two hex digits back to its byte.
std::string decoded(const std::string &text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the sign, so a "%" closer to the end than that is
        // copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            // std::stoi throws when the pair does not start with a hex number, so the text must
            // come from the encoder, where each "%" begins an escape.
            bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // The loop's own step passes the "%", this one the two digits. The decoded byte is not
            // scanned again: "%252A" gives "%" and then the plain "2A", which is "%2A".
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}
#endif

} // namespace

TEST(PlatformEncodeFilePart, WindowsEscapesWhatItCannotCreate)
{
    struct Case {
        const char *what;
        std::string stored;
        std::string windows;
    };
    // A component that is a device name up to its first dot, in either case, gets its first letter
    // escaped: 'c' is 0x63, so "con.lmp" becomes "%63on.lmp", while "com10" stays. A folder's
    // final dot or space is escaped too, but just the last one, so "a. ." becomes "a. %2E".
    const Case cases[] = {
        {"plain", "PALETTE.lmp", "PALETTE.lmp"},
        {"liquid texture", "*lava1.xxx", "%2Alava1.xxx"},
        {"every forbidden sign", "<>:\"|?*.lmp", "%3C%3E%3A%22%7C%3F%2A.lmp"},
        {"drive or stream colon", "c:x.lmp", "c%3Ax.lmp"},
        {"percent starts every escape", "100%.lmp", "100%25.lmp"},
        {"an escape as stored stays readable", "%2A.lmp", "%252A.lmp"},
        {"control bytes", std::string("a\tb\n\x01\x1F", 6) + ".lmp", "a%09b%0A%01%1F.lmp"},
        {"DEL and high bytes are allowed", "\x7F\x80\xFF.lmp", "\x7F\x80\xFF.lmp"},
        {"separators of both kinds stay", "a/b\\c.lmp", "a/b\\c.lmp"},
        {"device name", "con.lmp", "%63on.lmp"},
        {"device name in capitals", "CON.lmp", "%43ON.lmp"},
        {"device name with two extensions", "Com1.txt.lmp", "%43om1.txt.lmp"},
        {"each device", "prn.lmp/aux.xxx/NUL.pic/com9.bit/LPT1.bmp",
         "%70rn.lmp/%61ux.xxx/%4EUL.pic/%63om9.bit/%4CPT1.bmp"},
        {"device name before spaces", "aux .lmp", "%61ux .lmp"},
        {"device name as a folder", "nul\\x.lmp", "%6Eul\\x.lmp"},
        {"no device names", "com10.lmp/lpt.lmp/console.lmp/xcon.lmp/con_.lmp/comx.lmp",
         "com10.lmp/lpt.lmp/console.lmp/xcon.lmp/con_.lmp/comx.lmp"},
        {"port zero", "com0.lmp/LPT0.bit", "%63om0.lmp/%4CPT0.bit"},
        {"console input and output", "conin$.lmp/CONOUT$.bit", "%63onin$.lmp/%43ONOUT$.bit"},
        {"superscript ports", "COM\xB9.lmp/lpt\xC2\xB2.lmp", "%43OM\xB9.lmp/%6Cpt\xC2\xB2.lmp"},
        {"folder ending in a dot", "a./b.lmp", "a%2E/b.lmp"},
        {"folder ending in a space", "a /b.lmp", "a%20/b.lmp"},
        {"only the last of several", "a. .\\b.lmp", "a. %2E\\b.lmp"},
        {"three dots", ".../b.lmp", "..%2E/b.lmp"},
        {"one dot is this folder everywhere", "./b.lmp", "./b.lmp"},
        {"device name ending in a dot", "con./b.lmp", "%63on%2E/b.lmp"},
        {"empty components", "a//b.lmp", "a//b.lmp"},
        {"a leading separator", "/a//b.lmp", "%2Fa//b.lmp"},
        {"a leading backslash", "\\\\srv\\s.lmp", "%5C\\srv\\s.lmp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The encoder rewrites its argument in place, so it gets a copy; the stored name is still
        // needed for the comparison.
        std::string part = c.stored;
        platform_encode_file_part(part);
#ifdef _WIN32
        EXPECT_EQ(part, c.windows);
        // Reversible: the index line's file part leads back to the name.
        EXPECT_EQ(decoded(part), c.stored);
#else
        EXPECT_EQ(part, c.stored);
#endif
    }
}

#ifdef _WIN32

namespace {

// A file of the given length whose holes take no disk space, or false where
// the file system has no sparse files.
bool make_sparse(const std::string &path, int64_t length, const std::string &tail)
{
    // Share mode 0 keeps the file from being opened again while this handle is open, so it must be
    // closed before a caller can read the path.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD returned = 0;
    // The sparse mark is set before the file grows, so that the gap in front of the tail is a
    // hole. From here each step runs only if the earlier ones succeeded.
    bool  made =
        DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
    LARGE_INTEGER end;
    // The tail ends exactly at the length: for 0xC0000004 and four bytes, the write starts at
    // 0xC0000000.
    end.QuadPart = length - static_cast<int64_t>(tail.size());
    made = made && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) != 0;
    DWORD written = 0;
    if (!tail.empty())
        made = made && WriteFile(file, tail.data(), static_cast<DWORD>(tail.size()), &written,
                                 nullptr) != 0;
    // This sets the end at the current position. After a write that is already the length; with an
    // empty tail this call alone makes the file longer, since moving the pointer does not.
    made = made && SetEndOfFile(file) != 0;
    CloseHandle(file);
    return made;
}

} // namespace

TEST(WindowsPlatform, SeeksAndSizesPastTwoGigabytes)
{
    // long is 32 bits here, so fseek and ftell would stop at 2 GiB.
    TempDir           dir;
    const std::string path = dir / "big";
    // 3 GiB plus the four bytes of the tail, more than a signed 32-bit position can hold.
    const int64_t     end = 0xC0000004LL;
    if (!make_sparse(path, end, "WAD2"))
        GTEST_SKIP() << "no sparse files here";
    StreamPtr stream(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(stream);
    ASSERT_EQ(platform_seek(stream.get(), end - 4, SEEK_SET), 0);
    char magic[4] = {};
    ASSERT_EQ(std::fread(magic, 1, 4, stream.get()), 4u);
    EXPECT_EQ(std::string(magic, 4), "WAD2");
    EXPECT_EQ(platform_tell(stream.get()), end);
    // Goes back from 0xC0000004 to 0xBFFFFFFC, still beyond 2 GiB, so relative moves are tested
    // with large positions too.
    ASSERT_EQ(platform_seek(stream.get(), -8, SEEK_CUR), 0);
    EXPECT_EQ(platform_tell(stream.get()), end - 8);
    ASSERT_EQ(platform_seek(stream.get(), 0, SEEK_END), 0);
    EXPECT_EQ(platform_tell(stream.get()), end);

    // The largest length a signed 32-bit size holds, and the first beyond.
    struct Case {
        int64_t length;
        int32_t size;
    };
    for (const Case c : {Case{0x7FFFFFFF, 0x7FFFFFFF}, Case{0x80000000LL, -1}}) {
        SCOPED_TRACE(c.length);
        const std::string name = dir / ("sized" + std::to_string(c.length));
        // The first file has shown that sparse files work here, so a failure now is an error and
        // not a reason to skip.
        ASSERT_TRUE(make_sparse(name, c.length, ""));
        StreamPtr sized(std::fopen(name.c_str(), "rb"));
        ASSERT_TRUE(sized);
        // 2147483647 bytes are reported as they are; one byte more does not fit and must give -1,
        // not a wrapped negative size.
        EXPECT_EQ(file_size(sized.get()), c.size);
    }
}

TEST(WindowsPlatform, MakesOneFolderOfEitherSeparator)
{
    TempDir dir;
    EXPECT_EQ(platform_make_dir((dir / "out").c_str()), 1);
    EXPECT_EQ(platform_make_dir((dir / "out").c_str()), 0); // exists
    // Needs the "out" made above, since a call creates just the last level of its path.
    EXPECT_EQ(platform_make_dir((dir.path() + "\\out\\sub").c_str()), 1);
    EXPECT_EQ(platform_make_dir((dir / "a/b").c_str()), 0); // no parent
    EXPECT_TRUE(testkit::is_dir(dir / "out/sub"));
}

#endif
