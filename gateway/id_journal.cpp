/*
 * Keeps a journal of write ids on disk so that a restarted process still knows which ones it has
 * taken. The constructor reads the old file through LiveIds, has Rewrite put back only the ids
 * inside the window, and is left with a descriptor open for appending. Keep then hooks Note to an
 * IdMemory, and Note updates m_live, appends one line and syncs it. m_live must stay oldest first,
 * because expiry takes from its front.
 */
#include "gateway/id_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace korvelgw {
namespace {

using std::chrono::milliseconds;

// JSON escapes line breaks, so a key holding one still fills a single journal line. Invalid UTF-8
// is replaced, where dump's default handler would throw.
std::string KeyText(const std::string& key) {
    return nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Parsing without exceptions turns broken text into a discarded value, which is no string, so a
// damaged line gives nothing.
std::optional<std::string> ParseKey(std::string_view text) {
    nlohmann::json key = nlohmann::json::parse(text, nullptr, false);
    if (!key.is_string()) return std::nullopt;
    return key.get<std::string>();
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

// Replays the events in file order, so the last one for a key decides: taken at 1000 and again at
// 5000 leaves 5000, and a "- " line after that leaves nothing.
std::vector<std::pair<WallClock::time_point, std::string>> LiveIds(std::string_view journal,
                                                                   WallClock::time_point now,
                                                                   milliseconds keep) {
    std::map<std::string, WallClock::time_point> taken;
    while (!journal.empty()) {
        size_t end = journal.find('\n');
        if (end == std::string_view::npos) break;  // the last line, cut short
        std::string_view line = journal.substr(0, end);
        journal.remove_prefix(end + 1);
        if (line.size() > 2 && line.substr(0, 2) == "- ") {
            if (auto key = ParseKey(line.substr(2))) taken.erase(*key);
            continue;
        }
        // In `+ 1500 "a"` the second space is at 6, so the number is the 4 characters from 2 and
        // the key starts at 7.
        size_t space = line.find(' ', 2);
        if (line.size() < 4 || line.substr(0, 2) != "+ " || space == std::string_view::npos) {
            continue;
        }
        char* stop = nullptr;
        std::string ms(line.substr(2, space - 2));
        long long epoch = std::strtoll(ms.c_str(), &stop, 10);
        auto key = ParseKey(line.substr(space + 1));
        if (*stop != '\0' || !key) continue;
        taken[*key] = WallClock::time_point(milliseconds(epoch));
    }
    std::vector<std::pair<WallClock::time_point, std::string>> live;
    for (auto& [key, at] : taken) {
        // An id exactly `keep` old is still live; Note and Rewrite likewise drop only what is
        // older.
        if (now - at <= keep) live.emplace_back(at, key);
    }
    // The map is in key order, but m_live needs order by time.
    std::stable_sort(live.begin(), live.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return live;
}

IdJournal::IdJournal(const std::string& folder, milliseconds keep, WallClock::time_point now)
    : m_path(folder + "/write-ids"), m_keep(keep) {
    std::ifstream in(m_path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto& entry : LiveIds(text, now, keep)) m_live.push_back(std::move(entry));
    // A missing journal reads as empty text, so a first start takes the same path. Rewrite is what
    // opens m_fd; still -1 afterwards means failure.
    Rewrite(now);
    if (m_fd < 0) throw std::runtime_error(m_path + ": cannot write: " + std::strerror(errno));
}

IdJournal::~IdJournal() {
    if (m_fd >= 0) close(m_fd);
}

std::vector<std::string> IdJournal::Known() const {
    std::vector<std::string> keys;
    for (const auto& entry : m_live) keys.push_back(entry.second);
    return keys;
}

void IdJournal::Keep(IdMemory& ids, std::function<void(const std::string&)> note) {
    // The ids go in before the handler is set, so filling does not journal them again. The handler
    // holds `this`: the journal must outlive its use by `ids`.
    for (const auto& entry : m_live) ids.Remember(entry.second);
    ids.changed = [this, note = std::move(note)](const std::string& key, bool taken) {
        if (!Note(key, taken, WallClock::now()) && note) {
            note(m_path + ": the id of a write could not be kept on disk (" + std::strerror(errno) +
                 "); after a restart it would not be known");
        }
    };
}

bool IdJournal::Note(const std::string& key, bool taken, WallClock::time_point now) {
    while (!m_live.empty() && now - m_live.front().first > m_keep) m_live.pop_front();
    if (taken) {
        m_live.emplace_back(now, key);
    } else {
        auto it = std::find_if(m_live.begin(), m_live.end(),
                               [&](const auto& entry) { return entry.second == key; });
        if (it != m_live.end()) m_live.erase(it);
    }
    // With 100 live ids the file is rewritten once it passes 1224 lines. A key just taken is then
    // written there and appended again below, which LiveIds folds into one entry.
    if (m_lines > 2 * m_live.size() + 1024) Rewrite(now);
    if (m_fd < 0) return false;
    auto epoch = std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count();
    std::string line = taken ? "+ " + std::to_string(epoch) + " " + KeyText(key) + "\n"
                             : "- " + KeyText(key) + "\n";
    ++m_lines;
    return WriteAll(m_fd, line) && fdatasync(m_fd) == 0;
}

// The live ids written aside, synced and put in place whole, so that a kill at any moment leaves
// the old journal or the new one.
void IdJournal::Rewrite(WallClock::time_point now) {
    std::string text;
    for (const auto& [at, key] : m_live) {
        if (now - at > m_keep) continue;
        auto epoch = std::chrono::duration_cast<milliseconds>(at.time_since_epoch()).count();
        text += "+ " + std::to_string(epoch) + " " + KeyText(key) + "\n";
    }
    const std::string aside = m_path + ".new";
    int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool good = fd >= 0 && WriteAll(fd, text) && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    // On failure the old descriptor and the line count stay, so appending goes on and the next
    // Note tries again.
    if (!good || rename(aside.c_str(), m_path.c_str()) != 0) return;
    // After the rename the old descriptor still points to the replaced file, and lines appended
    // there would be lost to the next start.
    if (m_fd >= 0) close(m_fd);
    m_fd = open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    m_lines = m_live.size();
}

}  // namespace korvelgw
