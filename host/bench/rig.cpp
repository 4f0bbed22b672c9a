/*
 * Provides what the scan benches compare against and measure with. Tag addresses are split into an
 * area and a word number, grouped into read blocks, and each block is turned into the number of
 * characters its command and reply put on the line. The sum over the blocks gives the wire-time
 * bound. The paced port delays the host's commands to the line's rate and adds up the processor
 * time this takes, so that a bench can subtract it.
 */
#include "host/bench/rig.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "abi/host_interface.h"
#include "hostcore/tag_file.h"
#include "mewtocol/codes.h"

namespace benchrig {

using namespace korvelhost;

namespace {

bool IsContactArea(const std::string& area) {
    return area == "T" || area == "C";
}

std::string AreaOf(const std::string& address) {
    return address.substr(0, address.find(':'));
}
// Takes the digits between the first colon and the next dot or colon: "R:1000.0:BIT" gives 1000.
// The address must be well formed, as std::stoul throws when no number stands there.
unsigned WordOf(const std::string& address) {
    size_t a = address.find(':') + 1;
    return static_cast<unsigned>(std::stoul(address.substr(a, address.find_first_of(".:", a) - a)));
}

}  // namespace

// Counts the calling thread alone, so a difference means something only between two calls on the
// same thread.
std::chrono::nanoseconds ThreadCpu() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::vector<Block> ReferenceBlocks(const std::vector<TagEntry>& tags) {
    std::vector<std::string> areas;
    std::map<std::string, std::vector<std::pair<unsigned, bool>>> words;
    // Two passes over the tags, because the order in which areas first appear decides the order of
    // the blocks.
    for (uint16_t kind : {korvel::KIND_ANALOG, korvel::KIND_DIGITAL}) {
        for (const auto& tag : tags) {
            if (tag.kind != kind) continue;
            std::string area = AreaOf(tag.address);
            // Must come before words[area], which creates the entry and would make every area look
            // known.
            if (!words.count(area)) areas.push_back(area);
            words[area].push_back({WordOf(tag.address), mewtocol::IsTwoWordType(tag.place.nType)});
        }
    }
    std::vector<Block> blocks;
    for (const auto& area : areas) {
        auto list = words[area];
        std::sort(list.begin(), list.end());
        if (IsContactArea(area)) {
            // The set drops repeated contact numbers, so several tags on one contact cost one
            // character in the reply.
            std::set<unsigned> numbers;
            for (const auto& entry : list) numbers.insert(entry.first);
            std::vector<unsigned> sorted(numbers.begin(), numbers.end());
            // Ten distinct contacts give one block of eight and one of two; the numbers need not
            // be adjacent.
            for (size_t i = 0; i < sorted.size(); i += 8) {
                const size_t n = std::min<size_t>(8, sorted.size() - i);
                blocks.push_back({area, sorted[i], sorted[i + n - 1], n});
            }
            continue;
        }
        // An area is listed only together with its first word, so list[0] exists.
        Block b{area, list[0].first, list[0].first};
        for (const auto& [word, wide] : list) {
            // With tags at words 0, 19 (two words wide) and 20, the first block runs from 0 to 20
            // and word 20 still starts a new one: the limit applies to a tag's first word, not to
            // its last. The list is sorted, so the unsigned difference cannot wrap.
            if (word - b.start >= 20) {
                blocks.push_back(b);
                b = {area, word, word};
            }
            b.end = std::max(b.end, word + (wide ? 1 : 0));
        }
        blocks.push_back(b);
    }
    return blocks;
}

size_t CommandChars(const Block& b) {
    const std::string& area = b.area;
    // "%01#RCS" + contact (5) + BCC + CR; "%01#RCP" + count + contacts (5 each) + BCC + CR.
    if (b.contacts == 1) return 15;
    if (b.contacts > 1) return 11 + 5 * b.contacts;
    if (area == "X" || area == "Y" || area == "R" || area == "L") return 19;  // RCCx + 4 + 4
    if (area == "SV" || area == "EV") return 17;                              // RS/RK + 4 + 4
    return 20;                                                                // RDx + 5 + 5
}
size_t ReplyChars(const Block& b) {
    // "%01$RC", one character per contact, BCC and CR: eight contacts make 17.
    if (b.contacts > 0) return 9 + b.contacts;
    // Nine fixed characters plus four per word, with end inclusive: words 0 to 19 give 4 * 19 + 13
    // = 89.
    return 4 * (b.end - b.start) + 13;
}

size_t BoundChars(const std::vector<Block>& blocks) {
    size_t chars = 0;
    for (const auto& b : blocks) chars += CommandChars(b) + ReplyChars(b);
    return chars;
}

std::vector<TagEntry> LoadReferenceSet(const char* path, size_t count) {
    std::ifstream in(path);
    TagFile file = ParseTagFile(in);
    if (!file.errors.empty() || file.tags.size() != count) return {};
    return file.tags;
}

mewsim::SimOptions Exact(mewsim::SimOptions options) {
    options.exactTiming = true;
    return options;
}

bool PacedPort::Write(const char* b, size_t n) {
    const auto cpu = ThreadCpu();
    // Timer slack lets the kernel wake a sleeping thread late to group wake-ups. It belongs to the
    // thread, so it is lowered for this call and put back at the end.
    const int slack = ::prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    auto start = Clock::now();
    bool ok = true;
    for (size_t i = 0; i < n && ok; ++i) {
        // Due times count from the start rather than from the previous character, so one late
        // wake-up does not delay those after it. At 9600 baud a character takes about 1.146 ms,
        // and the third is due about 3.44 ms after the start.
        const auto due = start + m_charTime * (i + 1);
        // The last character, which the simulator answers, on time to the microsecond.
        std::this_thread::sleep_until(i + 1 < n ? due : due - std::chrono::microseconds(200));
        while (Clock::now() < due) {
        }
        ok = m_inner->Write(b + i, 1);
    }
    // prctl returns -1 on failure, and there is then no earlier value to restore.
    if (slack > 0) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0UL, 0UL, 0UL);
    m_pacingCpu += ThreadCpu() - cpu;
    return ok;
}

}  // namespace benchrig
