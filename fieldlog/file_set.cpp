/*
 * Appends log lines to a numbered set of files and shifts the set along when the current file is
 * full. CFileSet::Write opens the file on demand, gathers as many lines as fit, writes them in one
 * go and calls Rotate when the next line does not fit. File work goes through IFileSystem.
 * Separately, a list of claims shared by the whole module and guarded by a spin lock gives objects
 * with the same port and station different instance numbers, which go into the file names.
 */
#include "fieldlog/file_set.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "fieldlog/line.h"
#include "fieldlog/settings.h"
#include "platform/files.h"

namespace fieldlog {
namespace {

class CSystemFileSystem final : public IFileSystem {
  public:
    bool MakeFolders(const std::string& folder) override { return platform::MakeFolders(folder); }
    bool OpenAppend(const std::string& path) override { return m_file.Open(path); }
    uint64_t Size() override { return m_file.Size(); }
    bool Write(std::string_view bytes) override { return m_file.Write(bytes.data(), bytes.size()); }
    void Close() override { m_file.Close(); }
    bool Rename(const std::string& from, const std::string& to) override {
        return platform::RenameFile(from, to);
    }
    bool Remove(const std::string& path) override { return platform::RemoveFile(path); }

  private:
    platform::CAppendFile m_file;
};

struct Claim {
    int32_t nPort;
    unsigned nStation;
    unsigned nInstance;
};

// Taken and given back by Open and Close of driver objects on any thread, seldom and briefly:
// a spin lock will do, and needs no thread library.
std::atomic_flag g_claimsLock = ATOMIC_FLAG_INIT;
std::vector<Claim>& Claims() {
    static std::vector<Claim> claims;
    return claims;
}

class CClaimsLock {
  public:
    CClaimsLock() noexcept {
        while (g_claimsLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~CClaimsLock() { g_claimsLock.clear(std::memory_order_release); }
};

}  // namespace

// The lock covers both the search and the insertion, or two threads could take the same number.
// With 1 and 3 in use for this port and station, the result is 2.
unsigned ClaimInstance(int32_t port, unsigned station) noexcept {
    const CClaimsLock lock;
    std::vector<Claim>& claims = Claims();
    for (unsigned instance = 1;; ++instance) {
        const bool taken = std::any_of(claims.begin(), claims.end(), [&](const Claim& claim) {
            return claim.nPort == port && claim.nStation == station && claim.nInstance == instance;
        });
        if (taken) continue;
        // Growing the list can throw, and the function is noexcept, so the failure becomes 0.
        try {
            claims.push_back({port, station, instance});
        } catch (...) {
            return 0;
        }
        return instance;
    }
}

void ReleaseInstance(int32_t port, unsigned station, unsigned instance) noexcept {
    const CClaimsLock lock;
    std::vector<Claim>& claims = Claims();
    std::erase_if(claims, [&](const Claim& claim) {
        return claim.nPort == port && claim.nStation == station && claim.nInstance == instance;
    });
}

CInstanceClaim::CInstanceClaim(int32_t port, unsigned station)
    : m_nPort(port), m_nStation(station), m_nInstance(ClaimInstance(port, station)) {
    // A throwing constructor means the destructor does not run, so no release follows for a number
    // that was not claimed.
    if (m_nInstance == 0) throw std::bad_alloc();
}

std::unique_ptr<IFileSystem> NewSystemFileSystem() {
    return std::make_unique<CSystemFileSystem>();
}

// The file system is held by reference and must outlive this object, whose destructor still closes
// the file through it.
CFileSet::CFileSet(IFileSystem& files, FileSetConfig config)
    : m_files(files), m_config(std::move(config)) {}

std::string CFileSet::PathOf(unsigned index) const {
    return JoinPath(m_config.strFolder,
                    LogFileName(m_config.nPort, m_config.nStation, m_config.nInstance, index));
}

// Each round writes a chunk, drops one oversized line, rotates or stops. With a limit of 1000, a
// file of 900 and lines of 60 bytes, the first line goes in (960), the second would make 1020, so
// the next round rotates and the one after opens a new file.
CFileSet::Outcome CFileSet::Write(std::span<const std::string> lines) {
    Outcome outcome;
    for (size_t next = 0; next < lines.size();) {
        if (!m_bOpen && !Open()) {
            outcome = {lines.size() - next, WriteResult::kNotWritable};
            break;
        }
        const uint64_t size = m_files.Size();
        // A file may already be over the limit, for instance after the limit was lowered; the test
        // keeps the subtraction from wrapping.
        const uint64_t room = size < m_config.nFileSize ? m_config.nFileSize - size : 0;
        m_chunk.clear();
        size_t end = next;
        while (end < lines.size() && m_chunk.size() + lines[end].size() <= room) {
            m_chunk += lines[end++];
        }
        if (end == next) {
            if (size == 0) {
                ++outcome.nLost;  // a line longer than a whole file: never the case for MakeLine's
                ++next;
            } else if (!Rotate()) {
                outcome = {outcome.nLost + lines.size() - next, WriteResult::kNoRotation};
                break;
            }
            continue;
        }
        if (!m_files.Write(m_chunk)) {
            // Part of it may be in the file; the next write measures the file afresh.
            Close();
            outcome = {outcome.nLost + lines.size() - next, WriteResult::kWriteFailed};
            break;
        }
        next = end;
    }
    return outcome;
}

void CFileSet::Close() {
    if (!m_bOpen) return;
    m_files.Close();
    m_bOpen = false;
}

bool CFileSet::Open() {
    if (!m_files.MakeFolders(m_config.strFolder)) return false;
    // Done once per object, on the first open with a usable folder. Failed removals are ignored
    // and do not stop the logging.
    if (!m_bTidied) {
        RemoveBeyondCount();
        m_bTidied = true;
    }
    m_bOpen = m_files.OpenAppend(PathOf(0));
    return m_bOpen;
}

// The file must be closed before it is renamed; Write opens a new one in its next round. There
// must be at least one file in the count, or nFiles - 1 wraps.
bool CFileSet::Rotate() {
    Close();
    // The oldest file makes room first, so that the set never holds one file too many.
    if (!m_files.Remove(PathOf(m_config.nFiles - 1))) return false;
    // Goes from old to new so that no file is overwritten before it has moved: with three files, 1
    // becomes 2, then 0 becomes 1. A failed rename of an older file is passed over, since a young
    // set has gaps. If the current file cannot be renamed it is deleted instead, because logging
    // can go on only once it is out of the way.
    for (unsigned index = m_config.nFiles - 1; index > 0; --index) {
        if (!m_files.Rename(PathOf(index - 1), PathOf(index)) && index - 1 == 0) {
            return m_files.Remove(PathOf(0));
        }
    }
    return true;
}

void CFileSet::RemoveBeyondCount() {
    for (unsigned index = m_config.nFiles; index < MAX_FILES; ++index)
        m_files.Remove(PathOf(index));
}

}  // namespace fieldlog
