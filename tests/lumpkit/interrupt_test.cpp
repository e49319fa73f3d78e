// lumpkit stopped from outside at a random moment of an extraction or a
// pack: every file under a final name is whole, SIGINT, SIGTERM and SIGHUP
// leave nothing but finished files and end the run with the signal's own
// status, and SIGKILL, which nothing can catch, still leaves no partial file
// under a final name. Both ways of writing are tried: unnamed files where the
// system has them, and named temporaries, as where the file system refuses
// those. And a file that appears during a run without --force is kept.
#ifndef _WIN32

#    include "lumpkit/lumpkit_fixtures.h"

#    include <gtest/gtest.h>

#    include <algorithm>
#    include <chrono>
#    include <csignal>
#    include <cstdlib>
#    include <fcntl.h>
#    include <functional>
#    include <random>
#    include <sys/wait.h>
#    include <thread>
#    include <unistd.h>

using testkit::TempDir;

namespace {

constexpr unsigned ENTRIES = 120;
constexpr size_t   ENTRY_BYTES = 96 * 1024;

std::string entry_name(unsigned i)
{
    char name[8];
    std::snprintf(name, sizeof name, "E%03u", i);
    return name;
}

std::string entry_data(unsigned i)
{
    std::string data(ENTRY_BYTES, '\0');
    for (size_t at = 0; at < data.size(); ++at)
        data[at] = static_cast<char>(i * 31 + at * 7 + at / 1000);
    return data;
}

// lumpkit started in dir with args, its output thrown away or its standard
// error kept in errors: the process id.
pid_t start_lumpkit(const std::string &dir, const std::vector<std::string> &args, bool named,
                    const std::string &errors = "/dev/null")
{
    const std::string   program = testkit::lumpkit_binary();
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // As an interactive shell starts it: the three signals at their default
    // and unblocked, whatever the test runner set.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        std::signal(number, SIG_DFL);
    if (named)
        setenv("HOX_NAMED_TEMPORARIES", "1", 1);
    const int quiet = open("/dev/null", O_WRONLY);
    const int said = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(dir.c_str()) != 0 || quiet < 0 || said < 0)
        _exit(127);
    dup2(quiet, 1);
    dup2(said, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
}

pid_t start_extract(const std::string &dir, const std::string &archive, bool named)
{
    return start_lumpkit(dir, {"extract", "-q", "-j", "4", "-o", "out", archive}, named);
}

std::vector<testkit::Lump> test_lumps()
{
    std::vector<testkit::Lump> lumps;
    for (unsigned i = 0; i < ENTRIES; ++i)
        lumps.push_back({entry_name(i), '@', entry_data(i)});
    return lumps;
}

// How long a whole run takes here, so that the signals fall inside one: the
// shortest of three, as a busy machine only makes later runs longer.
long long whole_run_us(const std::function<pid_t(const std::string &)> &start)
{
    long long whole = 0;
    for (int run = 0; run < 3; ++run) {
        TempDir    measured;
        const auto begin = std::chrono::steady_clock::now();
        int        status = 0;
        waitpid(start(measured.path()), &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const long long took = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - begin)
                                   .count();
        whole = run == 0 ? took : std::min(whole, took);
    }
    return whole;
}

struct Interrupt {
    const char *what;
    int         signal;
    bool        named;
    bool        temporaries_go; // false: a SIGKILL may leave named temporaries
};

TEST(LumpkitInterrupt, OnlyWholeFilesAfterASignalAtAnyMoment)
{
    TempDir                          dir;
    const std::vector<testkit::Lump> lumps = test_lumps();
    std::string                      index = "BEGIN WAD2\r\n";
    for (unsigned i = 0; i < ENTRIES; ++i)
        index += "+ " + entry_name(i) + " @ = " + entry_name(i) + ".lmp\r\n";
    index += "END WAD2\r\n";
    const std::string archive = dir / "many.wad";
    testkit::write_file(archive, testkit::build_wad(lumps));
    const long long whole = whole_run_us(
        [&](const std::string &folder) { return start_extract(folder, archive, false); });
    int status = 0;

    const Interrupt cases[] = {
        {"SIGINT, unnamed files", SIGINT, false, true},
        {"SIGINT, named temporaries", SIGINT, true, true},
        {"SIGTERM, unnamed files", SIGTERM, false, true},
        {"SIGTERM, named temporaries", SIGTERM, true, true},
        {"SIGHUP, unnamed files", SIGHUP, false, true},
        {"SIGHUP, named temporaries", SIGHUP, true, true},
        {"SIGKILL, unnamed files", SIGKILL, false, true},
        {"SIGKILL, named temporaries", SIGKILL, true, false},
    };
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937                             random(seed);
    std::uniform_int_distribution<long long> moment(0, whole);
    for (const Interrupt &c : cases) {
        SCOPED_TRACE(c.what);
        int stopped = 0;
        for (int round = 0; round < 8; ++round) {
            TempDir         run;
            const pid_t     pid = start_extract(run.path(), archive, c.named);
            const long long wait_us = moment(random);
            SCOPED_TRACE("after " + std::to_string(wait_us) + " us");
            std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
            kill(pid, c.signal);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), c.signal);
                ++stopped;
            } else {
                // The run was over before the signal came.
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
            size_t whole_files = 0;
            for (const std::string &file : testkit::list_files(run / "out")) {
                SCOPED_TRACE(file);
                const std::string bytes = testkit::read_file(run / "out/" + file);
                if (file == "Index.txt") {
                    EXPECT_EQ(bytes, index);
                    continue;
                }
                const bool temporary = file.size() > 4 && file.substr(file.size() - 4) == ".tmp";
                if (temporary) {
                    EXPECT_FALSE(c.temporaries_go) << "a temporary was left";
                    continue;
                }
                const unsigned i = static_cast<unsigned>(std::atoi(file.c_str() + 1));
                ASSERT_LT(i, ENTRIES);
                EXPECT_EQ(file, entry_name(i) + ".lmp");
                EXPECT_TRUE(bytes == lumps[i].data) << "a partial or wrong file";
                ++whole_files;
            }
            if (!WIFSIGNALED(status)) {
                EXPECT_EQ(whole_files, ENTRIES);
            }
        }
        // Most signals fall inside the run; were none to, nothing was tested.
        EXPECT_GT(stopped, 0);
    }
}

