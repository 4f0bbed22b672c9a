// The field log's writer: a bounded queue of lines that the driver's thread fills and a thread of
// the log's own that writes them to the file set. The driver's thread never waits for the disk:
// it holds the queue's lock only to add one line, the writer only to take the whole queue. A full
// queue drops lines and counts them; lines that could not be written are counted too, and the
// first line written after a loss says how many were lost and why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fieldlog/file_set.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace fieldlog {

inline constexpr size_t DEFAULT_QUEUE_BYTES = 256 * 1024;
// After a failure the folder is tried again at most this often, so that a missing drive costs
// the writer little.
inline constexpr uint32_t RETRY_PAUSE_MS = 1000;
// Close waits this long for the queued lines to be written; what is left then is dropped.
inline constexpr uint32_t STOP_GRACE_MS = 3000;

struct WriterStats {
    uint64_t nWritten = 0;  // lines in files
    uint64_t nDropped = 0;  // lines the full queue did not take
    uint64_t nLost = 0;     // lines that could not be written
};

class CLogWriter {
  public:
    // `files` and `clock` must outlive the writer; `files` is used only on the writer's thread.
    CLogWriter(IFileSystem& files, FileSetConfig config, platform::IClock& clock,
               size_t queueBytes = DEFAULT_QUEUE_BYTES);  // throws std::bad_alloc
    ~CLogWriter() { Stop(); }
    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

    // Starts the writer's thread; false when it could not be started.
    bool Start() noexcept;
    // Queues one line (see MakeLine), or drops it when the queue is full.
    void Post(std::string&& line) noexcept;
    // Writes what is queued (for at most STOP_GRACE_MS), then ends the writer's thread.
    void Stop() noexcept;

    WriterStats Stats() noexcept;

  private:
    static void Run(void* self) noexcept;
    void RunLoop() noexcept;
    // Writes one batch, after the notice of what was lost before it when something was.
    void WriteBatch(std::vector<std::string>& batch, uint64_t dropped);
    void CountLost(size_t lines, WriteResult why) noexcept;
    std::string LostNotice();

    CFileSet m_files;
    platform::IClock& m_clock;
    const size_t m_nQueueBytes;

    platform::CMonitor m_monitor;
    // Guarded by m_monitor.
    std::vector<std::string> m_queue;
    size_t m_nQueuedBytes = 0;
    uint64_t m_nDropped = 0;
    bool m_bStop = false;
    uint32_t m_nStopTick = 0;
    WriterStats m_stats;

    // The writer's thread alone.
    uint64_t m_nUnreportedDropped = 0;
    uint64_t m_nUnreportedLost = 0;
    WriteResult m_lostWhy = WriteResult::kWritten;
    bool m_bFailing = false;
    uint32_t m_nFailedTick = 0;

    platform::CThread m_thread;
};

// Stops every writer still running, as Stop does, and gives back the list of them: the module's
// last call into the log. For a module that a host unloads without closing its driver objects,
// where the writers' code would otherwise vanish under their threads (Linux: the module's
// destructor). Never where a join would deadlock (DllMain); on Windows the writer's thread holds
// the DLL instead (platform/thread_win32.cpp).
void StopEveryWriter() noexcept;

}  // namespace fieldlog
