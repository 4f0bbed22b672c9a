// korvel-host: the Korvel host runtime on the command line.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/src/channel.h"
#include "host/src/device.h"
#include "host/src/format.h"
#include "host/src/module.h"
#include "host/src/options.h"
#include "host/src/session.h"
#include "host/src/tags.h"
#include "host/src/text.h"
#include "host/src/trace.h"

using namespace korvelhost;

namespace {

// Runs one command-line verb against a driver loaded from a module: poll, read, write, settings or
// info. The main function parses the options, loads the module and hands its function table to the
// function for the verb, whose return value becomes the exit code. Polling gives each channel its
// own thread, driver session and HostChannel, while the main thread handles signals, the deadline
// and the live table, then joins the threads and prints a summary. Read and write open a single
// channel and make one request. Output from all threads goes through one mutex. Bad input gives
// exit code 2, a failed operation 1.
constexpr const char* kProgram = "korvel-host";

// stdout and stderr are shared by every channel thread.
std::mutex gOutputMutex;

// The lock covers the whole message, so lines from different channel threads do not mix. The mutex
// is not recursive: calling this or Out while already holding it would hang the thread.
void Error(const std::string& message) {
    std::lock_guard lock(gOutputMutex);
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    std::fflush(stderr);
}

// Adds the newline itself, so callers pass the line without one. The flush after each line lets a
// program reading a pipe see a value when it arrives, not when the buffer fills.
void Out(const std::string& line) {
    std::lock_guard lock(gOutputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Any stat failure counts as "not there", including a path that exists behind a directory the user
// may not search. ResolveDevice gets this function as its test for candidate paths.
bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The channel's tag file; nothing when it is unusable (reported already).
std::optional<std::vector<TagEntry>> LoadTags(const ChannelOptions& channel) {
    // Having no tag file is allowed and gives an empty list. That differs from nullopt, which
    // tells the caller to stop with exit code 2.
    if (channel.tagsFile.empty()) return std::vector<TagEntry>{};
    std::ifstream in(channel.tagsFile);
    if (!in) {
        Error(channel.tagsFile + ": cannot open: " + std::strerror(errno));
        return std::nullopt;
    }
    TagFile file = ParseTagFile(in);
    // Each bad line is reported before the decision below, so the user can correct the file in one
    // pass.
    for (const auto& e : file.errors) {
        Error(channel.tagsFile + ":" + std::to_string(e.line) + ": " + e.reason);
    }
    if (!file.errors.empty() && !channel.keepGoing) {
        Error(channel.tagsFile + ": " + std::to_string(file.errors.size()) +
              " bad line(s); nothing opened (--keep-going uses the good lines)");
        return std::nullopt;
    }
    return file.tags;
}

// The session and the station number must come from the same text, so both go through here to get
// the same default when no settings were given.
std::string SettingsOf(const ChannelOptions& channel) {
    return channel.settings.empty() ? kDefaultSettings : channel.settings;
}

// Returns a function that runs later, when a port is to be opened. It therefore captures copies of
// the device configuration, station and prefix, and keeps no reference to the caller's options.
// The station is worked out once, here, while the line settings arrive with each call.
HostChannel::PortOpener MakeOpener(const ChannelOptions& channel, bool trace, std::string prefix) {
    int station = StationOf(SettingsOf(channel));
    DeviceConfig device = channel.device;
    return [device, station, trace, prefix](const korvel::PortSettings& s) {
        LineSettings line{s.nBaudRate, s.nDataBits, s.nParity, s.nStopBits};
        std::string name = ResolveDevice(device, s.nPort, PathExists);
        std::unique_ptr<Port> port = OpenDevice(name, line, device.sim, station);
        // The tracing port takes ownership of the real one and stands in its place, so the caller
        // uses either through the same Port interface.
        if (trace) {
            port = std::make_unique<TracingPort>(
                std::move(port),
                [](const std::string& text) {
                    // Trace lines share the output mutex with Error but are written directly,
                    // because Error would put the program name in front of them.
                    std::lock_guard lock(gOutputMutex);
                    std::fprintf(stderr, "%s\n", text.c_str());
                    std::fflush(stderr);
                },
                prefix);
        }
        return port;
    };
}

// Parity and stop bits are indexes into the two tables: port 3, 9600 baud, 8 data bits, parity 2
// and stop bits 0 give "port 3, 9600 baud 8E1". An index outside its table shows as "?" and is
// never used to read it.
std::string LineText(const korvel::PortSettings& s) {
    static const char kParity[] = "NOEMS";
    static const char* const kStop[] = {"1", "1.5", "2"};
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "port %d, %u baud %u%c%s", s.nPort, s.nBaudRate,
                  s.nDataBits, s.nParity < 5 ? kParity[s.nParity] : '?',
                  s.nStopBits < 3 ? kStop[s.nStopBits] : "?");
    return buffer;
}

// ---- poll -------------------------------------------------------------------------------------

struct ChannelRun {
    ChannelOptions options;
    std::vector<TagEntry> tags;
    std::unique_ptr<HostChannel> channel;
    // Updated by the channel's thread in RunPollLoop while the main thread reads it for the live
    // table.
    PollCounters counters;
    std::atomic<bool> opened{false};
    // Set as the thread's very last step, after its session is destroyed. Once it is true for all
    // channels, only the joins remain.
    std::atomic<bool> finished{false};
    // This count, the next one and the failure text are plain members: the channel's thread writes
    // them, and the main thread reads them only after joining it.
    uint16_t openCountWhileRunning = 0;
    uint16_t openCountAfterClose = 0;
    std::string failure;  // why the thread gave up before polling
    SteadyClock::time_point started{};
    SteadyClock::time_point ended{};  // valid once hasEnded
    // Must be set after the end time is stored. The atomic store makes that time visible to the
    // main thread, which reads it only when this is true.
    std::atomic<bool> hasEnded{false};
};

// Goes through fixed stages: load all tag files, wire up the channels, block the signals, start
// the threads, watch them until they finish, join, summarise. Returns 2 when a tag file is
// unusable, and 1 when a channel did not open, a channel with tags delivered no values, or the
// driver's open count is not as expected. Stopping by signal does not change the exit code by
// itself.
int RunPoll(const Options& options, const DriverApi& api, const korvel::VersionInfo& version) {
    // Held by pointer because the threads and callbacks keep the address of a run or its channel,
    // which must not move when the vector grows. The atomics also make the struct impossible to
    // move.
    std::vector<std::unique_ptr<ChannelRun>> runs;
    bool tagsOk = true;
    for (const auto& channelOptions : options.channels) {
        auto run = std::make_unique<ChannelRun>();
        run->options = channelOptions;
        auto tags = LoadTags(channelOptions);
        if (!tags) {
            tagsOk = false;
            // Goes on to the remaining channels so that problems in their tag files are reported
            // too, though nothing will be opened.
            continue;
        }
        run->tags = std::move(*tags);
        runs.push_back(std::move(run));
    }
    if (!tagsOk) return 2;

    OutputFormat format = options.format;
    bool tty = ::isatty(STDOUT_FILENO) == 1;
    // Without an explicit format, a terminal gets the table and a pipe or file gets CSV.
    if (format == OutputFormat::kAuto) format = tty ? OutputFormat::kTable : OutputFormat::kCsv;
    // Redrawing needs a real terminal. A table asked for explicitly but sent to a file is printed
    // once, at the end.
    bool live = format == OutputFormat::kTable && tty;
    const auto staleAfter = std::chrono::milliseconds(options.staleMs);
    const bool several = runs.size() > 1;

    std::string banner = std::string(FieldText(version.szName, 64)) + " driver (" +
                         std::string(FieldText(version.szRelease, 64)) + "), " +
                         std::to_string(runs.size()) + " channel(s)";
    if (format == OutputFormat::kTable) {
        banner = std::string(kProgram) + ": " + banner;
        if (!live) Out(banner);
    } else {
        // For CSV and JSON the banner goes to stderr, so that stdout holds only rows a program can
        // parse.
        Error(banner);
    }
    if (format == OutputFormat::kCsv) Out(CsvHeader());

    for (size_t i = 0; i < runs.size(); ++i) {
        ChannelRun& run = *runs[i];
        int index = static_cast<int>(i + 1);
        // With a single channel the trace needs no prefix; with two, the lines are marked "ch1 "
        // and "ch2 ".
        std::string prefix = several ? "ch" + std::to_string(index) + " " : "";
        run.channel = std::make_unique<HostChannel>(index, run.tags,
                                                    MakeOpener(run.options, options.trace, prefix));
        run.channel->OnMessage(Error);
        HostChannel* channel = run.channel.get();
        if (format == OutputFormat::kCsv || format == OutputFormat::kJson) {
            bool json = format == OutputFormat::kJson;
            // Runs for each delivered value and prints it at once; in table format no callback is
            // set and the values come from snapshots instead. The raw channel pointer stays valid
            // because the run owns both the channel and, through it, this callback.
            channel->OnValue([channel, json, staleAfter](const TagValue& v) {
                Quality q =
                    QualityOf(v, channel->Counters().lastStatus, SteadyClock::now(), staleAfter);
                Out(json ? JsonValueLine(channel->Index(), v, q)
                         : CsvValueRow(channel->Index(), v, q));
            });
        }
        // Reports repeat every few transactions; show the changes only.
        auto last = std::make_shared<int>(0);
        channel->OnStatus([channel, format, last, live](int code) {
            if (code == *last) return;
            *last = code;
            if (format == OutputFormat::kJson) {
                Out(JsonStatusLine(channel->Index(), code));
            } else if (!live) {
                Error("channel " + std::to_string(channel->Index()) + ": status " +
                      std::to_string(code) + " (" + StatusMeaning(code) + ")");
            }
        });
    }

    // Signals are taken by this thread alone, with sigtimedwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before the threads are created, since a new thread inherits the mask. Otherwise a
    // channel thread could receive SIGINT and its default action would end the process without
    // closing the ports. The signals stay blocked afterwards, so a second Ctrl-C does not cut the
    // summary short.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    StopSignal stop;
    // Each latch counts one arrival per thread, and a thread must arrive at both whatever happens
    // to its channel. One missing arrival would leave the others waiting forever.
    std::latch allOpened(static_cast<std::ptrdiff_t>(runs.size()));
    std::latch allClosed(static_cast<std::ptrdiff_t>(runs.size()));
    PollPlan plan;
    plan.steps = options.count;
    plan.suspendFrom = options.suspendFrom;
    plan.suspendSteps = options.suspendSteps;

    std::vector<std::thread> threads;
    for (auto& runPtr : runs) {
        ChannelRun* run = runPtr.get();
        // The run pointer is copied because the loop variable changes. The rest is captured by
        // reference, which holds because the threads are joined before this function returns.
        threads.emplace_back([run, &api, &stop, &allOpened, &allClosed, &plan, live, format] {
            std::unique_ptr<DriverSession> session;
            try {
                session = std::make_unique<DriverSession>(
                    api, *run->channel, SettingsOf(run->options), run->options.timeoutMs);
                run->opened = session->Open();
                // Only present once the driver has asked for a port. The line is skipped in live
                // mode, where the next redraw would wipe it.
                auto line = run->channel->LastPortSettings();
                if (run->opened && line && !live) {
                    std::string text = "channel " + std::to_string(run->channel->Index()) + ": " +
                                       run->channel->DeviceDescription() + ", " + LineText(*line) +
                                       ", station " +
                                       std::to_string(StationOf(SettingsOf(run->options))) + ", " +
                                       std::to_string(run->tags.size()) + " tags";
                    if (format == OutputFormat::kTable) {
                        Out(text);
                    } else {
                        Error(text);
                    }
                }
            } catch (const std::exception& e) {
                // Kept for the summary instead of ending the thread here, because the thread still
                // has to arrive at both latches.
                run->failure = e.what();
            }
            // Waits until every channel has tried to open, so the count read next covers all of
            // them and not just the quick ones.
            allOpened.arrive_and_wait();
            if (session) run->openCountWhileRunning = session->Driver().GetOpenCount();
            run->started = SteadyClock::now();
            if (run->opened) RunPollLoop(*session, plan, stop, run->counters);
            run->ended = SteadyClock::now();
            run->hasEnded = true;
            // Closing is separate from destroying the session: the driver object must still exist
            // after all channels have closed, so that it can be asked for its open count below.
            if (session) session->Close();
            allClosed.arrive_and_wait();
            if (session) run->openCountAfterClose = session->Driver().GetOpenCount();
            // The session refers to the run's channel, so it is destroyed here, before the run is
            // reported as finished.
            session.reset();
            run->finished = true;
        });
    }

    auto begin = SteadyClock::now();
    // A duration of 0 or less means no time limit, expressed as the largest time point so that the
    // comparison in the loop never succeeds.
    auto deadline = options.duration > 0
                        ? begin + std::chrono::duration_cast<SteadyClock::duration>(
                                      std::chrono::duration<double>(options.duration))
                        : SteadyClock::time_point::max();
    bool interrupted = false;
    // Builds a fresh copy of each channel's state, used for both the live redraws and the final
    // table. The elapsed time stops growing once a channel has ended, so its figure stays fixed
    // while others still run.
    auto views = [&] {
        std::vector<ChannelView> out;
        auto now = SteadyClock::now();
        for (size_t i = 0; i < runs.size(); ++i) {
            const ChannelRun& run = *runs[i];
            ChannelView view;
            view.index = static_cast<int>(i + 1);
            view.device = run.channel->DeviceDescription();
            view.values = run.channel->Snapshot();
            view.counters = run.channel->Counters();
            view.transactions = run.counters.transactions;
            view.failures = run.counters.failures;
            view.seconds =
                std::chrono::duration<double>((run.hasEnded ? run.ended : now) - begin).count();
            out.push_back(std::move(view));
        }
        return out;
    };
    auto allFinished = [&] {
        for (const auto& run : runs) {
            if (!run->finished) return false;
        }
        return true;
    };
    // The main thread's loop: check the deadline, sleep in sigtimedwait until a signal or the
    // time-out, redraw if live. It never stops a channel directly; it raises the stop signal and
    // keeps looping until the threads have finished by themselves.
    while (!allFinished()) {
        auto now = SteadyClock::now();
        if (now >= deadline) {
            stop.Raise();
            // Clears the deadline so that it fires once and the wait below is no longer computed
            // from a moment already past.
            deadline = SteadyClock::time_point::max();
        }
        // Once stopping, look often: the channels end within one reply time-out.
        auto wait = std::chrono::milliseconds(stop.Raised() ? 10 : live ? options.refreshMs : 100);
        if (deadline != SteadyClock::time_point::max()) {
            // Cuts the sleep short so the deadline is met on time. The cast drops fractions, so
            // with 0.4 ms left it gives 0; the extra millisecond avoids waking just too early and
            // spinning.
            wait = std::min(wait,
                            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                std::chrono::milliseconds(1));
        }
        // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns. The
        // nanosecond part has to stay below one second or the call is rejected.
        timespec ts{static_cast<time_t>(wait.count() / 1000),
                    static_cast<long>((wait.count() % 1000) * 1000000)};
        // Returns -1 when the time runs out, which matches neither signal and simply falls through
        // to the redraw.
        int sig = sigtimedwait(&signals, nullptr, &ts);
        if (sig == SIGINT || sig == SIGTERM) {
            interrupted = true;
            stop.Raise();
        }
        if (live && !allFinished()) {
            // The escape codes move the cursor home and clear the screen. The text is built before
            // the lock is taken, so channel threads wait only for the write itself.
            std::string screen = "\x1b[H\x1b[2J" + banner + "\n\n" +
                                 RenderTable(views(), SteadyClock::now(), staleAfter);
            std::lock_guard lock(gOutputMutex);
            std::fwrite(screen.data(), 1, screen.size(), stdout);
            std::fflush(stdout);
        }
    }
    for (auto& t : threads) t.join();

    // The summary.
    auto final = views();
    if (format == OutputFormat::kTable) {
        std::string table = RenderTable(final, SteadyClock::now(), staleAfter);
        if (live) table = "\x1b[H\x1b[2J" + banner + "\n\n" + table;
        Out(table);
    }
    int exitCode = 0;
    uint16_t expectedOpen = 0, whileRunning = 0, afterClose = 0;
    for (const auto& run : runs) {
        if (run->opened) ++expectedOpen;
        // Each thread read the count for itself, and one may have looked after a quick channel had
        // already closed. The highest reading is the one that counts: with three channels of which
        // two opened, it has to be 2.
        whileRunning = std::max(whileRunning, run->openCountWhileRunning);
        afterClose = std::max(afterClose, run->openCountAfterClose);
    }
    nlohmann::json summary;
    summary["type"] = "summary";
    summary["interrupted"] = interrupted;
    std::string text = interrupted ? "summary (interrupted):\n" : "summary:\n";
    for (size_t i = 0; i < runs.size(); ++i) {
        const ChannelRun& run = *runs[i];
        ChannelCounters c = run.channel->Counters();
        if (!run.failure.empty()) Error("channel " + std::to_string(i + 1) + ": " + run.failure);
        // A channel with an empty tag list has nothing to deliver, so no values is not a failure
        // there.
        bool noValues = !run.tags.empty() && c.valuesDelivered == 0;
        if (!run.opened || noValues) exitCode = 1;
        char line[512];
        std::snprintf(line, sizeof line,
                      "  channel %zu %s: %s\n"
                      "    poll steps %llu, transactions %llu, failures %llu, suspended %llu\n"
                      "    status reports: %s\n"
                      "    values delivered %llu, bytes sent %llu, received %llu\n",
                      i + 1, final[i].device.empty() ? "(no port)" : final[i].device.c_str(),
                      run.opened ? "opened" : "did not open",
                      static_cast<unsigned long long>(run.counters.steps.load()),
                      static_cast<unsigned long long>(run.counters.transactions.load()),
                      static_cast<unsigned long long>(run.counters.failures.load()),
                      static_cast<unsigned long long>(run.counters.suspended.load()),
                      ReportsText(c.reports).c_str(),
                      static_cast<unsigned long long>(c.valuesDelivered),
                      static_cast<unsigned long long>(run.channel->BytesSent()),
                      static_cast<unsigned long long>(run.channel->BytesReceived()));
        text += line;
        if (c.anomalies) {
            text += "    interface anomalies " + std::to_string(c.anomalies) + "\n";
        }
        nlohmann::json ch;
        ch["channel"] = i + 1;
        ch["device"] = final[i].device;
        ch["opened"] = run.opened.load();
        ch["poll_steps"] = run.counters.steps.load();
        ch["transactions"] = run.counters.transactions.load();
        ch["failures"] = run.counters.failures.load();
        ch["suspended"] = run.counters.suspended.load();
        // Made an object explicitly so that a channel without reports shows {} and not null. JSON
        // keys are strings, hence the conversion of each code.
        nlohmann::json reports = nlohmann::json::object();
        for (const auto& [code, times] : c.reports) reports[std::to_string(code)] = times;
        ch["status_reports"] = reports;
        ch["values_delivered"] = c.valuesDelivered;
        ch["bytes_sent"] = run.channel->BytesSent();
        ch["bytes_received"] = run.channel->BytesReceived();
        ch["anomalies"] = c.anomalies;
        summary["channels"].push_back(ch);
    }
    text += "  open count: " + std::to_string(whileRunning) + " while running (" +
            std::to_string(expectedOpen) + " channel(s) open), " + std::to_string(afterClose) +
            " after close";
    // Both halves must hold: as many ports open as channels that opened, and none left after
    // closing. Otherwise the run fails even if all values arrived.
    if (whileRunning != expectedOpen || afterClose != 0) {
        text += "  <- wrong";
        exitCode = 1;
    }
    summary["open_count"] = {
        {"while_running", whileRunning}, {"expected", expectedOpen}, {"after_close", afterClose}};
    if (format == OutputFormat::kJson) {
        Out(summary.dump());
    } else if (format == OutputFormat::kTable) {
        Out(text);
    } else {
        // With CSV the summary goes to stderr, as the banner did, so the rows on stdout stay free
        // of other text.
        Error(text);
    }
    return exitCode;
}

// ---- read / write ------------------------------------------------------------------------------

struct Target {
    std::string name;  // tag name, or empty for a bare address
    std::string address;
    uint16_t kind = 0;
};

// Tag names are tried first, so a tag whose name looks like an address hides that address, and the
// first of two equal names wins. Other text is taken as a bare address, with its kind derived from
// it, and must pass CheckAddress. A problem is reported here; the caller only has to return 2.
std::optional<Target> ResolveTarget(const std::string& text, const std::vector<TagEntry>& tags) {
    for (const auto& tag : tags) {
        if (tag.name == text) return Target{tag.name, tag.address, tag.kind};
    }
    Target target{"", text, KindForAddress(text)};
    if (auto problem = CheckAddress(target.kind, text, false)) {
        Error(text + ": " + *problem);
        return std::nullopt;
    }
    return target;
}

// The tag file serves only to turn a name into an address and kind. Tags and target are checked
// before the port is opened, so wrong input gives 2 without touching the device.
int RunRead(const Options& options, const DriverApi& api) {
    const ChannelOptions& channelOptions = options.channels.front();
    auto tags = LoadTags(channelOptions);
    if (!tags) return 2;
    auto target = ResolveTarget(options.target, *tags);
    if (!target) return 2;
    // No tag list: the driver reads only what the request names.
    HostChannel channel(1, {}, MakeOpener(channelOptions, options.trace, ""));
    channel.OnMessage(Error);
    DriverSession session(api, channel, SettingsOf(channelOptions), channelOptions.timeoutMs);
    if (!session.Open()) {
        Error("read: the port did not open");
        return 1;
    }
    ReadOutcome outcome = ReadOnce(session, target->address, target->kind);
    if (!outcome.gotValue) {
        // The cases are told apart in order: nothing sent comes first, because then the controller
        // was never asked and its silence says nothing. Result 1 after a command was sent points
        // to a missing or error reply.
        Error("read: no value came for " + target->address +
              (!outcome.sent ? " (nothing was sent: the driver has no read command for it)"
               : outcome.result == 1
                   ? " (the controller did not answer in time, or answered with an error)"
                   : ""));
        return 1;
    }
    Out(options.target + " = " + ValueText(target->kind, outcome.value));
    return 0;
}

// Digital kinds accept only the listed words, in any case, so "2" is refused and not taken as
// true. For other kinds the whole text must be a finite number: "1e3" gives 1000, while "12abc",
// "nan" and an empty text give nothing.
std::optional<double> ParseValue(uint16_t kind, const std::string& text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (kind == korvel::KIND_DIGITAL) {
        if (lower == "1" || lower == "on" || lower == "true") return 1.0;
        if (lower == "0" || lower == "off" || lower == "false") return 0.0;
        return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Everything that can be checked without the device comes first and returns 2: tags, target, value
// and range. After that a failure returns 1, and 0 means the request was done with a command
// actually sent and, if asked for, read back as expected.
int RunWrite(const Options& options, const DriverApi& api) {
    const ChannelOptions& channelOptions = options.channels.front();
    auto tags = LoadTags(channelOptions);
    if (!tags) return 2;
    // Splits at the first "=", so "D100=5" gives the target D100 and the value 5.
    size_t eq = options.target.find('=');
    std::string lhs = options.target.substr(0, eq);
    std::string valueText = options.target.substr(eq + 1);
    auto target = ResolveTarget(lhs, *tags);
    if (!target) return 2;
    auto value = ParseValue(target->kind, valueText);
    if (!value) {
        Error("write: \"" + valueText + "\" is not a " +
              (target->kind == korvel::KIND_DIGITAL ? "bit (0/1, on/off, true/false)" : "number"));
        return 2;
    }
    if (target->kind != korvel::KIND_DIGITAL) {
        // Checked before the port opens, which is what makes "nothing was sent" true. Digital
        // values need no check, as ParseValue yields only 0 or 1.
        if (auto problem = WriteRangeProblem(AddressType(target->address), *value)) {
            Error("write: " + valueText + " " + *problem + "; nothing was sent");
            return 2;
        }
    }
    HostChannel channel(1, {}, MakeOpener(channelOptions, options.trace, ""));
    channel.OnMessage(Error);
    DriverSession session(api, channel, SettingsOf(channelOptions), channelOptions.timeoutMs);
    if (!session.Open()) {
        Error("write: the port did not open");
        return 1;
    }
    std::string name = target->name.empty() ? "write" : target->name;
    WriteOutcome outcome =
        WriteOnce(session, name, target->address, target->kind, *value, options.suspended);
    std::string head = lhs + " = " + ValueText(target->kind, *value) + ": ";
    // Must be tested before the status, which means something only when the driver has handed the
    // request back.
    if (outcome.completions == 0) {
        Out(head + "not completed");
        Error("write: the driver did not hand the request back (result " +
              std::to_string(outcome.result) + "); nothing is known to be written");
        return 1;
    }
    if (outcome.status == korvel::REQUEST_FAILED) {
        Out(head + "failed (status 2)");
        return 1;
    }
    if (outcome.status != korvel::REQUEST_DONE) {
        Out(head + "status " + std::to_string(outcome.status));
        return 1;
    }
    if (!outcome.sent) {
        // Done without a command: the area has no write command, so the controller is unchanged.
        Out(head + "done (status 4) but nothing was sent");
        Error("write: no write command exists for " + target->address +
              "; the controller was not changed");
        return 1;
    }
    Out(head + "done (status 4)");
    if (!options.verify) return 0;
    ReadOutcome back = ReadOnce(session, target->address, target->kind, "verify");
    // The comparison below is exact, so the expected value is what the address type can store, not
    // what the user typed. Digital values are reduced to 0 or 1 for the same reason.
    double expected = target->kind == korvel::KIND_DIGITAL
                          ? (*value != 0 ? 1.0 : 0.0)
                          : StoredValue(AddressType(target->address), *value);
    if (!back.gotValue) {
        Error("write: verify: no value came back");
        return 1;
    }
    if (back.value != expected) {
        Error("write: verify: read back " + ValueText(target->kind, back.value) + ", expected " +
              ValueText(target->kind, expected));
        return 1;
    }
    Out(lhs + " verified: " + ValueText(target->kind, back.value));
    return 0;
}

// ---- settings / info --------------------------------------------------------------------------

int RunSettings(const Options& options, const DriverApi& api) {
    korvel::IProtocol* driver = api.installProtocol();
    if (!driver) {
        Error("InstallProtocol returned no driver object");
        return 1;
    }
    const std::string& settings = options.channels.front().settings;
    driver->SetSettings(settings.empty() ? kDefaultSettings : settings.c_str());
    char* text = driver->GetSettingsText();
    // The driver object is released before the text is looked at, so no return path below can leak
    // it. The text is a separate buffer that belongs to the caller and is released with free once
    // converted.
    api.uninstallProtocol(driver);
    if (!text) {
        Error("settings: the driver returned no text");
        return 1;
    }
    std::string shown = UnixLineEnds(Cp936ToTerminal(text));
    std::free(text);
    // Writes directly instead of calling Out, which would add a second newline to text that
    // already ends in one.
    std::lock_guard lock(gOutputMutex);
    std::fputs(shown.c_str(), stdout);
    if (!shown.empty() && shown.back() != '\n') std::fputc('\n', stdout);
    return 0;
}

int RunInfo(const DriverApi& api, const korvel::VersionInfo& info, int result,
            const std::string& path) {
    (void)api;
    Out("module:      " + path);
    Out("name:        " + std::string(FieldText(info.szName, sizeof info.szName)));
    Out("description: " +
        Cp936ToTerminal(FieldText(info.szDescription, sizeof info.szDescription)));
    Out("release:     " + std::string(FieldText(info.szRelease, sizeof info.szRelease)));
    Out("values:      " + std::to_string(info.nValueA) + " " + std::to_string(info.nValueB));
    // The fields are printed even when the driver reported an error; the result only decides the
    // exit code.
    if (result != 0) {
        Error("GetVersionInfo returned " + std::to_string(result));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::vector<std::string> args(argv + 1, argv + argc);
    ParseOutcome parsed = ParseCommandLine(args);
    // No options means there is nothing to run: exit code 0 comes with text that was asked for and
    // goes to stdout, anything else is a usage error for stderr.
    if (!parsed.options) {
        if (parsed.exitCode == 0) {
            std::fputs(parsed.text.c_str(), stdout);
        } else {
            Error(parsed.text + " (see " + kProgram + " --help)");
        }
        return parsed.exitCode;
    }
    const Options& options = *parsed.options;
    std::string path = options.module.empty() ? DefaultModulePath() : options.module;
    try {
        // Declared before any driver object exists and destroyed after the verb's function has
        // returned, so sessions and channels are gone by the time the module goes out of scope.
        PluginModule module(path);
        const DriverApi& api = module.Api();
        korvel::VersionInfo version;
        // Zeroed first, so that fields the driver leaves alone hold zeros and not leftover memory.
        // The call's result matters only to the info verb; the others go on regardless.
        std::memset(&version, 0, sizeof version);
        int versionResult = api.getVersionInfo(&version);
        switch (options.verb) {
            case Verb::kPoll:
                return RunPoll(options, api, version);
            case Verb::kRead:
                return RunRead(options, api);
            case Verb::kWrite:
                return RunWrite(options, api);
            case Verb::kSettings:
                return RunSettings(options, api);
            case Verb::kInfo:
                return RunInfo(api, version, versionResult, path);
        }
    } catch (const ModuleError& e) {
        Error(e.what());
        // A module problem counts as bad input, like an unusable tag file, while other exceptions
        // count as a failed operation and give 1.
        return 2;
    } catch (const std::exception& e) {
        Error(e.what());
        return 1;
    }
    return 0;
}
