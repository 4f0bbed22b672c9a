// The field log's pure parts: its settings from INI texts and the environment, the form of its
// lines and files, rotation against a disk of the test's own, and the writer's account of what
// it could not write.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fieldlog/failure_runs.h"
#include "fieldlog/file_set.h"
#include "fieldlog/line.h"
#include "fieldlog/settings.h"
#include "fieldlog/writer.h"
#include "platform/utf8.h"
#include "tests/support/case_name.h"

namespace {

using fieldlog::Level;
using fieldlog::LoadedSettings;
using testing_support::PrintTo;

// Marks whatever passes through it with "cp:". A table case that ReadIni sent through the code
// page converter would then have "cp:[log]" as its first line and fail, so the cases also prove
// that UTF-8 and marked UTF-16 texts are decoded without the converter.
std::string NoCodePage(std::string_view text) {
    return "cp:" + std::string(text);
}

// One INI text and the settings it must give. A case whose text leaves a key out, or gives it a
// bad value, lists the default instead: kFailures, 1024 KiB, 5 files, no folder.
struct IniCase {
    const char* name;
    std::string text;
    std::string folder;
    Level level;
    uint32_t sizeKb;
    uint32_t files;
    std::vector<std::string> notes;  // a part of each note, in order
};

class IniForms : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniForms, ReadIntoSettingsAndNotes) {
    const IniCase& c = GetParam();
    LoadedSettings loaded;
    // `loaded` starts out with the defaults; ReadIni overwrites only what the text sets validly
    // and adds a note for each thing it ignores.
    fieldlog::ReadIni(c.text, loaded, &NoCodePage);
    EXPECT_EQ(loaded.settings.strFolder, c.folder);
    EXPECT_EQ(loaded.settings.level, c.level);
    EXPECT_EQ(loaded.settings.nFileSizeKb, c.sizeKb);
    EXPECT_EQ(loaded.settings.nFiles, c.files);
    // Must be an ASSERT: the loop below indexes loaded.notes by the expected count and would run
    // past its end if there were fewer notes.
    ASSERT_EQ(loaded.notes.size(), c.notes.size()) << ::testing::PrintToString(loaded.notes);
    for (size_t i = 0; i < c.notes.size(); ++i) {
        EXPECT_NE(loaded.notes[i].find(c.notes[i]), std::string::npos) << loaded.notes[i];
    }
}

