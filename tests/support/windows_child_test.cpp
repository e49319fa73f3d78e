// Every fatal-path test trusts run_in_child to run its body alone and report
// exactly what the body did. Windows has no fork, so there the child is the
// test program started again; it must still see the test's folders, run the
// body of the right call, and hand back the bytes written, not the console's
// CR LF.
#include "common/testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using testkit::run_in_child;
using testkit::TempDir;

TEST(RunInChild, EachCallRunsItsOwnBodyInTheTestsFolders)
{
    TempDir    dir;
    const auto first = run_in_child([&] {
        // Appended, so a body run twice would show.
        if (std::FILE *f = std::fopen((dir / "first").c_str(), "ab")) {
            std::fputs("1", f);
            std::fclose(f);
        }
        std::fputs("out\nline", stdout);
        std::fputs("err\n", stderr);
    });
    // A failed assertion here would end the test early, in the child too.
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.signal, 0);
    EXPECT_EQ(first.out, "out\nline");
    EXPECT_EQ(first.err, "err\n");
    EXPECT_EQ(testkit::read_file(dir / "first"), "1");

    TempDir    later;
    const auto second = run_in_child([&] {
        testkit::write_file(later / "second", "2");
        std::fputs("\n", stdout);
        std::exit(5); // flushes what was written
    });
    EXPECT_EQ(second.status, 5);
    EXPECT_EQ(second.out, "\n");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(testkit::read_file(later / "second"), "2");
    // The first body ran once, not again for the second call.
    EXPECT_EQ(testkit::read_file(dir / "first"), "1");

    EXPECT_EQ(run_in_child([] { std::_Exit(7); }).status, 7);
}