// pack stopped at any moment leaves its archive whole or not at all, and no
// temporary after the signals that can be caught.
TEST(LumpkitInterrupt, PackLeavesTheWholeArchiveOrNothing)
{
    TempDir                          dir;
    const std::vector<testkit::Lump> lumps = test_lumps();
    const std::string                archive = dir / "many.wad";
    testkit::write_file(archive, testkit::build_wad(lumps));
    int status = 0;
    waitpid(start_extract(dir.path(), archive, false), &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string folder = dir / "out";
    auto              start = [&](const std::string &in, bool named) {
        return start_lumpkit(in, {"pack", "-q", "-o", "packed.wad", folder}, named);
    };
    const long long whole = whole_run_us([&](const std::string &in) { return start(in, false); });

    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937                             random(seed);
    std::uniform_int_distribution<long long> moment(0, whole);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + (named ? ", named" : ", unnamed"));
            for (int round = 0; round < 4; ++round) {
                TempDir     run;
                const pid_t pid = start(run.path(), named);
                std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
                kill(pid, signal);
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == signal
                                                : WIFEXITED(status) && WEXITSTATUS(status) == 0);
                const std::vector<std::string> files = testkit::list_files(run.path());
                if (files.empty())
                    continue;
                ASSERT_EQ(files, std::vector<std::string>{"packed.wad"});
                // Whole: every entry in order, its bytes where its directory
                // says, and the directory the file's last bytes.
                const std::string            bytes = testkit::read_file(run / "packed.wad");
                const std::vector<Wad2Entry> entries = toolkit::parse_directory(bytes);
                ASSERT_EQ(entries.size(), lumps.size());
                EXPECT_EQ(le32_get(reinterpret_cast<const uint8_t *>(bytes.data()) + 8) +
                              32 * entries.size(),
                          bytes.size());
                for (size_t i = 0; i < entries.size(); ++i) {
                    EXPECT_EQ(toolkit::name_of(entries[i]), lumps[i].name);
                    EXPECT_TRUE(bytes.substr(entries[i].offset, entries[i].disk_size) ==
                                lumps[i].data);
                }
            }
        }
    }
}

// Without --force, a file that appears under one of the run's names after
// the run looked for files in the way is kept: the run's own file is not put
// in its place, and the run says so and fails. Index.txt, written last, is
// the name made to appear, once the first entry's file shows that the look
// is over.
TEST(LumpkitInterrupt, AFileThatAppearsDuringTheRunIsKept)
{
    TempDir           dir;
    const std::string archive = dir / "many.wad";
    testkit::write_file(archive, testkit::build_wad(test_lumps()));
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed files");
        bool caught = false;
        // The run may end before the file is made: then it is tried again.
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            TempDir run;
            ASSERT_TRUE(testkit::make_dir(run / "out"));
            const pid_t pid =
                start_lumpkit(run.path(), {"extract", "-q", "-j", "1", "-o", "out", archive}, named,
                              run / "errors.txt");
            int   status = 0;
            pid_t ended = 0;
            while (!testkit::exists(run / "out/E000.lmp") &&
                   (ended = waitpid(pid, &status, WNOHANG)) == 0) {
            }
            testkit::write_file(run / "out/Index.txt", "mine");
            if (ended == 0) {
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
            }
            ASSERT_TRUE(WIFEXITED(status));
            const std::string errors = testkit::read_file(run / "errors.txt");
            if (WEXITSTATUS(status) == 0) {
                EXPECT_EQ(errors, "");
                continue;
            }
            caught = true;
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_EQ(errors, "lumpkit: out/Index.txt: appeared during the run; not replaced "
                              "(--force overwrites)\n");
            EXPECT_EQ(testkit::read_file(run / "out/Index.txt"), "mine");
            EXPECT_EQ(testkit::list_files(run / "out").size(), ENTRIES + 1);
        }
        EXPECT_TRUE(caught);
    }
}

} // namespace

#endif