const std::string kUtf16Ini = [] {
    // "[log]\r\nfolder=D:\日志\r\n" in UTF-16LE with its byte order mark.
    const char16_t text[] = u"[log]\r\nfolder=D:\\\u65E5\u5FD7\r\n";
    // FF FE is the little-endian byte order mark; with it ReadIni recognises the encoding.
    std::string bytes = "\xFF\xFE";
    // The view stops before the array's terminating zero, which a loop over `text` itself would
    // append as two more bytes.
    for (const char16_t unit : std::u16string_view(text)) {
        // Low byte first: U+65E5 becomes E5 65.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}();

// Notes count lines from 1, comment lines and foreign sections included. An unknown section gets
// one note for its header and none for its keys: files=9, 7 and 8 are skipped silently and files=2
// from [log] stands. The limits are tested on both sides where a case exists: file_size_kb 1 is
// refused and 4 taken, files 0 and 101 are refused and 100 taken. A ; or # begins a comment only
// at the start of a line or after a blank, so "8;x" is a bad number and "D:\logs#2" a whole folder
// name.
INSTANTIATE_TEST_SUITE_P(
    Table, IniForms,
    ::testing::Values(
        IniCase{"AllKeys",
                "[log]\nfolder = /var/log/k\nlevel = frames\nfile_size_kb = 64\nfiles = 3\n",
                "/var/log/k",
                Level::kFrames,
                64,
                3,
                {}},
        IniCase{"NoSectionNoLog",
                "folder=/x\n",
                "",
                Level::kFailures,
                1024,
                5,
                {"line 1: \"folder=/x\" stands outside the [log] section"}},
        IniCase{"BomCrLfAndCase",
                "\xEF\xBB\xBF[ Log ]\r\nFOLDER=C:\\logs\r\nLevel=Frames\r\n",
                "C:\\logs",
                Level::kFrames,
                1024,
                5,
                {}},
        IniCase{"OtherSectionsAreNamedAndIgnored",
                "[other]\nfolder=/no\nfiles=9\n[log]\nfiles=2\n[x]\nfiles=7\n[logs\nfiles=8\n",
                "",
                Level::kFailures,
                1024,
                2,
                {"line 1: unknown section [other] ignored (known: [log])",
                 "line 6: unknown section [x]", "line 8: unknown section [logs"}},
        IniCase{"QuotedFolder",
                "[log]\nfolder = \"D:\\my logs\"\n",
                "D:\\my logs",
                Level::kFailures,
                1024,
                5,
                {}},
        IniCase{"CommentsTakeWholeLines",
                "; c\n# c\n[log]\n  ; folder=/no\nfolder=/a;b#c\n",
                "/a;b#c",
                Level::kFailures,
                1024,
                5,
                {}},
        IniCase{"CommentsAfterAValueFollowABlank",
                "[log] ; the log\nlevel = frames ; every frame\nfiles = 3\t# three\n"
                "file_size_kb = 8;x\nfolder = \"D:\\a ;b\"  ; quoted\n",
                "D:\\a ;b",
                Level::kFrames,
                1024,
                3,
                {"line 4: file_size_kb \"8;x\" is not a number"}},
        IniCase{"AnUnquotedFolderEndsAtAComment",
                "[log]\nfolder = D:\\logs#2 # the second\n",
                "D:\\logs#2",
                Level::kFailures,
                1024,
                5,
                {}},
        IniCase{"UnknownKeyIsNamed",
                "[log]\ncolour=red\nfolder=/x\n",
                "/x",
                Level::kFailures,
                1024,
                5,
                {"line 2: unknown key \"colour\""}},
        IniCase{"BadValuesKeepTheDefaults",
                "[log]\nlevel=everything\nfile_size_kb=1\nfile_size_kb=12x\nfiles=0\nfiles=101\n",
                "",
                Level::kFailures,
                1024,
                5,
                {"line 2: level \"everything\"", "line 3: file_size_kb \"1\"",
                 "line 4: file_size_kb \"12x\"", "line 5: files \"0\"", "line 6: files \"101\""}},
        IniCase{"BoundsAreAllowed",
                "[log]\nfile_size_kb=4\nfiles=100\n",
                "",
                Level::kFailures,
                4,
                100,
                {}},
        IniCase{"NotKeyValue",
                "[log]\njunk\n",
                "",
                Level::kFailures,
                1024,
                5,
                {"line 2: \"junk\" is not key = value"}},
        IniCase{"Utf16WithItsMark", kUtf16Ini, "D:\\\u65E5\u5FD7", Level::kFailures, 1024, 5, {}}),
    testing_support::CaseName());

// Shares the name IniForms with the table without a clash, because googletest registers the
// table's cases as Table/IniForms.
TEST(IniForms, NonUtf8TextGoesThroughTheSystemCodePage) {
    // Code page 936 bytes of 日志, as an older Notepad saves them on a Chinese system.
    LoadedSettings loaded;
    // C8 must be followed by a byte from 80 to BF in UTF-8, and D5 is not one, so the text fails
    // as UTF-8 and the converter is called.
    fieldlog::ReadIni("[log]\nfolder=D:\\\xC8\xD5\xD6\xBE\n", loaded, [](std::string_view text) {
        // Swaps the four bytes for the two characters they stand for. The text handed over must
        // contain them: without C8, find gives npos and replace throws std::out_of_range.
        return std::string(text).replace(text.find('\xC8'), 4, "\u65E5\u5FD7");
    });
    EXPECT_EQ(loaded.settings.strFolder, "D:\\\u65E5\u5FD7");
}

TEST(ResolveSettings, TheVariableSwitchesOnAndWinsTheFolder) {
    const std::optional<std::string> ini = "[log]\nfolder=/from-ini\nlevel=frames\nfiles=2\n";
    // The blanks around the variable's value are trimmed. The converter may be null here since the
    // INI text is plain ASCII.
    const LoadedSettings both = fieldlog::ResolveSettings(ini, " /from-env ", "/dll", nullptr);
    EXPECT_EQ(both.settings.strFolder, "/from-env");
    EXPECT_EQ(both.settings.level, Level::kFrames);  // the INI's other keys still apply
    EXPECT_EQ(both.settings.nFiles, 2u);

    // Neither an INI nor a variable leaves the log off, which is the state of an installation
    // nobody has configured.
    EXPECT_FALSE(fieldlog::ResolveSettings(std::nullopt, "", "/dll", nullptr).settings.IsOn());
    EXPECT_EQ(fieldlog::ResolveSettings(std::nullopt, "/env", "/dll", nullptr).settings.strFolder,
              "/env");
    // A relative folder lies beside the DLL.
    EXPECT_EQ(fieldlog::ResolveSettings("[log]\nfolder=logs\n", "", "/opt/korvel", nullptr)
                  .settings.strFolder,
              "/opt/korvel/logs");
}

TEST(LineForm, TimestampTextAndEnd) {
    const platform::LocalTime time{2026, 1, 2, 3, 4, 5, 7};
    // The milliseconds are padded to three digits, so the timestamp has 23 characters and the text
    // begins at offset 24. The helpers that strip timestamps with start + 24 depend on that width.
    EXPECT_EQ(fieldlog::MakeLine(time, "status 8"), "2026-01-02 03:04:05.007 status 8\r\n");
}

TEST(LineForm, LongTextIsCutAtACharacter) {
    // The one-byte x puts the character boundaries at 1, 4, 7 and so on, so a cut made at a
    // multiple of three bytes would split a character and fail the IsUtf8 check below.
    std::string text = "x";
    while (text.size() < fieldlog::MAX_LINE_BYTES + 10) text += "\u6570";  // three bytes each
    const std::string line = fieldlog::MakeLine({}, text);
    // 24 bytes of timestamp and blank, the bounded text, and 5 bytes for the dots and CR LF.
    EXPECT_LE(line.size(), 24 + fieldlog::MAX_LINE_BYTES + 5);
    EXPECT_TRUE(platform::IsUtf8(line));
    EXPECT_TRUE(line.ends_with("...\r\n"));
}

TEST(LineForm, FileNamesByPortAndStation) {
    // The arguments are port, station, instance and file index. The station is padded to two
    // digits, while instance 1 and index 0 leave no trace in the name; the last case, instance 3
    // and index 4, shows both: "-3.4".
    EXPECT_EQ(fieldlog::LogFileName(3, 1, 1, 0), "Korvel_Mewtocol-COM3-01.log");
    EXPECT_EQ(fieldlog::LogFileName(12, 5, 1, 2), "Korvel_Mewtocol-COM12-05.2.log");
    EXPECT_EQ(fieldlog::LogFileName(255, 99, 1, 99), "Korvel_Mewtocol-COM255-99.99.log");
    EXPECT_EQ(fieldlog::LogFileName(3, 1, 2, 0), "Korvel_Mewtocol-COM3-01-2.log");
    EXPECT_EQ(fieldlog::LogFileName(3, 1, 3, 4), "Korvel_Mewtocol-COM3-01-3.4.log");
}

TEST(LineForm, ObjectsOnOnePortAndStationTakeInstancesOfTheirOwn) {
    // Instances are counted for each pair of port and station, in state that outlives the calls:
    // 40/2 hands out 1, then 2, while 40/3 starts at 1 again.
    EXPECT_EQ(fieldlog::ClaimInstance(40, 2), 1u);
    EXPECT_EQ(fieldlog::ClaimInstance(40, 2), 2u);
    EXPECT_EQ(fieldlog::ClaimInstance(40, 3), 1u);
    fieldlog::ReleaseInstance(40, 2, 1);
    // The lowest free number is handed out, so 1 returns although 2 is still held.
    EXPECT_EQ(fieldlog::ClaimInstance(40, 2), 1u);
    // Gives back all that was claimed; otherwise the numbers would stay taken for later tests in
    // the same process.
    for (unsigned instance : {1u, 2u}) fieldlog::ReleaseInstance(40, 2, instance);
    fieldlog::ReleaseInstance(40, 3, 1);
}

// A disk in memory; writes may be made to fail.
class MemoryDisk final : public fieldlog::IFileSystem {
  public:
    bool MakeFolders(const std::string&) override { return m_writable; }
    bool OpenAppend(const std::string& path) override {
        if (!m_writable) return false;
        m_open = path;
        // Creates an empty file when there is none and leaves the bytes of an existing one alone,
        // as opening for append does.
        m_files[path];
        return true;
    }
    // Valid only between OpenAppend and Close. With m_open empty, the lookup would create a file
    // named "" and upset the file counts the tests check.
    uint64_t Size() override { return m_files[m_open].size(); }
    bool Write(std::string_view bytes) override {
        // A full disk refuses the whole write and keeps no part of it.
        if (m_full) return false;
        m_files[m_open] += bytes;
        return true;
    }
    void Close() override { m_open.clear(); }
    bool Rename(const std::string& from, const std::string& to) override {
        const auto found = m_files.find(from);
        if (found == m_files.end()) return false;
        // Replaces an existing target. Inserting into a std::map keeps `found` valid, so the
        // source can be read and then erased.
        m_files[to] = found->second;
        m_files.erase(from);
        return true;
    }
    bool Remove(const std::string& path) override {
        // Removing a file that does not exist succeeds as well.
        m_files.erase(path);
        return true;
    }

    std::map<std::string, std::string> m_files;
    std::string m_open;
    // Fails the folder and the opening, whereas m_full lets a file open and fails only the write;
    // the two lead to different WriteResults.
    bool m_writable = true;
    bool m_full = false;
};

// fileSize is in bytes, `files` includes the file being written, and lineBytes includes the CR LF.
struct RotationCase {
    const char* name;
    uint64_t fileSize;
    unsigned files;
    size_t lines;
    size_t lineBytes;
};

class Rotation : public ::testing::TestWithParam<RotationCase> {};

TEST_P(Rotation, NeverMoreThanTheBoundAndTheNewestLinesKeptInOrder) {
    const RotationCase& c = GetParam();
    MemoryDisk disk;
    fieldlog::CFileSet set(disk, {"/logs", 3, 1, 1, c.fileSize, c.files});
    std::vector<std::string> all;
    for (size_t i = 0; i < c.lines; ++i) {
        std::string line = std::to_string(i) + ":";
        line.resize(c.lineBytes - 2, 'x');
        line += "\r\n";
        all.push_back(line);
        // Batches of one to four lines, as the writer hands them over.
        if (i % 4 == 3 || i + 1 == c.lines) {
            // i % 4 + 1 is the number of lines since the last batch; the second half of the
            // condition above hands over the rest when the count is no multiple of four.
            const std::vector<std::string> batch(all.end() - static_cast<long>(i % 4 + 1),
                                                 all.end());
            EXPECT_EQ(set.Write(batch).nLost, 0u);
        }
        // Checked after every line and not just at the end, so a bound exceeded for a moment
        // during rotation between batches is caught too.
        ASSERT_LE(disk.m_files.size(), c.files);
        for (const auto& [path, bytes] : disk.m_files) ASSERT_LE(bytes.size(), c.fileSize) << path;
    }
    // Oldest file first, the files together are the newest lines, whole and in order.
    std::string kept;
    // From the highest index, the oldest file, down to 0, the one being written. The test comes
    // before the decrement, so the unsigned index is never used after wrapping.
    for (unsigned index = c.files; index-- > 0;) {
        const auto found = disk.m_files.find(set.PathOf(index));
        if (found != disk.m_files.end()) kept += found->second;
    }
    std::string expected;
    // Walks back from the newest line and puts each in front until the size of `kept` is reached.
    // A gap or a torn line in the files makes the two texts differ.
    for (auto line = all.rbegin();
         line != all.rend() && expected.size() + line->size() <= kept.size(); ++line) {
        expected.insert(0, *line);
    }
    EXPECT_EQ(kept, expected);
    // Guards against rotating too early: each older file must be full to within one line.
    // FiveFiles needs more than 4 * (4096 - 97) = 15996 bytes; for OneFile the bound is 0, so some
    // text is enough.
    EXPECT_GT(kept.size(), (c.files - 1) * (c.fileSize - c.lineBytes));
}

// 32 lines of 128 bytes make exactly 4096, which tests the edge of the limit. Two lines of 3030
// bytes exceed it, so each file of LongLines holds one line and a batch of four has to be split
// across files.
INSTANTIATE_TEST_SUITE_P(Table, Rotation,
                         ::testing::Values(RotationCase{"OneFile", 4096, 1, 500, 100},
                                           RotationCase{"FiveFiles", 4096, 5, 2000, 97},
                                           RotationCase{"LinesThatFillAFileExactly", 4096, 3, 300,
                                                        128},
                                           RotationCase{"LongLines", 4096, 2, 100, 3030}),
                         testing_support::CaseName());

TEST(Rotation, FilesOfALargerCountEarlierAreRemoved) {
    MemoryDisk disk;
    fieldlog::CFileSet set(disk, {"/logs", 3, 1, 1, 4096, 2});
    // Placed after the set is constructed, so the clean-up must happen in Write. The gap between 2
    // and 7 means it cannot stop at the first missing index.
    for (unsigned index : {0u, 1u, 2u, 7u}) disk.m_files[set.PathOf(index)] = "old\r\n";
    const std::vector<std::string> line{"new\r\n"};
    set.Write(line);
    EXPECT_EQ(disk.m_files.size(), 2u);
    // The existing file is continued, not rotated: 10 bytes are far below the limit.
    EXPECT_EQ(disk.m_files[set.PathOf(0)], "old\r\nnew\r\n");
}

TEST(Rotation, FailuresCountTheLinesNotWritten) {
    MemoryDisk disk;
    fieldlog::CFileSet set(disk, {"/logs", 3, 1, 1, 4096, 2});
    const std::vector<std::string> lines{"a\r\n", "b\r\n", "c\r\n"};
    disk.m_writable = false;
    EXPECT_EQ(set.Write(lines).nLost, 3u);
    EXPECT_EQ(set.Write(lines).result, fieldlog::WriteResult::kNotWritable);
    disk.m_writable = true;
    disk.m_full = true;
    EXPECT_EQ(set.Write(lines).result, fieldlog::WriteResult::kWriteFailed);
    disk.m_full = false;
    // The same set recovers once the disk does, with no need to rebuild it.
    EXPECT_EQ(set.Write(lines).nLost, 0u);
    // Each line stands there once: the set does not keep lines from failed calls to write them
    // later, so those are gone unless the caller passes them again.
    EXPECT_EQ(disk.m_files[set.PathOf(0)], "a\r\nb\r\nc\r\n");
}

// A clock the test moves, read by the writer's thread.
class StepClock final : public platform::IClock {
  public:
    uint32_t TickCount() noexcept override { return m_ms.load(); }
    // Moves the time on without blocking the calling thread.
    void Sleep(uint32_t milliseconds) noexcept override { m_ms += milliseconds; }
    // Widened before the multiplication, since 32 bits would overflow beyond 4,294,967 ms.
    uint64_t MicroTicks() noexcept override { return uint64_t{m_ms.load()} * 1000; }
    // Whole milliseconds only: 1999 adds 1 and 999 adds nothing.
    void SleepMicros(uint32_t microseconds) noexcept override { m_ms += microseconds / 1000; }
    std::atomic<uint32_t> m_ms{1000};
};

// A disk shared with the writer's thread: writes can be held until the test lets them go.
class SharedDisk final : public fieldlog::IFileSystem {
  public:
    bool MakeFolders(const std::string&) override { return m_writable.load(); }
    bool OpenAppend(const std::string& path) override {
        if (!m_writable.load()) return false;
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open = path;
        return true;
    }
    uint64_t Size() override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_files[m_open].size();
    }
    bool Write(std::string_view bytes) override {
        // Counted before the wait, so a test that holds the disk can tell that the writer has
        // arrived here. The wait itself comes before the lock; holding the mutex meanwhile would
        // block Lines() and Size().
        ++m_writes;
        while (m_held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_files[m_open] += bytes;
        return true;
    }
    void Close() override {}
    // Rotation has no effect on this disk; the tests using it stay far below their 65536 bytes a
    // file.
    bool Rename(const std::string&, const std::string&) override { return true; }
    bool Remove(const std::string&) override { return true; }

    // The lines written, without their timestamps.
    std::vector<std::string> Lines() {
        // May be called while the writer runs. Needs every file to end in CR LF, as MakeLine's
        // lines do.
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> lines;
        for (const auto& [path, bytes] : m_files) {
            for (size_t start = 0; start < bytes.size();) {
                const size_t end = bytes.find("\r\n", start);
                lines.push_back(bytes.substr(start + 24, end - start - 24));
                start = end + 2;
            }
        }
        return lines;
    }

    std::atomic<bool> m_writable{true};
    std::atomic<bool> m_held{false};
    std::atomic<int> m_writes{0};

  private:
    // Guards m_files and m_open. The switches above are atomics instead, so a test can release
    // m_held while the writer waits on it.
    std::mutex m_mutex;
    std::map<std::string, std::string> m_files;
    std::string m_open;
};

// Waits for the writer's thread by asking up to 5000 times, 1 ms apart. The condition is evaluated
// again at the end, so it must be repeatable without side effects.
template <class Condition>
bool Eventually(Condition condition) {
    for (int i = 0; i < 5000 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

TEST(LogWriter, AFolderNotWritableLosesLinesAndTheNextFileSaysSo) {
    SharedDisk disk;
    StepClock clock;
    fieldlog::CLogWriter writer(disk, {"/logs", 3, 1, 1, 65536, 2}, clock);
    ASSERT_TRUE(writer.Start());
    disk.m_writable = false;
    for (const char* text : {"one", "two", "three"}) writer.Post(fieldlog::MakeLine({}, text));
    // The three losses must be counted before the folder becomes writable, or one of the lines
    // might still reach the disk.
    ASSERT_TRUE(Eventually([&] { return writer.Stats().nLost == 3; }));
    // Within the pause after a failure the folder is not tried again.
    disk.m_writable = true;
    writer.Post(fieldlog::MakeLine({}, "four"));
    ASSERT_TRUE(Eventually([&] { return writer.Stats().nLost == 4; }));
    // Moving the clock ends the pause at once; no real time passes.
    clock.m_ms += fieldlog::RETRY_PAUSE_MS;
    writer.Post(fieldlog::MakeLine({}, "five"));
    writer.Stop();
    // The notice comes ahead of the first line that gets through and counts all four, the one
    // given up during the pause included. Stop has written what was queued before it returns.
    EXPECT_EQ(disk.Lines(), (std::vector<std::string>{"4 lines lost: /logs not writable", "five"}));
    // Only "five" counts as written; the writer's own notice does not.
    EXPECT_EQ(writer.Stats().nWritten, 1u);
}

TEST(LogWriter, AStalledDiskDropsLinesPastTheQueueAndCountsThem) {
    SharedDisk disk;
    StepClock clock;
    fieldlog::CLogWriter writer(disk, {"/logs", 3, 1, 1, 65536, 2}, clock, 100);
    ASSERT_TRUE(writer.Start());
    disk.m_held = true;
    writer.Post(fieldlog::MakeLine({}, "first"));
    // Waits until the writer has taken "first" off the queue and is stuck in Write; otherwise that
    // line could take up room in the queue and change the count below.
    ASSERT_TRUE(Eventually([&] { return disk.m_writes.load() == 1; }));
    // 30 bytes a line: three fit the queue of 100 bytes, the rest is dropped.
    for (int i = 0; i < 10; ++i) writer.Post(fieldlog::MakeLine({}, "line"));
    // 24 + 4 + 2 = 30 bytes a line: three make 90, a fourth would make 120, so 7 of 10 are
    // dropped. No waiting is needed, because Post itself counts them while the writer is held.
    EXPECT_EQ(writer.Stats().nDropped, 7u);
    disk.m_held = false;
    writer.Stop();
    // The notice stands before the three queued lines, although the drops came after these were
    // posted.
    EXPECT_EQ(disk.Lines(), (std::vector<std::string>{
                                "first", "7 lines dropped: the disk did not keep up with the line",
                                "line", "line", "line"}));
}

}  // namespace

namespace {

// Tick 0 is 16:48:25, and 62000 gives 87 seconds, hence 16:49:27. The hour is fixed, so ticks must
// stay below 695000.
fieldlog::Moment At(uint32_t tick) {
    platform::LocalTime time{2026, 12, 25, 16, 48, 25, 0};
    const uint32_t seconds = 25 + tick / 1000;
    time.nMinute = static_cast<uint8_t>(48 + seconds / 60);
    time.nSecond = static_cast<uint8_t>(seconds % 60);
    return {time, tick};
}

// One call to the tally and exactly the lines it must add; an empty list means it has to stay
// quiet.
struct Step {
    char
        what;  // 'n' no reply, 'e' controller error 61, 'b' bad check code, 'a' answered, 'f' flush
    uint32_t tick;
    std::vector<std::string> lines;
};

const std::string kSilence =
    "no reply from station 1 since 16:48:25 (%s time-outs): check power, cable, baud rate and "
    "station; 站号 1 自 16:48:25 起无应答（%s 次超时）：请检查电源、电缆、波特率和站号";

std::string Silence(const std::string& count) {
    std::string line = kSilence;
    // Fills in both the English and the Chinese count. `count` must not contain %s itself, or the
    // loop would not end.
    for (size_t at = line.find("%s"); at != std::string::npos; at = line.find("%s")) {
        line.replace(at, 2, count);
    }
    return line;
}

// A station that falls silent among answers, comes back, then refuses and garbles.
TEST(FailureRuns, RepeatsAreCountedAndASilentStationIsToldInTheUsersWords) {
    // The third time-out declares the silence. It is told again at 61000, over a minute after 800,
    // with the total of 6 counted from the very first. The refusal at 62100 is told in full, those
    // at 62500 and 63000 are only counted, and the different failure at 64000 brings out their sum
    // before its own line. The single bad_bcc had no repeats and so leaves no sum.
    const std::vector<Step> steps = {
        {'n', 0, {"failed RDD0000000009: no_reply"}},
        {'n', 400, {}},
        {'n', 800, {Silence("3")}},
        {'n', 1200, {}},
        {'n', 30000, {}},
        {'n', 61000, {Silence("6")}},
        {'a',
         62000,
         {"station 1 answers again after 6 time-outs since 16:48:25; 站号 1 恢复应答（自 "
          "16:48:25 起 6 次超时）"}},
        {'e', 62100, {"failed RDD0010000100: controller_error 61"}},
        {'e', 62500, {}},
        {'a', 62600, {}},  // answers between the refusals: still one run
        {'e', 63000, {}},
        {'b',
         64000,
         {"the same failure 2 more times since 16:49:27; 同一故障自 16:49:27 起又出现 2 次",
          "failed RDD0010000100: bad_bcc"}},
        {'n', 65000, {"failed RDD0000000009: no_reply"}},
        {'n', 65400, {}},
        {'a', 65800, {}},  // two time-outs are no silence
        {'f',
         66000,
         {"the same failure 1 more time since 16:49:30; 同一故障自 16:49:30 起又出现 1 次"}},
    };
    // One tally for all steps, as each result depends on the steps before it; `lines` is new for
    // every step.
    fieldlog::CFailureRuns tally(1);
    for (const Step& step : steps) {
        std::vector<std::string> lines;
        const fieldlog::Moment now = At(step.tick);
        switch (step.what) {
            case 'n':
                // The first flag marks a time-out without any reply, the second a reply that came
                // from the station itself. Refusals and bad check codes set the second.
                tally.Failed("no_reply 0", "failed RDD0000000009: no_reply", true, false, now,
                             lines);
                break;
            case 'e':
                tally.Failed("controller_error 61", "failed RDD0010000100: controller_error 61",
                             false, true, now, lines);
                break;
            case 'b':
                tally.Failed("bad_bcc 0", "failed RDD0010000100: bad_bcc", false, true, now, lines);
                break;
            case 'a':
                tally.Answered(now, lines);
                break;
            default:
                // Tells the repeats still pending, which would otherwise be lost when the log
                // ends.
                tally.Flush(lines);
        }
        EXPECT_EQ(lines, step.lines) << step.what << " at " << step.tick;
    }
}

// Repeats that go on are told once a minute, and a reply of the station's own (refusing) ends a
// silence as an answer does.
TEST(FailureRuns, ALongRunIsToldEveryMinuteAndARefusalEndsASilence) {
    fieldlog::CFailureRuns tally(7);
    std::vector<std::string> lines;
    for (uint32_t tick = 0; tick <= 130000; tick += 1000) {
        // Neither flag is set: an incomplete reply counts as no silence, so the run is told as
        // plain repeats however long it gets.
        tally.Failed("incomplete 0", "failed: incomplete", false, false, At(tick), lines);
    }
    // Told at tick 0, then at 60000 for the repeats from 1000 on, then at 120000 for those from
    // 61000 on. "Since" is the first repeat in each sum, not the failure told in full. The ten
    // from 121000 to 130000 stay pending.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "failed: incomplete",
                         "the same failure 60 more times since 16:48:26; 同一故障自 16:48:26 "
                         "起又出现 60 次",
                         "the same failure 60 more times since 16:49:26; 同一故障自 16:49:26 "
                         "起又出现 60 次"}));
    // Empties only the output; the tally still holds the ten repeats, which the next, different
    // failure brings out first.
    lines.clear();
    for (uint32_t tick = 200000; tick < 203000; tick += 1000) {
        tally.Failed("no_reply 0", "failed: no_reply", true, false, At(tick), lines);
    }
    // A refusal proves the station is there, so the end of the silence is told before the refusal
    // itself.
    tally.Failed("controller_error 61", "failed: controller_error 61", false, true, At(204000),
                 lines);
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("the same failure 10 more times since 16:50:26"));
    EXPECT_EQ(lines[1], "failed: no_reply");
    EXPECT_TRUE(lines[2].starts_with("no reply from station 7 since 16:51:45 (3 time-outs)"));
    EXPECT_TRUE(lines[3].starts_with("station 7 answers again after 3 time-outs since 16:51:45"));
    EXPECT_EQ(lines[4], "failed: controller_error 61");
}

}  // namespace
