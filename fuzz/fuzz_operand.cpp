// The split of an operand that may name an entry inside a PAK, against a
// plain model of the rule, over a pretend file system.
//
// Input: texts separated by zero bytes. The first is the operand; each of the
// others is a file when it begins with 'F' and a PAK when it begins with 'P',
// the rest of the text being its name.
#include "fuzz_common.h"

#include "archive/operand.h"

#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string     input(reinterpret_cast<const char *>(data), size);
    std::string           operand;
    std::set<std::string> files, paks;
    size_t                start = 0;
    for (size_t i = 0; i <= input.size(); ++i) {
        if (i < input.size() && input[i] != '\0')
            continue;
        const std::string text = input.substr(start, i - start);
        if (start == 0)
            operand = text;
        else if (!text.empty() && (text[0] == 'F' || text[0] == 'P'))
            (text[0] == 'F' ? files : paks).insert(text.substr(1));
        start = i + 1;
    }
    // A PAK is a file as well.
    const auto exists = [&](const std::string &p) { return files.count(p) + paks.count(p) != 0; };
    const auto is_pak = [&](const std::string &p) { return paks.count(p) != 0; };

    const OperandParts parts = archive_split_operand(operand, exists, is_pak);
    size_t             split = std::string::npos;
    if (!exists(operand)) {
        for (size_t i = 1; i < operand.size() && split == std::string::npos; ++i) {
            if (operand[i] == ':' && is_pak(operand.substr(0, i)))
                split = i;
        }
    }
    FUZZ_CHECK(parts.inner == (split != std::string::npos), "whether it splits");
    if (parts.inner) {
        FUZZ_CHECK(parts.archive == operand.substr(0, split) &&
                       parts.entry == operand.substr(split + 1),
                   "where it splits");
        FUZZ_CHECK(parts.archive + ":" + parts.entry == operand, "the parts make the operand");
    } else {
        FUZZ_CHECK(parts.archive == operand && parts.entry.empty(), "a file stays whole");
    }
    return 0;
}
