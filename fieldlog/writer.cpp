/*
 * Carries log lines from the driver's thread to the files through a queue in memory. Post adds a
 * line under the monitor and wakes the thread in RunLoop, which swaps the whole queue out and
 * writes it with the monitor released. Lines refused by the queue and lines the files did not take
 * are counted apart, and WriteBatch puts a notice of both before the next batch it tries. Start
 * enters the writer in a module-wide list and Stop takes it out, so that StopEveryWriter can end
 * those left.
 */
#include "fieldlog/writer.h"

#include "fieldlog/line.h"

namespace fieldlog {
namespace {

const char* Why(WriteResult result) noexcept {
    switch (result) {
        case WriteResult::kNotWritable:
            return "not writable";
        case WriteResult::kWriteFailed:
            return "a write failed (disk full?)";
        case WriteResult::kNoRotation:
            return "the full file could not be renamed or removed";
        case WriteResult::kWritten:
            break;
    }
    return "";
}

// The writers whose thread runs. Made at the first start and given back by StopEveryWriter, so
// that it is there whatever the order in which a module's statics go.
struct Running {
    platform::CMonitor monitor;
    std::vector<CLogWriter*> writers;
};

// Returns a reference so that StopEveryWriter can clear the pointer. The initializer runs once, so
// after that the list is not made again, and Enlist and Discharge do nothing.
Running*& TheRunningSlot() noexcept {
    static Running* running = [] {
        try {
            return new Running;
        } catch (...) {
            return static_cast<Running*>(nullptr);
        }
    }();
    return running;
}

Running* TheRunning() noexcept {
    return TheRunningSlot();
}

void Enlist(CLogWriter* writer) noexcept {
    Running* running = TheRunning();
    if (running == nullptr) return;
    const platform::CMonitorLock lock(running->monitor);
    try {
        running->writers.push_back(writer);
    } catch (...) {
        // Not stopped at an unload without Close: no worse than without the list.
    }
}

void Discharge(CLogWriter* writer) noexcept {
    Running* running = TheRunning();
    if (running == nullptr) return;
    const platform::CMonitorLock lock(running->monitor);
    std::erase(running->writers, writer);
}

}  // namespace

void StopEveryWriter() noexcept {
    Running* running = TheRunning();
    if (running == nullptr) return;
    for (;;) {
        CLogWriter* writer = nullptr;
        {
            // The lock covers just the removal. Stop must run outside it, since it calls
            // Discharge, which takes the same monitor, and then waits for a thread.
            const platform::CMonitorLock lock(running->monitor);
            if (!running->writers.empty()) {
                writer = running->writers.back();
                running->writers.pop_back();
            }
        }
        if (writer == nullptr) break;
        writer->Stop();
    }
    TheRunningSlot() = nullptr;
    delete running;
}

CLogWriter::CLogWriter(IFileSystem& files, FileSetConfig config, platform::IClock& clock,
                       size_t queueBytes)
    : m_files(files, std::move(config)), m_clock(clock), m_nQueueBytes(queueBytes) {}

bool CLogWriter::Start() noexcept {
    if (!m_thread.Start(&CLogWriter::Run, this)) return false;
    Enlist(this);
    return true;
}

void CLogWriter::Post(std::string&& line) noexcept {
    bool wake = false;
    {
        const platform::CMonitorLock lock(m_monitor);
        // A line that fills the limit exactly is still taken. After Stop has set m_bStop, each
        // line counts as dropped.
        if (m_bStop || m_nQueuedBytes + line.size() > m_nQueueBytes) {
            ++m_nDropped;
            return;
        }
        try {
            m_queue.push_back(std::move(line));
        } catch (...) {
            ++m_nDropped;
            return;
        }
        wake = m_nQueuedBytes == 0;
        // The size is read from the queue because line has been moved from.
        m_nQueuedBytes += m_queue.back().size();
    }
    // The writer sleeps only on an empty queue.
    if (wake) m_monitor.Notify();
}

void CLogWriter::Stop() noexcept {
    if (!m_thread.IsRunning()) return;
    Discharge(this);
    {
        const platform::CMonitorLock lock(m_monitor);
        m_bStop = true;
        // Set under the same lock as m_bStop, so the writer never sees the stop without the tick
        // its grace is measured from.
        m_nStopTick = m_clock.TickCount();
    }
    m_monitor.Notify();
    m_thread.Join();
    // Until the join returns, the file set belongs to the writer's thread.
    m_files.Close();
}

WriterStats CLogWriter::Stats() noexcept {
    const platform::CMonitorLock lock(m_monitor);
    WriterStats stats = m_stats;
    // Adds the drops that RunLoop has not yet moved into m_stats. It moves them under this same
    // lock, so none is counted twice.
    stats.nDropped += m_nDropped;
    return stats;
}

void CLogWriter::Run(void* self) noexcept {
    static_cast<CLogWriter*>(self)->RunLoop();
}

void CLogWriter::RunLoop() noexcept {
    std::vector<std::string> batch;
    for (;;) {
        uint64_t dropped = 0;
        bool stopping = false;
        {
            const platform::CMonitorLock lock(m_monitor);
            while (m_queue.empty() && !m_bStop) m_monitor.Wait(1000);
            // The batch is empty here, so the swap also empties the queue, and the lock is held
            // briefly however many lines wait.
            batch.swap(m_queue);
            m_nQueuedBytes = 0;
            dropped = m_nDropped;
            m_nDropped = 0;
            m_stats.nDropped += dropped;
            stopping = m_bStop;
            // Past the grace the rest is dropped: a stalled disk must not hold Close for long.
            if (stopping && m_clock.TickCount() - m_nStopTick > STOP_GRACE_MS) {
                m_stats.nDropped += batch.size();
                batch.clear();
            }
        }
        // Post takes nothing once the stop is set, so after a last batch the next pass finds the
        // queue empty and ends here.
        if (batch.empty() && stopping) return;
        // RunLoop is noexcept: an exception that got past this, for instance for lack of memory,
        // would end the host's process.
        try {
            WriteBatch(batch, dropped);
        } catch (...) {
            CountLost(batch.size(), WriteResult::kWriteFailed);
        }
        batch.clear();
    }
}

void CLogWriter::WriteBatch(std::vector<std::string>& batch, uint64_t dropped) {
    m_nUnreportedDropped += dropped;
    if (m_bFailing && m_clock.TickCount() - m_nFailedTick < RETRY_PAUSE_MS) {
        CountLost(batch.size(), m_lostWhy);
        return;
    }
    const bool withNotice = m_nUnreportedDropped > 0 || m_nUnreportedLost > 0;
    if (withNotice) batch.insert(batch.begin(), MakeLine(platform::LocalTimeNow(), LostNotice()));
    const CFileSet::Outcome outcome = m_files.Write(batch);
    // The notice counts as a line here. With 10 lines and a notice, 4 lost means 7 written, of
    // which 6 are the driver's; all 11 lost means 10 of the driver's lost.
    const size_t written = batch.size() - outcome.nLost;
    if (written > 0) {
        // The notice goes first: once anything is written, what it told is told.
        m_nUnreportedDropped = 0;
        m_nUnreportedLost = 0;
    }
    // This comes after the reset above, so that lines lost from this very batch remain for the
    // next notice.
    if (outcome.result == WriteResult::kWritten) {
        m_bFailing = false;
    } else {
        // A notice that was not written is no line of the driver's.
        CountLost(outcome.nLost - (withNotice && written == 0 ? 1 : 0), outcome.result);
    }
    const platform::CMonitorLock lock(m_monitor);
    m_stats.nWritten += written - (withNotice && written > 0 ? 1 : 0);
}

void CLogWriter::CountLost(size_t lines, WriteResult why) noexcept {
    m_nUnreportedLost += lines;
    m_lostWhy = why;
    m_bFailing = true;
    m_nFailedTick = m_clock.TickCount();
    const platform::CMonitorLock lock(m_monitor);
    m_stats.nLost += lines;
}

// Both parts can appear, joined by "; ". The reason given is that of the latest loss, even when
// earlier ones had another.
std::string CLogWriter::LostNotice() {
    std::string notice;
    if (m_nUnreportedLost > 0) {
        notice = std::to_string(m_nUnreportedLost) + " lines lost: " + m_files.Config().strFolder +
                 " " + Why(m_lostWhy);
    }
    if (m_nUnreportedDropped > 0) {
        if (!notice.empty()) notice += "; ";
        notice += std::to_string(m_nUnreportedDropped) +
                  " lines dropped: the disk did not keep up with the line";
    }
    return notice;
}

}  // namespace fieldlog
