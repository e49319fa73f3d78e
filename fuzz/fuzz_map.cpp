// The .map scanner over arbitrary bytes: the same names, problem and line
// whatever pieces the bytes come in, and the names a WAD takes for them.
//
// Input: the map. Its first byte also says the size of the pieces.
#include "fuzz_common.h"

#include "archive/map_scan.h"
#include "support/ascii.h"

#include <set>
#include <string>
#include <vector>

namespace {

MapProblem scan(const uint8_t *data, size_t size, size_t piece, MapNames *names, uint64_t *line)
{
    MapScanner scanner;
    for (size_t at = 0; at < size; at += piece)
        scanner.feed(reinterpret_cast<const char *>(data) + at, std::min(piece, size - at));
    return scanner.finish(names, line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MapNames         whole, pieces;
    uint64_t         whole_line = 0, pieces_line = 0;
    const MapProblem problem = scan(data, size, size == 0 ? 1 : size, &whole, &whole_line);
    const size_t     piece = size == 0 ? 1 : 1 + data[0] % 17;
    FUZZ_CHECK(scan(data, size, piece, &pieces, &pieces_line) == problem, "same problem");
    FUZZ_CHECK(pieces_line == whole_line, "same line");
    FUZZ_CHECK(pieces.textures == whole.textures && pieces.wads == whole.wads &&
                   pieces.faces == whole.faces && pieces.has_wad_key == whole.has_wad_key,
               "same names");
    FUZZ_CHECK(std::string(map_problem_text(problem)).size() > 0, "problem text");

    std::set<std::string> keys;
    for (const std::string &name : whole.textures)
        FUZZ_CHECK(keys.insert(ascii_folded(name)).second, "each texture once");
    std::vector<std::string>       missing;
    const std::vector<std::string> names = map_collect_names(
        whole.textures, [](const std::string &name) { return name.size() % 2 == 0; }, &missing);
    std::set<std::string> taken;
    for (const std::string &name : names) {
        FUZZ_CHECK(name.size() % 2 == 0, "only names available");
        FUZZ_CHECK(taken.insert(ascii_folded(name)).second, "each name once");
    }
    for (const std::string &name : missing)
        FUZZ_CHECK(name.size() % 2 == 1 && keys.count(ascii_folded(name)),
                   "missing names were used");
    for (const std::string &part : whole.wads) {
        for (const std::string &candidate : map_wad_candidates(part, "maps"))
            FUZZ_CHECK(!candidate.empty() && candidate.find('\\') == std::string::npos,
                       "a candidate path");
    }
    return 0;
}
