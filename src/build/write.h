// Building archives, the writing: the planned entries of a WAD2 or WAD3 put
// at the archive's end one by one through the WAD writer (wad2.h), the
// textures taken from open archives as they lie there, and a PAK of a
// folder's files through the PAK writer (archive/pak_write.h). The caller
// hands over the stream and makes it a never-partial output. Prints nothing:
// a failure is a BuildProblem (or the PAK writer's PakWriteProblem).
#pragma once

#include "archive/archive.h"
#include "archive/map_use.h"
#include "archive/pak_write.h"
#include "build/convert.h"
#include "build/plan.h"
#include "wad2/wad2.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A raw entry: the file's bytes as they are, moved in pieces, after the
// entry is added to writer (null: no directory, the bytes alone, as
// build_convert_file gives them). A WAD3's .mip or .pic given outside an
// Index.txt must carry its palette; an Index.txt's raw lines are put back as
// the archive held them, sound or not. *size, when given, is the count of
// bytes. False with *problem set.
bool build_write_raw(std::FILE *archive, Wad2Writer *writer, const std::string &folder,
                     const BuildEntry &entry, unsigned magic, BuildProblem *problem,
                     uint32_t *size = nullptr);

// A converted entry (build_prepare) added to writer and its bytes written.
bool build_write_prepared(std::FILE *archive, Wad2Writer *writer, const std::string &folder,
                          const BuildEntry &entry, const BuildPrepared &prepared,
                          BuildProblem *problem);

// An entry of an open archive copied into a WAD as it lies there: its name,
// type and bytes.
struct BuildCopy {
    const Archive *archive = nullptr;
    uint32_t       index = 0;
};

enum class BuildCopyCause {
    none,
    cannot_begin,  // the header could not be written: error
    too_large,     // the entries reach 4 GiB or more
    cannot_write,  // error
    cannot_read,   // the entry (index among those given) could not be read
    cannot_finish, // the directory could not be written: error
};

struct BuildCopyProblem {
    BuildCopyCause cause = BuildCopyCause::none;
    size_t         index = 0;
    int            error = 0;
};

// What a WAD of these entries comes to, near enough to size its output in
// advance: header, data and directory (the creator text left out).
uint64_t build_copies_size(const std::vector<BuildCopy> &copies);

// A WAD of magic made of entries of open archives, in order. 1 with *length
// the archive's bytes; 0 with *problem set.
int build_write_copies(std::FILE *output, unsigned magic, const std::vector<BuildCopy> &copies,
                       uint32_t *length, BuildCopyProblem *problem);

// A PAK of the files a plan found below folder (build_plan_pak), each under
// its stored path (pak_stored_path), in their order. The writer is filled
// with the plan for its refusals (PakWriter::refusals) before anything is
// written.
void build_pak_plan(const std::vector<BuildFile> &files, PakWriter *writer);

// Writes the PAK, each file opened at its turn without following a link and
// closed at the next: the writer's problem, and when a file could not be
// opened, *inside says why.
PakWriteProblem build_write_pak(const std::string &folder, const std::vector<BuildFile> &files,
                                const PakWriter &writer, std::FILE *output, InsideProblem *inside);

// A WAD of the textures a map uses, taken from open archives as collect
// plans it: a WAD holds one kind of texture (magic: WAD2's 'D' or WAD3's
// 'C'), so an archive of the other kind is passed over; of each name the
// first archive's texture is taken (names compared with ASCII letters
// folded, as every reader of a WAD takes them), a compressed entry or one
// outside its archive being no texture; the names taken are map_collect_names
// of those used, animation frames included.
struct BuildTexturePlan {
    std::vector<BuildCopy>   copies;      // in the order of the names taken
    std::vector<size_t>      from;        // the source of each copy
    std::vector<bool>        passed_over; // per source: of the other kind
    std::vector<size_t>      taken;       // per source: the textures taken from it
    std::vector<std::string> missing;     // the names used that no source holds
};

void build_plan_textures(const std::vector<const Archive *> &sources, unsigned magic,
                         const std::vector<std::string> &used, BuildTexturePlan *plan);

// The kind of WAD a map's textures are collected into: a compiled map's own
// (Half-Life's carry palettes), else that of the first source, else WAD2.
unsigned build_collect_magic(const MapUse &map, const std::vector<const Archive *> &sources);
