// Path and name operations on arbitrary texts, each checked against a plain
// model of its result, and directory creation inside a scratch folder.
//
// Input: up to three texts separated by zero bytes: a name, a required old
// extension and a new extension. The first byte also picks the width of the
// entry name.
#include "fuzz_common.h"

#include "support/mem.h"
#include "support/path.h"

#include <string>

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The extension: after the last dot, with no separator and at most three
// characters after it.
const char *model_extension(const char *name)
{
    const char *dot = std::strrchr(name, '.');
    if (!dot)
        return nullptr;
    for (const char *p = dot + 1; *p; ++p) {
        if (is_separator(*p))
            return nullptr;
    }
    return std::strlen(dot + 1) <= 3 ? dot + 1 : nullptr;
}

bool equal_folded(const char *a, const char *b)
{
    while (*a && *b && lower(*a) == lower(*b)) {
        ++a;
        ++b;
    }
    return *a == '\0' && *b == '\0';
}

void check_names(const std::string &name, const std::string &old_ext, const std::string &new_ext,
                 bool with_old, int width)
{
    const char *text = name.c_str();

    const char *base = path_base_name(text);
    const char *model = text;
    for (const char *p = text; *p; ++p) {
        if (is_separator(*p))
            model = p + 1;
    }
    FUZZ_CHECK(base == model, "path_base_name");

    FUZZ_CHECK(path_extension(text) == model_extension(text), "path_extension");

    char *changed =
        path_change_extension(text, with_old ? old_ext.c_str() : nullptr, new_ext.c_str());
    const char *ext = model_extension(text);
    const bool  refused = with_old && (!ext || !equal_folded(ext, old_ext.c_str()));
    FUZZ_CHECK((changed == nullptr) == refused, "path_change_extension refusal");
    if (changed) {
        const std::string stem = ext ? name.substr(0, static_cast<size_t>(ext - text)) : name + ".";
        FUZZ_CHECK(stem + new_ext == changed, "path_change_extension result");
        mem_free(changed);
    }

    std::string dos = name, unix_form = name;
    FUZZ_CHECK(path_to_dos(dos.data()) == dos.data(), "path_to_dos returns its argument");
    FUZZ_CHECK(path_to_unix(unix_form.data()) == unix_form.data(),
               "path_to_unix returns its argument");
    for (size_t i = 0; i < name.size(); ++i) {
        FUZZ_CHECK(dos[i] == (name[i] == '/' ? '\\' : name[i]), "path_to_dos");
        FUZZ_CHECK(unix_form[i] == (name[i] == '\\' ? '/' : name[i]), "path_to_unix");
    }

    char       *entry = name_from_path(text, width);
    std::string expected;
    for (const char *p = model; *p && *p != '.' && expected.size() < static_cast<size_t>(width);
         ++p)
        expected += (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
    expected.resize(static_cast<size_t>(width), '\0');
    FUZZ_CHECK(std::memcmp(entry, expected.data(), expected.size()) == 0, "name_from_path");
    mem_free(entry);
}

// Only paths that stay inside the scratch folder are handed to the platform:
// relative, without "..", with components the file system can hold.
bool stays_inside(const std::string &path)
{
    if (path.empty() || is_separator(path[0]) || path.size() > 1024)
        return false;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || is_separator(path[i])) {
            const std::string part = path.substr(start, i - start);
            if (part == ".." || part.size() > 200)
                return false;
            start = i + 1;
        }
    }
    return true;
}

void check_make_dirs(const std::string &path)
{
    if (!stays_inside(path))
        return;
    const std::string root = std::string(fuzz::scratch_root()) + "/dirs";
    FUZZ_CHECK(mkdir(root.c_str(), 0755) == 0, "scratch folder");
    const std::string full = root + "/" + path;
    path_make_dirs(full.c_str());
    // Every prefix before a separator is a folder now; the last component is
    // not made.
    std::string turned = full;
    for (char &c : turned) {
        if (c == '\\')
            c = '/';
    }
    for (size_t i = root.size() + 1; i < turned.size(); ++i) {
        if (turned[i] == '/')
            FUZZ_CHECK(fuzz::is_directory(turned.substr(0, i)), "path_make_dirs made a prefix");
    }
    const size_t      last = turned.rfind('/');
    const std::string tail = turned.substr(last + 1);
    if (!tail.empty() && tail != ".")
        FUZZ_CHECK(access(turned.c_str(), F_OK) != 0, "path_make_dirs made the last component");
    fuzz::remove_tree(root);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string parts[3];
    int         part = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && part < 2)
            ++part;
        else if (data[i] != 0)
            parts[part] += static_cast<char>(data[i]);
    }
    const int width = size > 0 ? 1 + data[0] % 40 : 16;
    check_names(parts[0], parts[1], parts[2], part >= 1, width);
    check_make_dirs(parts[0]);
    return 0;
}
