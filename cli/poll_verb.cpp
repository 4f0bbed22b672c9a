// korvel-host poll: every tag of every channel, shown live on a terminal or as CSV rows or JSON
// lines, and a summary at the end.
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "cli/format.h"
#include "cli/poll_run.h"
#include "cli/verbs.h"
#include "hostcore/channel_setup.h"
#include "hostcore/terminal.h"
#include "hostcore/text.h"

namespace korvelhost {
namespace {

// The live screen is redrawn in place: the cursor goes home, each line overwrites the one
// before and clears what is left of it, and what lies below the table is cleared once. No
// clear-screen, so nothing flickers and nothing piles up in the scrollback.
constexpr const char* kClearOnce = "\x1b[2J";
constexpr const char* kHome = "\x1b[H";
constexpr const char* kClearToLineEnd = "\x1b[K";
constexpr const char* kClearBelow = "\x1b[J";
constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";
// Tags that do not fit the screen are shown a page at a time; the page turns this often.
constexpr std::chrono::seconds kPageTurn{3};

// Value rows or lines as they come, and the changes of the status reports.
void ShowAsItComes(HostChannel& channel, const Options& options, OutputFormat format, bool live,
                   const ExtraColumns& extra, Console& console) {
    HostChannel* ch = &channel;
    const auto staleAfter = std::chrono::milliseconds(options.staleMs);
    if (format == OutputFormat::kCsv || format == OutputFormat::kJson) {
        const bool json = format == OutputFormat::kJson;
        const bool local = options.time == TimeForm::kLocal;
        const bool onChange = options.onChange;
        const double deadband = options.deadband;
        // The value shown last per tag, and the tags whose last row said bad; the listeners run
        // on the channel's thread only.
        auto shown = std::make_shared<std::map<std::string, double>>();
        auto shownBad = std::make_shared<std::set<std::string>>();
        const std::string match = options.match;
        // Made on the console's thread: the channel's thread goes on to its next command.
        auto row = [=, &extra, &console](const TagValue& v, Quality q) {
            console.OutLater([index = ch->Index(), v, q, json, local, &extra] {
                std::vector<std::string> cells = extra.Of(index, v.name);
                return json ? JsonValueLine(index, v, q, extra.Names(), cells)
                            : CsvValueRow(index, v, q, local, cells);
            });
        };
        channel.OnValue([=](const TagValue& v) {
            if (!TagMatches(v.name, v.address, match)) return;
            // The first value after a bad row is news, changed or not: it is good again.
            const bool afterBad = shownBad->erase(v.name) > 0;
            if (onChange) {
                auto it = shown->find(v.name);
                std::optional<double> last;
                if (it != shown->end()) last = it->second;
                if (!afterBad && !ChangedEnough(v.kind, last, v.value, deadband)) return;
                (*shown)[v.name] = v.value;
            }
            row(v, QualityOf(v, SteadyClock::now(), staleAfter));
        });
        // Once per outage, every tag with its last value, also under --on-change.
        channel.OnBad([=](const std::vector<TagValue>& turned) {
            for (const TagValue& v : turned) {
                if (!TagMatches(v.name, v.address, match)) continue;
                shownBad->insert(v.name);
                row(v, Quality::kBad);
            }
        });
    }
    // Reports repeat every few transactions; show the changes only.
    auto last = std::make_shared<int>(0);
    channel.OnStatus([ch, format, last, live, &console](int code) {
        if (code == *last) return;
        *last = code;
        if (format == OutputFormat::kJson) {
            console.Out(JsonStatusLine(ch->Index(), code));
        } else if (!live) {
            console.Error("channel " + std::to_string(ch->Index()) + ": status " +
                          std::to_string(code) + " (" + korvel::StatusName(code) + ")");
        }
    });
}

// The wide CSV form: a column per tag of every channel, a row per scan of one channel. A cell
// holds a value that came during the scan; one that did not come stays empty rather than
// repeating an old value.
class WideRows {
  public:
    WideRows(const std::vector<std::unique_ptr<PollChannel>>& channels, bool localTime,
             const std::string& match)
        : m_local(localTime), m_seen(channels.size()) {
        const bool several = channels.size() > 1;
        for (size_t i = 0; i < channels.size(); ++i) {
            for (const TagEntry& tag : channels[i]->tags) {
                if (!TagMatches(tag.name, tag.address, match)) continue;
                m_columns.push_back(several ? "ch" + std::to_string(i + 1) + " " + tag.name
                                            : tag.name);
                m_where.push_back({i, tag.name});
            }
        }
    }
    std::string Header() const { return CsvWideHeader(m_columns); }

