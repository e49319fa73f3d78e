// The edit commands where an archive is unusual: one whose file a user has
// given permissions of their own, one with compressed or damaged entries,
// and PAK paths typed loosely. Each case is a fixture built here that shows
// the fault it guards against.
#include "lumpkit/lumpkit_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#    include <sys/stat.h>
#    include <unistd.h>
#endif

namespace {

using kit::run;
using testkit::build_miptex;
using testkit::build_pak;
using testkit::build_wad;
using testkit::Lump;
using testkit::PakFile;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;
using toolkit::expect_run;

std::string texture(const std::string &name, uint8_t seed)
{
    return build_miptex(name, 16, 16, seed, false);
}

#ifndef _WIN32
unsigned mode_of(const std::string &path)
{
    struct stat seen {};
    return stat(path.c_str(), &seen) == 0 ? static_cast<unsigned>(seen.st_mode & 07777) : 0u;
}

TEST(LumpkitEditRepair, InPlaceTheArchiveKeepsItsPermissions)
{
    // Modes a umask of 022 would change: a private file, one a group writes.
    struct Case {
        const char              *what;
        std::vector<std::string> args;
        const char              *file;
        unsigned                 mode;
    };
    const std::vector<Case> cases = {
        {"add", {"add", "a.wad", "n.mip"}, "a.wad", 0600},
        {"remove", {"remove", "a.wad", "sky1"}, "a.wad", 0664},
        {"rename", {"rename", "a.wad", "sky1", "sky2"}, "a.wad", 0640},
        {"add to a PAK", {"add", "p.pak", "n.mip"}, "p.pak", 0660},
        {"replace", {"replace", "--force", "-q", "m.bsp", "a.wad"}, "m.bsp", 0604},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "a.wad", build_wad({{"a", 'D', texture("a", 4)},
                                             {"sky1", 'D', texture("sky1", 2)}}));
        write_file(dir / "p.pak", build_pak({{"gfx/x.lmp", "x"}}));
        write_file(dir / "m.bsp", testkit::build_bsp(kit::le32(29), {texture("a", 1)}));
        write_file(dir / "n.mip", texture("n", 3));
        const std::string file = dir / c.file;
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        const std::string before = read_file(file);
        const kit::ToolRun edited = run(dir, c.args);
        EXPECT_EQ(edited.outcome.status, 0) << edited.outcome.err;
        EXPECT_NE(read_file(file), before);
        EXPECT_EQ(mode_of(file), c.mode);
    }
    // Its group too, where the user may give it (here: a superuser, who may
    // give any).
    if (geteuid() != 0)
        return;
    TempDir dir;
    write_file(dir / "a.wad", build_wad({{"a", 'D', texture("a", 4)}, {"b", 'D', "bb"}}));
    ASSERT_EQ(chown((dir / "a.wad").c_str(), static_cast<uid_t>(-1), 4242), 0);
    expect_run(run(dir, {"remove", "-q", "a.wad", "b"}), 0, "", "");
    struct stat seen {};
    ASSERT_EQ(stat((dir / "a.wad").c_str(), &seen), 0);
    EXPECT_EQ(seen.st_gid, 4242u);
}
#endif

} // namespace
