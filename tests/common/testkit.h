// Helpers shared by the test programs: temporary folders, files as byte
// strings, archives assembled byte by byte, and child processes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testkit {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &)            = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string        operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string read_file(const std::string &path);
void        write_file(const std::string &path, const std::string &bytes);
bool        exists(const std::string &path);
bool        is_dir(const std::string &path);
// Every regular file under root, as paths relative to it, sorted.
std::vector<std::string> list_files(const std::string &root);

// Little-endian bytes for building fixtures.
std::string le32(uint32_t value);
std::string le16(uint16_t value);

struct Lump {
    std::string name; // up to 16 bytes; exactly 16 leaves no terminator
    char        type;
    std::string data;
};

// A WAD2 archive with the lumps' data back to back after the 12-byte header
// and the directory at the end, built without the library's writer.
std::string build_wad(const std::vector<Lump> &lumps);
// One 32-byte directory entry.
std::string wad_entry(uint32_t offset, uint32_t disk_size, uint32_t size, char type,
                      const std::string &name, uint8_t compression = 0);

struct Outcome {
    int         status = -1; // exit status, or -1 when ended by a signal
    int         signal = 0;
    std::string out;
    std::string err;
};

// Runs body in a forked child whose standard output and error go to files;
// the child exits 0 when body returns. For fatal paths.
Outcome run_in_child(const std::function<void()> &body);

struct RunOptions {
    std::string cwd;             // empty: the current folder
    long long   file_size_limit; // RLIMIT_FSIZE in bytes, or -1 for none
    bool        close_stdout;
    RunOptions() : file_size_limit(-1), close_stdout(false) {}
};

// Runs a program with arguments (not through a shell) and captures its output.
Outcome run_program(const std::string &program, const std::vector<std::string> &args,
                    const RunOptions &options = RunOptions());

// The built tool, and the folder of real archives (may not exist).
std::string lumpex_binary();
std::string corpus_dir();

} // namespace testkit
