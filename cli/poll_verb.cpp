// korvel-host poll: every tag of every channel, shown live on a terminal or as CSV rows or JSON
// lines, and a summary at the end.
#include <map>
#include <memory>
#include <optional>

#include "cli/format.h"
#include "cli/poll_run.h"
#include "cli/verbs.h"
#include "hostcore/channel_setup.h"
#include "hostcore/settings_string.h"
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
        // The value shown last per tag; the listener runs on the channel's thread only.
        auto shown = std::make_shared<std::map<std::string, double>>();
        channel.OnValue([=, &extra, &console](const TagValue& v) {
            if (onChange) {
                auto it = shown->find(v.name);
                std::optional<double> last;
                if (it != shown->end()) last = it->second;
                if (!ChangedEnough(v.kind, last, v.value, deadband)) return;
                (*shown)[v.name] = v.value;
            }
            Quality q = QualityOf(v, ch->Counters().lastStatus, SteadyClock::now(), staleAfter);
            std::vector<std::string> cells = extra.Of(ch->Index(), v.name);
            console.Out(json ? JsonValueLine(ch->Index(), v, q, extra.Names(), cells)
                             : CsvValueRow(ch->Index(), v, q, local, cells));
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
    WideRows(const std::vector<std::unique_ptr<PollChannel>>& channels, bool localTime)
        : m_local(localTime), m_seen(channels.size()) {
        const bool several = channels.size() > 1;
        for (size_t i = 0; i < channels.size(); ++i) {
            for (const TagEntry& tag : channels[i]->tags) {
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

}  // namespace

namespace {

// The channels of the run with their tag files read; nothing when a file is unusable (reported).
std::optional<std::vector<std::unique_ptr<PollChannel>>> LoadPollChannels(const Options& options,
                                                                          Console& console) {
    std::vector<std::unique_ptr<PollChannel>> channels;
    bool filesOk = true;
    for (const auto& channelOptions : options.channels) {
        auto tags = LoadChannelFiles(channelOptions, console);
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
    return channels;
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

void MakeHostChannels(std::vector<std::unique_ptr<PollChannel>>& channels, const Options& options,
                      const PollOutput& out, const ExtraColumns& extra) {
    Console& console = out.console;
    TraceSink trace = TraceSinkFor(options.trace, options.traceFile, console);
    for (size_t i = 0; i < channels.size(); ++i) {
        PollChannel& run = *channels[i];
        int index = static_cast<int>(i + 1);
        std::string prefix = channels.size() > 1 ? "ch" + std::to_string(index) + " " : "";
        run.channel =
            std::make_unique<HostChannel>(index, run.tags, MakeOpener(run.options, trace, prefix));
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
    plan.durationSeconds = options.duration;
    plan.refresh = std::chrono::milliseconds(options.refreshMs);
    if (wide) {
        plan.onScan = [wide, &console = out.console](const PollChannel& run, uint64_t) {
            console.Out(wide->Row(run));
        };
    }
    if (!out.live) {
        plan.onOpened = [&out](const PollChannel& run) {
            auto line = run.channel->LastPortSettings();
            if (!line) return;
            out.Say("channel " + std::to_string(run.channel->Index()) + ": " +
                    run.channel->DeviceDescription() + ", " + LineText(*line) + ", station " +
                    std::to_string(StationOf(SettingsOf(run.options))) + ", " +
                    std::to_string(run.tags.size()) + " tags");
        };
    }
    return plan;
}

// The live screen: the banner, a blank line and the table, fitted to the terminal.
std::string LiveScreen(PollRun& pollRun, const PollOutput& out, SteadyClock::time_point began,
                       std::chrono::milliseconds staleAfter, const ExtraColumns& extra) {
    auto now = SteadyClock::now();
    ScreenSize size;
    size_t columns = 0, rows = 0;
    // The banner and a blank line above the table; the last line and column stay free, so
    // that no line wraps and the newline after the table never scrolls the screen.
    if (TerminalSize(stdout, columns, rows) && rows > 4 && columns > 1) {
        size = {columns - 1, rows - 3};
    }
    auto page = static_cast<size_t>((now - began) / kPageTurn);
    // The table's lines fit the screen already; the banner is cut here.
    const bool cut = size.columns > 0 && DisplayWidth(out.banner) > size.columns;
    std::string text = kHome + (cut ? PadToWidth(out.banner, size.columns) : out.banner) +
                       kClearToLineEnd + "\n" + kClearToLineEnd + "\n";
    for (const auto& line : TableLines(pollRun.Views(), now, staleAfter, size, page, extra)) {
        text += line + kClearToLineEnd + "\n";
    }
    return text + kClearBelow;
}

// The summary, and the exit status: 1 when a channel did not open or got no value at all, or
// the open count was wrong.
ExitCode Finish(PollRun& pollRun, const PollOutput& out, bool interrupted) {
    ExitCode exit = kExitOk;
    for (const auto& run : pollRun.Channels()) {
        if (!run->failure.empty()) {
            out.console.Error("channel " + std::to_string(run->channel->Index()) + ": " +
                              run->failure);
        }
        bool noValues = !run->tags.empty() && run->channel->Counters().valuesDelivered == 0;
        if (!run->opened || noValues) exit = kExitFailed;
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
    // Read by the channels' threads too; it does not change once they run.
    ExtraColumns extra;
    for (size_t i = 0; i < channels->size(); ++i) {
        extra.Add(static_cast<int>(i + 1), (*channels)[i]->tags);
    }
    const PollOutput out = ChooseOutput(context, channels->size());
    std::unique_ptr<WideRows> wide;
    if (out.format == OutputFormat::kCsvWide) {
        wide = std::make_unique<WideRows>(*channels, options.time == TimeForm::kLocal);
    }
    WriteHead(out, options, extra, wide);
    MakeHostChannels(*channels, options, out, extra);

    PollRun pollRun(std::move(*channels), context.api);
    PollRunPlan plan = MakePlan(options, out, wide.get());
    const auto began = SteadyClock::now();
    const auto staleAfter = std::chrono::milliseconds(options.staleMs);
    if (out.live) {
        out.console.Write(std::string(kHideCursor) + kClearOnce);
        plan.redraw = [&] {
            out.console.Write(LiveScreen(pollRun, out, began, staleAfter, extra));
        };
    }
    bool interrupted = pollRun.Run(plan);
    if (out.live) {
        out.console.Write(LiveScreen(pollRun, out, began, staleAfter, extra) + kShowCursor);
    } else if (out.format == OutputFormat::kTable) {
        out.console.Out(RenderTable(pollRun.Views(), SteadyClock::now(), staleAfter, extra));
    }
    return Finish(pollRun, out, interrupted);
}

}  // namespace korvelhost
