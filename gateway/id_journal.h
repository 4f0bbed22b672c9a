// The ids of write requests taken, kept on disk beside the spool so that a request delivered
// again after a restart of the gateway (QoS 1 may) is still known and not carried out twice.
//
// File "write-ids" in the state folder, one event a line, appended and synced before the write
// is handed on: "+ MS KEY" (taken at MS, epoch milliseconds) or "- KEY" (not carried out after
// all), KEY as a JSON string. A line cut short by a kill is ignored.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/messages.h"
#include "gateway/set_request.h"

namespace korvelgw {

// The keys of `journal` taken no longer than `keep` before `now` and not forgotten since, oldest
// first.
std::vector<std::pair<WallClock::time_point, std::string>> LiveIds(std::string_view journal,
                                                                   WallClock::time_point now,
                                                                   std::chrono::milliseconds keep);

class IdJournal {
  public:
    // Reads the folder's journal and writes it again with only the live ids. Throws
    // std::runtime_error when the folder cannot be written.
    IdJournal(const std::string& folder, std::chrono::milliseconds keep, WallClock::time_point now);
    ~IdJournal();
    IdJournal(const IdJournal&) = delete;
    IdJournal& operator=(const IdJournal&) = delete;

    // The ids taken within the window before the start, oldest first.
    std::vector<std::string> Known() const;
    // Fills `ids` with the known ids and notes in the journal what it remembers and forgets from
    // now on; `note` is told when the disk refuses an event.
    void Keep(IdMemory& ids, std::function<void(const std::string&)> note);
    // One event, on the disk when it returns; false when the disk refused it.
    bool Note(const std::string& key, bool taken, WallClock::time_point now);

  private:
    void Rewrite(WallClock::time_point now);

    const std::string m_path;
    const std::chrono::milliseconds m_keep;
    std::deque<std::pair<WallClock::time_point, std::string>> m_live;
    size_t m_lines = 0;  // in the file since it was last written whole
    int m_fd = -1;
};

}  // namespace korvelgw
