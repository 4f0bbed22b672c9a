#include "cli/poll_run.h"

#include <algorithm>
#include <latch>
#include <thread>

#include "hostcore/channel_setup.h"
#include "hostcore/interrupts.h"

namespace korvelhost {
namespace {

// One channel's thread: open, wait until every channel has opened (so that the open count is
// read while all are open), poll, close, wait until all have closed, read the count again.
void Serve(PollChannel& run, const DriverApi& api, const PollRunPlan& plan, StopSignal& stop,
           std::latch& allOpened, std::latch& allClosed) {
    std::unique_ptr<DriverSession> session;
    try {
        session = std::make_unique<DriverSession>(api, *run.channel, SettingsOf(run.options),
                                                  run.options.timeoutMs);
        run.opened = session->Open();
        if (run.opened && plan.onOpened) plan.onOpened(run);
    } catch (const std::exception& e) {
        run.failure = e.what();
    }
    allOpened.arrive_and_wait();
    if (session) run.openCountWhileRunning = session->Driver().GetOpenCount();
    if (run.opened) {
        PollPlan poll = plan.plan;
        if (plan.onScan) poll.onScan = [&](uint64_t scan) { plan.onScan(run, scan); };
        RunChannelLoop(*session, poll, stop, run.counters);
    }
    run.ended = SteadyClock::now();
    run.hasEnded = true;
    if (session) session->Close();
    allClosed.arrive_and_wait();
    if (session) run.openCountAfterClose = session->Driver().GetOpenCount();
    session.reset();
    run.finished = true;
}

}  // namespace

PollRun::PollRun(std::vector<std::unique_ptr<PollChannel>> channels, const DriverApi& api)
    : m_channels(std::move(channels)), m_api(api), m_rates(m_channels.size()) {}

bool PollRun::Run(const PollRunPlan& plan) {
    // Interrupts are taken by this thread alone, before the channel threads start.
    InterruptWatch interrupts;

    StopSignal stop;
    std::latch allOpened(static_cast<std::ptrdiff_t>(m_channels.size()));
    std::latch allClosed(static_cast<std::ptrdiff_t>(m_channels.size()));
    m_began = SteadyClock::now();
    std::vector<std::thread> threads;
    for (auto& channel : m_channels) {
        threads.emplace_back(
            [&, run = channel.get()] { Serve(*run, m_api, plan, stop, allOpened, allClosed); });
    }

    auto deadline = plan.durationSeconds > 0
                        ? m_began + std::chrono::duration_cast<SteadyClock::duration>(
                                        std::chrono::duration<double>(plan.durationSeconds))
                        : SteadyClock::time_point::max();
    auto allFinished = [&] {
        return std::all_of(m_channels.begin(), m_channels.end(),
                           [](const auto& run) { return run->finished.load(); });
    };
    bool interrupted = false;
    while (!allFinished()) {
        auto now = SteadyClock::now();
        if (now >= deadline) {
            stop.Raise();
            deadline = SteadyClock::time_point::max();
        }
        // Once stopping, look often: the channels end within one reply time-out.
        auto wait = std::chrono::milliseconds(stop.Raised() ? 10
                                              : plan.redraw ? plan.refresh.count()
                                                            : 100);
        if (deadline != SteadyClock::time_point::max()) {
            wait = std::min(wait,
                            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                std::chrono::milliseconds(1));
        }
        if (interrupts.WaitFor(wait)) {
            interrupted = true;
            stop.Raise();
        }
        if (plan.redraw && !allFinished()) plan.redraw();
    }
    for (auto& t : threads) t.join();
    return interrupted;
}

std::vector<ChannelView> PollRun::Views() {
    std::vector<ChannelView> out;
    auto now = SteadyClock::now();
    for (size_t i = 0; i < m_channels.size(); ++i) {
        const PollChannel& run = *m_channels[i];
        ChannelView view;
        view.index = static_cast<int>(i + 1);
        view.device = run.channel->DeviceDescription();
        view.values = run.channel->Snapshot();
        view.counters = run.channel->Counters();
        view.transactions = run.counters.transactions;
        view.failures = run.counters.failures;
        view.seconds =
            std::chrono::duration<double>((run.hasEnded ? run.ended : now) - m_began).count();
        if (!run.hasEnded) m_rates[i].Add(now, view.transactions);
        // Before two samples (a table printed once at the end), the run's average.
        view.rate = m_rates[i].PerSecond().value_or(
            view.seconds > 0 ? static_cast<double>(view.transactions) / view.seconds : 0);
        if (auto last = run.counters.lastFailure.Get()) {
            view.lastFailure = FailureText(last->first);
            view.lastFailureAt = last->second;
        }
        out.push_back(std::move(view));
    }
    return out;
}

PollSummary PollRun::Summary(bool interrupted) const {
    PollSummary summary;
    summary.interrupted = interrupted;
    for (size_t i = 0; i < m_channels.size(); ++i) {
        const PollChannel& run = *m_channels[i];
        ChannelCounters c = run.channel->Counters();
        ChannelSummary ch;
        ch.index = static_cast<int>(i + 1);
        ch.device = run.channel->DeviceDescription();
        ch.opened = run.opened;
        ch.steps = run.counters.steps;
        ch.transactions = run.counters.transactions;
        ch.failures = run.counters.failures;
        ch.suspended = run.counters.suspended;
        ch.failureReasons = run.counters.reasons.Counts();
        for (TagValue& value : run.channel->Snapshot()) {
            const bool listed = !value.address.empty();
            if (listed && (!value.known || value.problem)) ch.withoutValue.push_back(value);
        }
        ch.reports = c.reports;
        ch.valuesDelivered = c.valuesDelivered;
        ch.bytesSent = run.channel->BytesSent();
        ch.bytesReceived = run.channel->BytesReceived();
        ch.anomalies = c.anomalies;
        summary.channels.push_back(std::move(ch));
        if (run.opened) ++summary.openExpected;
        summary.openWhileRunning = std::max(summary.openWhileRunning, run.openCountWhileRunning);
        summary.openAfterClose = std::max(summary.openAfterClose, run.openCountAfterClose);
    }
    return summary;
}

}  // namespace korvelhost