    // On the channel's thread: each channel touches only its own entry of m_seen.
    std::string Row(const PollChannel& run) {
        const size_t channel = static_cast<size_t>(run.channel->Index() - 1);
        std::map<std::string, TagValue> now;
        for (TagValue& v : run.channel->Snapshot()) now[v.name] = std::move(v);
        std::map<std::string, uint64_t>& seen = m_seen[channel];
        std::vector<std::string> cells;
        for (const auto& [index, name] : m_where) {
            std::string cell;
            auto it = now.find(name);
            if (index == channel && it != now.end() && it->second.known &&
                it->second.updates != seen[name]) {
                cell = ValueText(it->second.kind, it->second.value);
                seen[name] = it->second.updates;
            }
            cells.push_back(std::move(cell));
        }
        return CsvWideRow(std::chrono::system_clock::now(), run.channel->Index(), cells, m_local);
    }

  private:
    bool m_local;
    std::vector<std::string> m_columns;
    std::vector<std::pair<size_t, std::string>> m_where;  // channel index, tag name
    std::vector<std::map<std::string, uint64_t>> m_seen;  // updates shown, per channel
};

// The channels with only the tags --match shows.
std::vector<ChannelView> Matching(std::vector<ChannelView> views, const std::string& match) {
    for (ChannelView& view : views) {
        std::erase_if(view.values,
                      [&](const TagValue& v) { return !TagMatches(v.name, v.address, match); });
    }
    return views;
}

// The window the live table fills: COLUMNS and LINES, when set, before the terminal's own size,
// as ls and other tools take them.
bool WindowSize(size_t& columns, size_t& rows) {
    const bool known = TerminalSize(stdout, columns, rows);
    auto fromEnvironment = [](const char* name, size_t& value) {
        const char* text = std::getenv(name);
        if (!text || !*text) return false;
        char* end = nullptr;
        const unsigned long number = std::strtoul(text, &end, 10);
        if (*end != '\0' || number == 0 || number > 10000) return false;
        value = number;
        return true;
    };
    const bool byColumns = fromEnvironment("COLUMNS", columns);
    fromEnvironment("LINES", rows);
    return known || byColumns;
}

// Whether some tag of the channels is one --match shows.
bool AnyMatches(const std::vector<std::unique_ptr<PollChannel>>& channels,
                const std::string& match) {
    for (const auto& run : channels) {
        for (const TagEntry& tag : run->tags) {
            if (TagMatches(tag.name, tag.address, match)) return true;
        }
    }
    return false;
}

}  // namespace

namespace {

// The channels of the run with their tag files read; nothing when a file is unusable (reported).
std::optional<std::vector<std::unique_ptr<PollChannel>>> LoadPollChannels(const Options& options,
                                                                          Console& console) {
    std::vector<std::unique_ptr<PollChannel>> channels;
    bool filesOk = true;
    std::vector<std::string> notes;
    for (const auto& channelOptions : options.channels) {
        auto tags = LoadChannelFiles(channelOptions, console, notes);
        if (tags && tags->empty()) {
            console.Error(
                "poll: no tags to poll: give a tag file, for example --tags "
                "examples/tags.csv");
            tags.reset();
        }
        if (!tags) {
            filesOk = false;
            continue;
        }
        auto run = std::make_unique<PollChannel>();
        run->options = channelOptions;
        run->tags = std::move(*tags);
        channels.push_back(std::move(run));
    }
    if (!filesOk) return std::nullopt;
    if (!AnyMatches(channels, options.match)) {
        console.Error("poll: --match \"" + options.match + "\" is in no tag's name or address");
        return std::nullopt;
    }
    // What each channel talks to comes first, whatever the output: a value must never pass for
    // a controller's when it is the simulator's.
    for (size_t i = 0; i < channels.size(); ++i) {
        console.Error(DeviceLine(static_cast<int>(i + 1), channels[i]->options) + ", " +
                      std::to_string(channels[i]->tags.size()) + " tags");
    }
    for (const auto& note : notes) console.Note(note);
    return channels;
}

// The channels grouped into lines, each line with its one port; nothing when the channels of a
// line disagree, which has been reported then.
std::optional<std::vector<PollLine>> PlanPollLines(
    std::vector<std::unique_ptr<PollChannel>>& channels, Console& console) {
    std::vector<LineMember> members;
    for (size_t i = 0; i < channels.size(); ++i) {
        members.push_back(LineMemberOf(channels[i]->options, "channel " + std::to_string(i + 1)));
    }
    LinePlan plan = PlanLines(members);
    for (const auto& problem : plan.problems) console.Error("poll: " + problem.text);
    if (!plan.problems.empty()) return std::nullopt;
    std::vector<PollLine> lines;
    for (const auto& indices : plan.lines) {
        const ChannelOptions& first = channels[indices.front()]->options;
        PollLine line;
        line.channels = indices;
        line.port = std::make_unique<LinePort>(
            MakeOpener(first, {}, ""), std::chrono::milliseconds(first.device.extras.gapMs));
        for (size_t index : indices) {
            PollChannel& run = *channels[index];
            run.station = members[index].station;
            run.silence = SilenceRuleOf(run.options, indices.size() > 1);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// What a channel's station did, in words: set aside (and, in a run that is to end, stopped),
// or answering again.
std::string StationNews(const PollChannel& run, StationChange change, bool toEnd) {
    const std::string head = "channel " + std::to_string(run.channel->Index()) + ": ";
    const StationState state = run.stationBoard.Get();
    if (change == StationChange::kRestored) {
        return head + "station " + std::to_string(run.station) + " answers again";
    }
    const std::string text = head + SilenceText(run.station, state);
    if (toEnd) return text + "; stopped";
    return text + "; set aside, " + RetryText(run.silence);
}

// Where the run's output goes and in which form.
struct PollOutput {
    OutputFormat format;
    bool live;  // the table redrawn in place on a terminal
    bool csv;
    std::string banner;
    Console& console;

    // The table and its lines go to standard output; with CSV or JSON there, everything else
    // goes to standard error.
    void Say(const std::string& text) const {
        if (format == OutputFormat::kTable) {
            console.Out(text);
        } else {
            console.Error(text);
        }
    }
};

PollOutput ChooseOutput(const VerbContext& context, size_t channelCount) {
    OutputFormat format = context.options.format;
    bool tty = IsTerminal(stdout);
    if (format == OutputFormat::kAuto) format = tty ? OutputFormat::kTable : OutputFormat::kCsv;
    std::string banner = std::string(FieldText(context.version.szName, 64)) + " driver (" +
                         std::string(FieldText(context.version.szRelease, 64)) + "), " +
                         std::to_string(channelCount) + " channel(s)";
    if (format == OutputFormat::kTable) banner = context.console.Program() + ": " + banner;
    return PollOutput{format, format == OutputFormat::kTable && tty,
                      format == OutputFormat::kCsv || format == OutputFormat::kCsvWide, banner,
                      context.console};
}

// The banner and the headers before the first value.
void WriteHead(const PollOutput& out, const Options& options, const ExtraColumns& extra,
               const std::unique_ptr<WideRows>& wide) {
    if (out.format != OutputFormat::kTable) {
        out.console.Error(out.banner);
    } else if (!out.live) {
        out.console.Out(out.banner);
    }
    // Excel takes a CSV file for UTF-8 only when it begins with the byte-order mark.
    if (out.csv && options.bom) out.console.Write("\xEF\xBB\xBF");
    if (wide) out.console.Out(wide->Header());
    if (out.format == OutputFormat::kCsv) out.console.Out(CsvHeader(extra.Names()));
}

// Each channel's host channel, its port a lease of its line's.
void MakeHostChannels(std::vector<std::unique_ptr<PollChannel>>& channels,
                      const std::vector<PollLine>& lines, const Options& options,
                      const PollOutput& out, const ExtraColumns& extra) {
    Console& console = out.console;
    TraceSink trace = TraceSinkFor(options.trace, options.traceFile, console);
    for (const PollLine& line : lines) {
        for (size_t i : line.channels) {
            int index = static_cast<int>(i + 1);
            std::string prefix = channels.size() > 1 ? "ch" + std::to_string(index) + " " : "";
            channels[i]->channel = std::make_unique<HostChannel>(
                index, channels[i]->tags, MakeLineOpener(*line.port, trace, prefix));
        }
    }
    for (size_t i = 0; i < channels.size(); ++i) {
        PollChannel& run = *channels[i];
        run.channel->OnMessage([&console](const std::string& m) { console.Error(m); });
        ShowAsItComes(*run.channel, options, out.format, out.live, extra, console);
    }
}

PollRunPlan MakePlan(const Options& options, const PollOutput& out, WideRows* wide) {
    PollRunPlan plan;
    plan.plan.steps = options.count;
    plan.plan.countScans = options.CountsScans();
    plan.plan.scans = options.scans;
    plan.plan.interval = std::chrono::milliseconds(options.intervalMs);
    plan.plan.suspendFrom = options.suspendFrom;
    plan.plan.suspendSteps = options.suspendSteps;
    // A channel that opened and then lost its port is opened again; one that never opened ends.
    plan.plan.reopen = true;
    plan.durationSeconds = options.duration;
    plan.refresh = std::chrono::milliseconds(options.refreshMs);
    if (wide) {
        plan.onScan = [wide, &console = out.console](const PollChannel& run, uint64_t) {
            console.Out(wide->Row(run));
        };
    }
    if (!out.live) {
        const bool toEnd = plan.plan.EndsAtSilence();
        plan.onStation = [&out, toEnd](const PollChannel& run, StationChange change) {
            out.Say(StationNews(run, change, toEnd));
        };
    }
    return plan;
}

// The live screen: the banner, a blank line and the table, fitted to the terminal.
std::string LiveScreen(PollRun& pollRun, const PollOutput& out, SteadyClock::time_point began,
                       std::chrono::milliseconds staleAfter, const ExtraColumns& extra,
                       const std::string& match) {
    auto now = SteadyClock::now();
    ScreenSize size;
    size_t columns = 0, rows = 0;
    // The banner and a blank line above the table; the last line and column stay free, so
    // that no line wraps and the newline after the table never scrolls the screen.
    if (WindowSize(columns, rows) && columns > 1) {
        size = {columns - 1, rows > 4 ? rows - 3 : 0};
    }
    auto page = static_cast<size_t>((now - began) / kPageTurn);
    // The table's lines fit the screen already; the banner is cut here.
    const bool cut = size.columns > 0 && DisplayWidth(out.banner) > size.columns;
    std::string text = kHome + (cut ? PadToWidth(out.banner, size.columns) : out.banner) +
                       kClearToLineEnd + "\n" + kClearToLineEnd + "\n";
    for (const auto& line :
         TableLines(Matching(pollRun.Views(), match), now, staleAfter, size, page, extra)) {
        text += line + kClearToLineEnd + "\n";
    }
    return text + kClearBelow;
}

// The summary, and the exit status: 1 when a channel did not open, got no value at all or
// stopped at a silent station, or the open count was wrong.
ExitCode Finish(PollRun& pollRun, const PollOutput& out, bool interrupted) {
    ExitCode exit = kExitOk;
    for (const auto& run : pollRun.Channels()) {
        if (!run->failure.empty()) {
            out.console.Error("channel " + std::to_string(run->channel->Index()) + ": " +
                              run->failure);
        }
        bool noValues = !run->tags.empty() && run->channel->Counters().valuesDelivered == 0;
        if (!run->opened || noValues || run->silenced) exit = kExitFailed;
        // The live table's last picture holds no message: the silence is said once more.
        if (run->silenced && out.live) {
            out.console.Error(StationNews(*run, StationChange::kSetAside, true));
        }
    }
    PollSummary summary = pollRun.Summary(interrupted);
    if (!summary.OpenCountRight()) exit = kExitFailed;
    if (out.format == OutputFormat::kJson) {
        out.console.Out(SummaryJson(summary));
    } else {
        out.Say(SummaryText(summary));
    }
    return exit;
}

}  // namespace

ExitCode RunPoll(const VerbContext& context) {
    const Options& options = context.options;
    auto channels = LoadPollChannels(options, context.console);
    if (!channels) return kExitBadInput;
    std::optional<std::vector<PollLine>> lines = PlanPollLines(*channels, context.console);
    if (!lines) return kExitBadInput;
    // Read by the channels' threads too; it does not change once they run.
    ExtraColumns extra;
    for (size_t i = 0; i < channels->size(); ++i) {
        extra.Add(static_cast<int>(i + 1), (*channels)[i]->tags);
    }
    const PollOutput out = ChooseOutput(context, channels->size());
    std::unique_ptr<WideRows> wide;
    if (out.format == OutputFormat::kCsvWide) {
        wide =
            std::make_unique<WideRows>(*channels, options.time == TimeForm::kLocal, options.match);
    }
    WriteHead(out, options, extra, wide);
    MakeHostChannels(*channels, *lines, options, out, extra);

    PollRun pollRun(std::move(*channels), std::move(*lines), context.api);
    PollRunPlan plan = MakePlan(options, out, wide.get());
    // The value lines go out in batches; the live table is a screen drawn whole, at once.
    if (!out.live) {
        out.console.Hold(true);
        plan.flush = [&console = out.console] { console.Flush(); };
    }
    const auto began = SteadyClock::now();
    const auto staleAfter = std::chrono::milliseconds(options.staleMs);
    if (out.live) {
        out.console.Write(std::string(kHideCursor) + kClearOnce);
        plan.redraw = [&] {
            out.console.Write(LiveScreen(pollRun, out, began, staleAfter, extra, options.match));
        };
    }
    bool interrupted = pollRun.Run(plan);
    out.console.Hold(false);
    if (out.live) {
        out.console.Write(LiveScreen(pollRun, out, began, staleAfter, extra, options.match) +
                          kShowCursor);
    } else if (out.format == OutputFormat::kTable) {
        out.console.Out(RenderTable(Matching(pollRun.Views(), options.match), SteadyClock::now(),
                                    staleAfter, extra));
    }
    return Finish(pollRun, out, interrupted);
}

}  // namespace korvelhost
