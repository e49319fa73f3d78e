#include "common/testkit.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testkit {

namespace {

void remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700); // a test may have made it read-only
        if (DIR *dir = opendir(path.c_str())) {
            while (dirent *e = readdir(dir)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    remove_tree(path + "/" + e->d_name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void walk(const std::string &root, const std::string &rel, std::vector<std::string> &out)
{
    DIR *dir = opendir((root + (rel.empty() ? "" : "/" + rel)).c_str());
    if (!dir)
        return;
    while (dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const std::string child = rel.empty() ? e->d_name : rel + "/" + e->d_name;
        if (is_dir(root + "/" + child))
            walk(root, child, out);
        else
            out.push_back(child);
    }
    closedir(dir);
}

std::string slurp_fd(int fd)
{
    std::string text;
    char        buffer[65536];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

int temp_fd()
{
    char name[] = "/tmp/lumpex-out-XXXXXX";
    int  fd     = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    unlink(name);
    return fd;
}

Outcome wait_child(pid_t pid, int out_fd, int err_fd)
{
    Outcome result;
    int     raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(raw))
        result.status = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        result.signal = WTERMSIG(raw);
    result.out = slurp_fd(out_fd);
    result.err = slurp_fd(err_fd);
    close(out_fd);
    close(err_fd);
    return result;
}

} // namespace

TempDir::TempDir()
{
    char name[] = "/tmp/lumpex-test-XXXXXX";
    if (!mkdtemp(name))
        throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

TempDir::~TempDir()
{
    remove_tree(path_);
}

std::string read_file(const std::string &path)
{
    std::string bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char   buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

void write_file(const std::string &path, const std::string &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> list_files(const std::string &root)
{
    std::vector<std::string> files;
    walk(root, "", files);
    std::sort(files.begin(), files.end());
    return files;
}

std::string le32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

std::string le16(uint16_t value)
{
    return le32(value).substr(0, 2);
}

std::string wad_entry(uint32_t offset, uint32_t disk_size, uint32_t size, char type,
                      const std::string &name, uint8_t compression)
{
    std::string entry = le32(offset) + le32(disk_size) + le32(size);
    entry += type;
    entry += static_cast<char>(compression);
    entry += std::string(2, '\0');
    std::string field = name.substr(0, 16);
    field.resize(16, '\0');
    return entry + field;
}

std::string build_wad(const std::vector<Lump> &lumps)
{
    std::string data, directory;
    uint32_t    offset = 12;
    for (const Lump &lump : lumps) {
        directory += wad_entry(offset, static_cast<uint32_t>(lump.data.size()),
                               static_cast<uint32_t>(lump.data.size()), lump.type, lump.name);
        data += lump.data;
        offset += static_cast<uint32_t>(lump.data.size());
    }
    return "WAD2" + le32(static_cast<uint32_t>(lumps.size())) + le32(offset) + data + directory;
}

Outcome run_in_child(const std::function<void()> &body)
{
    std::fflush(nullptr);
    const int out_fd = temp_fd();
    const int err_fd = temp_fd();
    pid_t     pid    = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    return wait_child(pid, out_fd, err_fd);
}

Outcome run_program(const std::string &program, const std::vector<std::string> &args,
                    const RunOptions &options)
{
    std::fflush(nullptr);
    const int out_fd = temp_fd();
    const int err_fd = temp_fd();
    pid_t     pid    = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(127);
        if (options.close_stdout)
            close(1);
        else
            dup2(out_fd, 1);
        dup2(err_fd, 2);
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0)
            dup2(null_fd, 0);
        if (options.file_size_limit >= 0) {
            // A full disk, as the tool sees it: writes past the limit fail
            // with EFBIG instead of killing the process.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return wait_child(pid, out_fd, err_fd);
}

std::string lumpex_binary()
{
#ifdef LUMPEX_BINARY
    return LUMPEX_BINARY;
#else
    return "lumpex";
#endif
}

std::string corpus_dir()
{
    if (const char *dir = std::getenv("LUMPEX_CORPUS"))
        return dir;
    return LUMPEX_CORPUS_DIR;
}

} // namespace testkit
