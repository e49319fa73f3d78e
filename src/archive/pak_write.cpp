// The PAK writer: a plan judged by the PAK check's own path rules, then one
// pass of header, data and directory.
#include "archive/pak_write.h"

#include "archive/archive.h"
#include "archive/pak.h"
#include "support/byteorder.h"
#include "support/file.h"
#include "support/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The output failed: errno as the failed write left it.
PakWriteProblem write_failure(uint32_t index)
{
    PakWriteProblem problem;
    problem.cause = PakWriteCause::cannot_write;
    problem.index = index;
    problem.error = errno;
    return problem;
}

PakWriteProblem read_failure(uint32_t index)
{
    PakWriteProblem problem;
    problem.cause = PakWriteCause::cannot_read;
    problem.index = index;
    return problem;
}

// A sum of sizes that stops far past 4 GiB instead of wrapping, so that a
// plan of impossible sizes is still refused as too large.
uint64_t plus(uint64_t sum, uint64_t size)
{
    constexpr uint64_t MOST = uint64_t{1} << 62;
    return size >= MOST - sum ? MOST : sum + size;
}

} // namespace

void PakWriter::add(std::string path, uint64_t size)
{
    entries_.push_back({std::move(path), size, From::opener, nullptr, 0, nullptr, nullptr});
    data_ = plus(data_, size);
}

void PakWriter::add_copy(std::string path, uint64_t size, std::FILE *stream, uint64_t position,
                         const uint8_t *field)
{
    // A field kept must read back as the path: the path's bytes, then a zero.
    if (field && (path.size() >= PAK_PATH_FIELD || field[path.size()] != 0 ||
                  std::memcmp(field, path.data(), path.size()) != 0))
        field = nullptr;
    entries_.push_back({std::move(path), size, From::stream, stream, position, nullptr, field});
    data_ = plus(data_, size);
}

void PakWriter::add_bytes(std::string path, const uint8_t *bytes, uint64_t size)
{
    entries_.push_back({std::move(path), size, From::bytes, nullptr, 0, bytes, nullptr});
    data_ = plus(data_, size);
}

uint64_t PakWriter::size() const
{
    return plus(data_, PAK_HEADER_SIZE + uint64_t{entries_.size()} * PAK_ENTRY_SIZE);
}

std::vector<PakWriteProblem> PakWriter::refusals() const
{
    std::vector<PakWriteProblem> out;
    PakPathCheck                 paths;
    std::vector<ArchiveFinding>  findings;
    for (uint32_t i = 0; i < count(); ++i) {
        const std::string &path = entries_[i].path;
        if (path.size() >= PAK_PATH_FIELD) {
            PakWriteProblem problem;
            problem.cause = PakWriteCause::path_too_long;
            problem.index = i;
            problem.figure = path.size();
            out.push_back(problem);
        }
        // Each entry is written, so each is extracted: the check's plans take
        // every path.
        PakPathCheck::judge(i, path, &findings);
        paths.add(i, path, true);
    }
    // The findings about a path alone carry no other entry; those between
    // paths do, one for each.
    std::vector<uint32_t> others(findings.size(), PAK_NO_ENTRY);
    paths.compare(&findings, &others);
    std::vector<size_t> order(findings.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return findings[a].index < findings[b].index; });
    for (size_t k : order) {
        if (findings[k].severity != Severity::error)
            continue;
        PakWriteProblem problem;
        problem.cause = PakWriteCause::path_refused;
        problem.index = findings[k].index;
        problem.other = others[k];
        problem.what = findings[k].what;
        out.push_back(problem);
    }
    if (out.empty() && size() > UINT32_MAX) {
        PakWriteProblem problem;
        problem.cause = PakWriteCause::too_large;
        problem.figure = size();
        out.push_back(problem);
    }
    return out;
}

PakWriteProblem PakWriter::write(std::FILE *output, const PakEntryOpener &open) const
{
    const std::vector<PakWriteProblem> refused = refusals();
    if (!refused.empty())
        return refused.front();

    uint8_t header[PAK_HEADER_SIZE];
    std::memcpy(header, "PACK", 4);
    le32_put(header + 4, static_cast<uint32_t>(PAK_HEADER_SIZE + data_));
    le32_put(header + 8, static_cast<uint32_t>(entries_.size() * PAK_ENTRY_SIZE));
    errno = 0; // what a failed write sets is the cause, and only that
    if (file_write(output, header, sizeof header) != 1)
        return write_failure(PAK_NO_ENTRY);

    std::vector<uint8_t> piece(ARCHIVE_PIECE);
    for (uint32_t i = 0; i < count(); ++i) {
        const Entry &entry = entries_[i];
        if (entry.from == From::bytes) {
            // Pieces keep each write within file_write's 32-bit count.
            for (uint64_t done = 0; done < entry.size; done += ARCHIVE_PIECE) {
                const auto n =
                    static_cast<uint32_t>(std::min<uint64_t>(entry.size - done, ARCHIVE_PIECE));
                errno = 0;
                if (file_write(output, entry.bytes + done, n) != 1)
                    return write_failure(i);
            }
            continue;
        }
        std::FILE *source = entry.stream;
        if (entry.from == From::opener) {
            source = open ? open(i) : nullptr;
            if (!source) {
                PakWriteProblem problem;
                problem.cause = PakWriteCause::cannot_open;
                problem.index = i;
                return problem;
            }
        } else if (entry.position > INT64_MAX ||
                   platform_seek(source, static_cast<int64_t>(entry.position), SEEK_SET) != 0) {
            return read_failure(i);
        }
        for (uint64_t left = entry.size; left > 0;) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, piece.size()));
            if (file_read(source, piece.data(), n) != 1)
                return read_failure(i);
            errno = 0;
            if (file_write(output, piece.data(), n) != 1)
                return write_failure(i);
            left -= n;
        }
    }

    uint64_t offset = PAK_HEADER_SIZE;
    for (const Entry &entry : entries_) {
        uint8_t record[PAK_ENTRY_SIZE] = {};
        if (entry.field)
            std::memcpy(record, entry.field, PAK_PATH_FIELD);
        else
            std::memcpy(record, entry.path.data(), entry.path.size());
        le32_put(record + PAK_PATH_FIELD, static_cast<uint32_t>(offset));
        le32_put(record + PAK_PATH_FIELD + 4, static_cast<uint32_t>(entry.size));
        errno = 0;
        if (file_write(output, record, sizeof record) != 1)
            return write_failure(PAK_NO_ENTRY);
        offset += entry.size;
    }
    return PakWriteProblem();
}
