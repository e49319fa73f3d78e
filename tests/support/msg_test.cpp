#include "support/msg.h"

#include "common/testkit.h"
#include "fatal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

using testkit::run_in_child;

TEST(MsgFatal, FramesTheFormattedMessageAndExitsWithFive)
{
    const auto outcome = run_in_child([] {
        msg_fatal("out of memory (cannot allocate %lu far bytes)",
                  static_cast<unsigned long>(1000));
    });
    EXPECT_EQ(outcome.status, 5);
    EXPECT_EQ(outcome.out,
              "\nProgram Error: *** out of memory (cannot allocate 1000 far bytes) ***\n");
    EXPECT_EQ(outcome.err, "");
}

TEST(MsgFatal, EndsAnOpenLineBeforeTheMessage)
{
    const auto outcome = run_in_child([] {
        std::fputs("Extracting gfx.dir/a.lmp", stdout);
        msg_fatal("%s (%d)", "Cannot write", -3);
    });
    EXPECT_EQ(outcome.status, 5);
    EXPECT_EQ(outcome.out, "Extracting gfx.dir/a.lmp\nProgram Error: *** Cannot write (-3) ***\n");
}

TEST(MsgFatal, LongMessageReachesARedirectedStdoutWhole)
{
    // Standard output is a file in the child, so it is fully buffered: only the
    // exit's flush puts the message there.
    const std::string long_text(100000, 'x');
    const auto outcome = run_in_child([&] { msg_fatal("File not found (%s)", long_text.c_str()); });
    expect_fatal(outcome, "File not found (" + long_text + ")");
}

TEST(MsgFatal, KeepsWhatWasWrittenToAnOpenFile)
{
    testkit::TempDir  dir;
    const std::string path = dir / "Index.txt";
    const auto        outcome = run_in_child([&] {
        std::FILE *index = std::fopen(path.c_str(), "wb");
        if (!index)
            return;
        std::fputs("BEGIN WAD2\r\nPALETTE @ PALETTE.lmp\r\n", index); // still in the buffer
        msg_fatal("stop");
    });
    expect_fatal(outcome, "stop");
    EXPECT_EQ(testkit::read_file(path), "BEGIN WAD2\r\nPALETTE @ PALETTE.lmp\r\n");
}

TEST(MsgWarning, PrintsUnframedAndReturns)
{
    const auto outcome = run_in_child([] {
        msg_warning("%s", "abc");
        std::fputs("next", stdout);
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "\nWarning: abc\nnext");
    EXPECT_EQ(outcome.err, "");
}

TEST(MsgDelay, WaitsAtLeastTheGivenTime)
{
    const auto start = std::chrono::steady_clock::now();
    msg_delay(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    msg_delay(0);
    msg_delay(-5);
}
