// One driver object's set of log files: the file being written and the older ones, rotated by
// size and count so that the set never holds more than `files` files of at most `fileSize`
// bytes each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace fieldlog {

// What the file set does with files, so that tests can play a disk of their own (full, slow,
// missing). Paths are UTF-8.
class IFileSystem {
  public:
    virtual bool MakeFolders(const std::string& folder) = 0;
    // Opens the file for appending (creating it); one file is open at a time.
    virtual bool OpenAppend(const std::string& path) = 0;
    // The open file's size.
    virtual uint64_t Size() = 0;
    // False when not all of it was written.
    virtual bool Write(std::string_view bytes) = 0;
    virtual void Close() = 0;
    // Replaces `to`.
    virtual bool Rename(const std::string& from, const std::string& to) = 0;
    // True when the file is gone afterwards, also when it never was there.
    virtual bool Remove(const std::string& path) = 0;

    virtual ~IFileSystem() = default;
};

// The machine's own file system, for one writer.
std::unique_ptr<IFileSystem> NewSystemFileSystem();  // throws std::bad_alloc

// The driver objects of one module that log the same port and station each take an instance
// number of their own, so that no two write the same files: the smallest one not in use, 1
// first. 0 when none could be taken (no memory).
unsigned ClaimInstance(int32_t port, unsigned station) noexcept;
void ReleaseInstance(int32_t port, unsigned station, unsigned instance) noexcept;

// An instance number held for as long as the object lives.
class CInstanceClaim {
  public:
    CInstanceClaim(int32_t port, unsigned station);  // throws std::bad_alloc
    ~CInstanceClaim() { ReleaseInstance(m_nPort, m_nStation, m_nInstance); }
    CInstanceClaim(const CInstanceClaim&) = delete;
    CInstanceClaim& operator=(const CInstanceClaim&) = delete;
    unsigned Instance() const noexcept { return m_nInstance; }

  private:
    int32_t m_nPort;
    unsigned m_nStation;
    unsigned m_nInstance;
};

struct FileSetConfig {
    std::string strFolder;
    int32_t nPort = 1;
    unsigned nStation = 1;
    unsigned nInstance = 1;            // see ClaimInstance
    uint64_t nFileSize = 1024 * 1024;  // bytes
    unsigned nFiles = 5;
};

enum class WriteResult : uint8_t {
    kWritten,
    kNotWritable,  // the folder or the file could not be opened
    kWriteFailed,  // the file took only part of it (a full disk)
    kNoRotation,   // the full file could not be renamed or removed
};

class CFileSet {
  public:
    CFileSet(IFileSystem& files, FileSetConfig config);
    ~CFileSet() { Close(); }
    CFileSet(const CFileSet&) = delete;
    CFileSet& operator=(const CFileSet&) = delete;

    struct Outcome {
        size_t nLost = 0;  // lines not written, from the first failure on
        WriteResult result = WriteResult::kWritten;
    };
    // Writes whole lines, as many at once as fit the file being written, rotating whenever the
    // next line would not fit; opens the file when it is not open.
    Outcome Write(std::span<const std::string> lines);
    void Close();

    const FileSetConfig& Config() const noexcept { return m_config; }
    std::string PathOf(unsigned index) const;

  private:
    bool Open();
    bool Rotate();
    // Files of a larger count set earlier, so that the set is bounded by the count in force.
    void RemoveBeyondCount();

    IFileSystem& m_files;
    FileSetConfig m_config;
    bool m_bOpen = false;
    bool m_bTidied = false;
    std::string m_chunk;
};

}  // namespace fieldlog
