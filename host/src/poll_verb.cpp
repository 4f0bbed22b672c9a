// korvel-host poll: every tag of every channel, shown live on a terminal or as CSV rows or JSON
// lines, and a summary at the end.
#include <memory>

#include "host/src/channel_setup.h"
#include "host/src/format.h"
#include "host/src/poll_run.h"
#include "host/src/settings_string.h"
#include "host/src/terminal.h"
#include "host/src/text.h"
#include "host/src/verbs.h"

namespace korvelhost {
namespace {

// ANSI sequences: cursor to the top left, then erase the whole screen.
constexpr const char* kClearScreen = "\x1b[H\x1b[2J";

// Value rows or lines as they come, and the changes of the status reports.
void ShowAsItComes(HostChannel& channel, OutputFormat format, bool live,
                   std::chrono::milliseconds staleAfter, Console& console) {
    HostChannel* ch = &channel;
    // A table gets no value callback; RenderTable draws it from PollRun's views instead.
    if (format == OutputFormat::kCsv || format == OutputFormat::kJson) {
        bool json = format == OutputFormat::kJson;
        channel.OnValue([ch, json, staleAfter, &console](const TagValue& v) {
            // The quality is judged at delivery, from the channel's latest status and the value's
            // age at that moment.
            Quality q = QualityOf(v, ch->Counters().lastStatus, SteadyClock::now(), staleAfter);
            console.Out(json ? JsonValueLine(ch->Index(), v, q) : CsvValueRow(ch->Index(), v, q));
        });
    }
    // Reports repeat every few transactions; show the changes only.
    auto last = std::make_shared<int>(0);
    // std::function may copy the closure, so the last code sits behind a shared pointer that all
    // copies use. It starts at 0, so codes 0, 0, 5, 5, 0 report just 5 and then 0.
    channel.OnStatus([ch, format, last, live, &console](int code) {
        if (code == *last) return;
        *last = code;
        if (format == OutputFormat::kJson) {
            console.Out(JsonStatusLine(ch->Index(), code));
        } else if (!live) {
            // Not for a live table, whose redraws own the screen.
            console.Error("channel " + std::to_string(ch->Index()) + ": status " +
                          std::to_string(code) + " (" + StatusMeaning(code) + ")");
        }
    });
}

}  // namespace

// Runs in a fixed order: load every channel's files, settle the format, hook up the callbacks,
// run, then report failures and the summary. No HostChannel is made until every tag list has
// loaded.
ExitCode RunPoll(const VerbContext& context) {
    const Options& options = context.options;
    Console& console = context.console;
    std::vector<std::unique_ptr<PollChannel>> channels;
    bool filesOk = true;
    for (const auto& channelOptions : options.channels) {
        auto tags = LoadChannelFiles(channelOptions, console);
        // An empty tag list joins the failed loads below. The loop goes on after a bad channel, so
        // one run reports the problems of all of them.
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
    if (!filesOk) return kExitBadInput;

    OutputFormat format = options.format;
    bool tty = IsTerminal(stdout);
    if (format == OutputFormat::kAuto) format = tty ? OutputFormat::kTable : OutputFormat::kCsv;
    // A table asked for with --format table but sent to a file or pipe is not live: it is printed
    // once, at the end.
    const bool live = format == OutputFormat::kTable && tty;
    const auto staleAfter = std::chrono::milliseconds(options.staleMs);
    const bool several = channels.size() > 1;
    // The table and its lines go to standard output; with CSV or JSON there, everything else
    // goes to standard error.
    auto say = [&console, format](const std::string& text) {
        if (format == OutputFormat::kTable) {
            console.Out(text);
        } else {
            console.Error(text);
        }
    };

    std::string banner = std::string(FieldText(context.version.szName, 64)) + " driver (" +
                         std::string(FieldText(context.version.szRelease, 64)) + "), " +
                         std::to_string(channels.size()) + " channel(s)";
    if (format == OutputFormat::kTable) {
        banner = console.Program() + ": " + banner;
        // A live screen carries the banner in every redraw, so it is not printed here.
        if (!live) console.Out(banner);
    } else {
        console.Error(banner);
    }
    if (format == OutputFormat::kCsv) console.Out(CsvHeader());

    for (size_t i = 0; i < channels.size(); ++i) {
        PollChannel& run = *channels[i];
        int index = static_cast<int>(i + 1);
        std::string prefix = several ? "ch" + std::to_string(index) + " " : "";
        run.channel = std::make_unique<HostChannel>(
            index, run.tags, MakeOpener(run.options, options.trace, prefix, console));
        // Callbacks go in before the run starts, so its first values and reports are not missed.
        run.channel->OnMessage([&console](const std::string& m) { console.Error(m); });
        ShowAsItComes(*run.channel, format, live, staleAfter, console);
    }

    // `channels` is given away here; from now on go through pollRun.Channels().
    PollRun pollRun(std::move(channels), context.api);
    PollRunPlan plan;
    plan.plan.steps = options.count;
    plan.plan.suspendFrom = options.suspendFrom;
    plan.plan.suspendSteps = options.suspendSteps;
    plan.durationSeconds = options.duration;
    plan.refresh = std::chrono::milliseconds(options.refreshMs);
    if (!live) {
        plan.onOpened = [&say](const PollChannel& run) {
            auto line = run.channel->LastPortSettings();
            if (!line) return;
            say("channel " + std::to_string(run.channel->Index()) + ": " +
                run.channel->DeviceDescription() + ", " + LineText(*line) + ", station " +
                std::to_string(StationOf(SettingsOf(run.options))) + ", " +
                std::to_string(run.tags.size()) + " tags");
        };
    }
    // Holds `banner` and `pollRun` by reference, so it must not outlive this function. The redraws
    // and the last picture after the run both use it.
    auto screen = [&] {
        return kClearScreen + banner + "\n\n" +
               RenderTable(pollRun.Views(), SteadyClock::now(), staleAfter);
    };
    if (live) plan.redraw = [&] { console.Write(screen()); };
    bool interrupted = pollRun.Run(plan);

    // Drawn once more after the run, so the last values show even if they came after the final
    // redraw.
    if (format == OutputFormat::kTable) {
        console.Out(live ? screen() : RenderTable(pollRun.Views(), SteadyClock::now(), staleAfter));
    }
    ExitCode exit = kExitOk;
    for (const auto& run : pollRun.Channels()) {
        // The failure text by itself does not change the exit code: a channel counts as failed
        // when it never opened or delivered no value at all. One such channel is enough to fail
        // the whole run.
        if (!run->failure.empty()) {
            console.Error("channel " + std::to_string(run->channel->Index()) + ": " + run->failure);
        }
        bool noValues = !run->tags.empty() && run->channel->Counters().valuesDelivered == 0;
        if (!run->opened || noValues) exit = kExitFailed;
    }
    PollSummary summary = pollRun.Summary(interrupted);
    // This can fail the run even when each channel did well.
    if (!summary.OpenCountRight()) exit = kExitFailed;
    if (format == OutputFormat::kJson) {
        console.Out(SummaryJson(summary));
    } else {
        say(SummaryText(summary));
    }
    return exit;
}

}  // namespace korvelhost
