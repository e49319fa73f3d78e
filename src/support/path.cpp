#include "support/path.h"

#include "support/ascii.h"
#include "support/mem.h"
#include "support/msg.h"
#include "support/owned.h"
#include "support/platform.h"

#include <cstdint>
#include <cstring>

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

char *replace_separator(char *path, char from, char to)
{
    if (!path)
        msg_fatal("BUG: cannot convert a NULL pathname");
    for (char *p = path; *p != '\0'; ++p) {
        if (*p == from)
            *p = to;
    }
    return path;
}

} // namespace

void path_make_dirs(const char *path)
{
    MemPtr<char> copy(mem_strdup(path));
    char        *text = copy.get();
    for (char *p = text; *p != '\0'; ++p) {
        if (!is_separator(*p))
            continue;
        *p = '\0';
        // A leading separator gives the empty prefix: the root exists. An
        // existing directory, or one that cannot be made, is passed over;
        // the caller finds out when it opens the file.
        if (p != text)
            platform_make_dir(text);
        *p = '/';
    }
}

char *path_to_dos(char *path)
{
    return replace_separator(path, '/', '\\');
}

char *path_to_unix(char *path)
{
    return replace_separator(path, '\\', '/');
}

const char *path_base_name(const char *path)
{
    if (!path)
        return nullptr;
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p) {
        if (is_separator(*p))
            base = p + 1;
    }
    return base;
}

const char *path_extension(const char *name)
{
    if (!name)
        return nullptr;
    const char *candidate = nullptr;
    for (const char *p = name; *p != '\0'; ++p) {
        if (*p == '.') {
            candidate = p + 1;
        } else if (is_separator(*p) || (candidate && p - candidate >= 3)) {
            // Both separators end the candidate: a dot in a directory name
            // ("./pak", "x.d/f") is no extension of the file. So does the
            // fourth character after the dot: too long for an extension.
            candidate = nullptr;
        }
    }
    return candidate;
}

char *path_change_extension(const char *name, const char *old_extension, const char *new_extension)
{
    if (!name || !new_extension)
        return nullptr;
    const char *extension = path_extension(name);
    if (old_extension && (!extension || !ascii_equal_nocase(extension, old_extension)))
        return nullptr;
    // With an extension, keep the name up to and including its dot; without
    // one, keep it whole and add the dot.
    const size_t stem = extension ? static_cast<size_t>(extension - name) : std::strlen(name);
    const size_t dot = extension ? 0 : 1;
    const size_t suffix = std::strlen(new_extension);
    const size_t length = stem + dot + suffix;
    char        *result = static_cast<char *>(mem_alloc(static_cast<uint32_t>(length + 1)));
    std::memcpy(result, name, stem);
    if (dot)
        result[stem] = '.';
    std::memcpy(result + stem + dot, new_extension, suffix + 1);
    return result;
}
