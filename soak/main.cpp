// korvel-soak: the driver under every fault of the line, as a host runs it. It loads the built
// module with dlopen, gives each channel (a thread with its own driver object) a host channel and a
// TCP port of its own to a mewtocol-sim child process that drops, delays, garbles, cuts,
// bit-flips and refuses replies, polls and writes for a while, and judges everything the driver
// hands back:
//   - no wrong value: every value is the register's known value, or for a write register one the
//     controller may hold given the writes so far (see Register::MayHold);
//   - every write handed back exactly once, within its WriteValue call;
//   - no write reported done that the controller does not hold, read at the end through a reader
//     that waits out every fault;
//   - recovery: against a fault-free simulator with the same memory, every tag good and
//     communication reported good within a bounded number of poll steps.
// Prints a summary and exits 1 on any violation, 2 on a bad command line or setup failure.
#include <dlfcn.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "soak/channel.h"
#include "soak/plan.h"
#include "soak/sim_process.h"

namespace {

// The link names the running program whatever the current folder is. If it cannot be read, the
// bare name is returned.
std::string BesideExecutable(const std::string& name) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? name : (self.parent_path() / name).string();
}

// The format must take exactly one double; the result is cut at 63 characters.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string WriteMemoryFile(const std::filesystem::path& folder, const std::string& name,
                            const std::string& text) {
    const std::filesystem::path path = folder / name;
    // The temporary stream is closed at the end of this statement, so the text is flushed before
    // the path is given to a child process.
    std::ofstream(path) << text;
    return path.string();
}

}  // namespace

// Sets up the module and the simulator, then moves in step with the channel threads from one
// barrier to the next. Shared data without atomics, such as the held memory and the counts, is
// written by one side and read by the other only after a barrier or join.
int main(int argc, char** argv) {
    soak::Settings settings;
    std::string modulePath = BesideExecutable("Korvel_Mewtocol.so");
    std::string simPath = BesideExecutable("mewtocol-sim");

    CLI::App app{"korvel-soak: the driver under line faults, with every value and write judged"};
    // The last of a repeated option counts, so that scripts/soak's defaults can be overridden.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.footer(
        "Checks: every delivered value is the register's known value or one the controller may\n"
        "hold after the writes so far; every write is handed back exactly once; no write reported\n"
        "done that the controller does not hold at the end; after the faults stop, every tag good\n"
        "and communication reported good within --recovery-steps. Exit 1 on any violation.");
    // The check covers a path given as an option. A default path that does not exist shows up
    // later, when the module is loaded or the simulator started.
    app.add_option("--module", modulePath, "the plug-in module")->check(CLI::ExistingFile);
    app.add_option("--sim", simPath, "the mewtocol-sim program")->check(CLI::ExistingFile);
    app.add_option("--channels", settings.channels, "channels, each a thread and a driver")
        ->check(CLI::Range(1, 5));
    app.add_option("--duration", settings.faultSeconds, "seconds of the fault phase")
        ->check(CLI::Range(1.0, 86400.0));
    app.add_option("--timeout", settings.timeoutMs, "the driver's time-out in ms")
        ->check(CLI::Range(400, 65535));
    app.add_option("--late-ms", settings.lateMs, "how late a late reply comes, ms")
        ->check(CLI::Range(0, 60000));
    app.add_option("--rate", settings.rate, "the rate of each fault kind")
        ->check(CLI::Range(0.0, 0.15));
    app.add_option("--seed", settings.seed, "the simulator's fault seed");
    app.add_option("--write-every", settings.writeEvery,
                   "a write after every N poll steps (0: none)")
        ->check(CLI::Range(0, 1000));
    app.add_option("--recovery-steps", settings.recoverySteps,
                   "poll steps allowed to recover once the faults stop")
        ->check(CLI::Range(1, 10000));
    app.add_option("--show", settings.shownViolations, "violations shown in detail");
    // The macro returns from main on a bad option or on --help, so it stands before anything is
    // loaded, created or started.
    CLI11_PARSE(app, argc, argv);

    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a run. RTLD_LOCAL keeps
    // the module's symbols to itself, so the two entry points are looked up by name.
    void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "korvel-soak: %s\n", dlerror());
        return 2;
    }
    soak::Api api;
    api.install = reinterpret_cast<korvel::InstallProtocolFn>(dlsym(module, "InstallProtocol"));
    api.uninstall =
        reinterpret_cast<korvel::UninstallProtocolFn>(dlsym(module, "UninstallProtocol"));
    if (api.install == nullptr || api.uninstall == nullptr) {
        std::fprintf(stderr, "korvel-soak: %s lacks its exports\n", modulePath.c_str());
        return 2;
    }

    std::error_code error;
    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char folderTemplate[] = "/tmp/korvel-soak-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) {
        std::fprintf(stderr, "korvel-soak: no temporary folder\n");
        return 2;
    }
    const std::filesystem::path folder = folderTemplate;
    // One start time serves all channels, so times in their messages can be compared.
    const auto start = soak::Clock::now();
    soak::Report report(start, settings.shownViolations);

    // The same text goes to each of the six fault options, so the rate is per kind and not a total
    // to be shared.
    const std::string rate = Format("%g", settings.rate);
    // Declared outside the try block so that the simulator lives on after it. No thread runs yet,
    // so a failed start can simply return.
    std::unique_ptr<soak::SimProcess> faulty;
    try {
        faulty = std::make_unique<soak::SimProcess>(
            simPath,
            std::vector<std::string>{
                "--no-demo", "--memory",
                WriteMemoryFile(folder, "faulty.mem", soak::MemoryFile(settings.channels, {})),
                "--seed", std::to_string(settings.seed), "--late-ms",
                std::to_string(settings.lateMs), "--drop", rate, "--late", rate, "--garbage", rate,
                "--truncate", rate, "--bitflip", rate, "--error", rate});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvel-soak: %s\n", e.what());
        return 2;
    }
    // The ratio tells whether late replies miss the time-out: 2000 ms against 400 ms prints as
    // 5.0x.
    std::printf(
        "korvel-soak: %d channels, %g s of faults (each kind %s), time-out %u ms, late "
        "replies %u ms (%.1fx the time-out), seed %llu\n",
        settings.channels, settings.faultSeconds, rate.c_str(), settings.timeoutMs, settings.lateMs,
        static_cast<double>(settings.lateMs) / settings.timeoutMs,
        static_cast<unsigned long long>(settings.seed));
    // Redirected output is buffered, and without the flush this line could stay unseen for the
    // whole run.
    std::fflush(stdout);

    // Phases, each ended by every channel and the main thread: open; the open count; faults; the
    // main thread reads the memory and starts the fault-free simulator; recovery and close; the
    // open count.
    std::barrier<> phase(settings.channels + 1);
    std::atomic<bool> stopFaults{false};
    // Tells the channels to skip their work, never to skip a barrier. A thread that returned early
    // would leave the others waiting for its arrival forever.
    std::atomic<bool> abandon{false};
    std::atomic<uint16_t> cleanPort{0};
    // Needs no lock: the main thread fills it while every channel waits between two barriers, and
    // after that it is only read.
    std::map<uint16_t, uint16_t> held;
    std::vector<std::unique_ptr<soak::Channel>> channels;
    // Sized before the threads start, so each thread writes its own element and nothing is
    // reallocated under it.
    std::vector<uint16_t> openCounts(static_cast<size_t>(settings.channels));
    std::vector<uint16_t> closedCounts(static_cast<size_t>(settings.channels));
    std::vector<uint64_t> faultCommands(static_cast<size_t>(settings.channels));
    // All channels are built before the first thread starts, because growing the vector would
    // disturb threads that index it.
    for (int c = 0; c < settings.channels; ++c) {
        channels.push_back(std::make_unique<soak::Channel>(c, api, settings, report));
    }
    std::vector<std::thread> threads;
    for (int c = 0; c < settings.channels; ++c) {
        // The index is captured by value since the loop changes it. Everything else is captured by
        // reference, which holds because the threads are joined before main returns.
        threads.emplace_back([&, c] {
            soak::Channel& channel = *channels[static_cast<size_t>(c)];
            const bool opened = channel.Open(faulty->Port());
            // Set before the barrier, so every channel sees a failed open of any other before it
            // decides to run.
            if (!opened) abandon = true;
            phase.arrive_and_wait();
            // Read between two barriers, when every channel has tried to open and none has closed
            // yet. With four channels each driver must answer 4.
            openCounts[static_cast<size_t>(c)] = channel.OpenCount();
            phase.arrive_and_wait();
            if (opened && !abandon) channel.RunFaults(stopFaults);
            // Taken before recovery adds its own commands, so the summary can tell the fault phase
            // apart.
            faultCommands[static_cast<size_t>(c)] = channel.Stats().commands;
            // The two waits in a row park the channel. In between, the main thread reads the
            // controller's memory, checks this channel's write records and sets the clean port.
            phase.arrive_and_wait();
            phase.arrive_and_wait();  // the memory is read, the clean simulator runs
            if (opened && !abandon) channel.RunRecovery(cleanPort, held);
            // Runs in abandoned runs too, so that a driver which did open is closed before the
            // final count.
            channel.Close();
            phase.arrive_and_wait();
            // Read after the barrier, because until then another channel may still be open and the
            // count would rightly not be 0.
            closedCounts[static_cast<size_t>(c)] = channel.OpenCount();
            channel.Uninstall();
        });
    }

    // These two waits pair with the channels' waits after opening and after reading the open
    // count. Each side must make the same number of waits, or the phases slip.
    phase.arrive_and_wait();
    phase.arrive_and_wait();
    // Skipped when abandoned, since a channel that failed to open makes a lower count expected.
    for (int c = 0; c < settings.channels; ++c) {
        if (!abandon && openCounts[static_cast<size_t>(c)] != settings.channels) {
            report.Add(soak::Check::kOther, c,
                       "open count " + std::to_string(openCounts[static_cast<size_t>(c)]) +
                           " with every channel open");
        }
    }
    const auto faultsStart = soak::Clock::now();
    if (!abandon) {
        std::this_thread::sleep_for(std::chrono::duration<double>(settings.faultSeconds));
    }
    // The channels finish the step under way before they arrive, so the time measured after the
    // barrier can exceed the one asked for.
    stopFaults = true;
    phase.arrive_and_wait();
    const double faultSeconds =
        std::chrono::duration<double>(soak::Clock::now() - faultsStart).count();

    // The controller's memory through every fault, nobody else writing.
    const auto readStart = soak::Clock::now();
    // The simulator with the faults is still running at this point, and its memory shows which
    // writes took effect, including those whose replies were lost.
    soak::TcpLink reader;
    bool memoryRead = reader.Connect(faulty->Port());
    // These two blocks must cover all the known words. The comparison below indexes the map with
    // [], which would insert 0 for a word that was not read.
    std::vector<std::pair<uint16_t, uint16_t>> blocks = {{0, soak::kBlockWords},
                                                         {soak::kBlockWords, soak::kBlockWords}};
    for (int c = 0; c < settings.channels; ++c) {
        blocks.emplace_back(soak::WriteRegister(c, 0), soak::kBlockWords);
    }
    for (const auto& [first, words] : blocks) {
        // The first failed block ends the reading. The map may then be partly filled, so its later
        // uses depend on memoryRead or on abandon.
        const auto values =
            memoryRead ? soak::ReadRegisters(reader, first, words, settings.lateMs) : std::nullopt;
        if (!values) {
            memoryRead = false;
            break;
        }
        for (uint16_t i = 0; i < words; ++i) held[first + i] = (*values)[i];
    }
    reader.Close();
    const double readSeconds =
        std::chrono::duration<double>(soak::Clock::now() - readStart).count();
    // Channel -1 marks a violation that belongs to no single channel. Without the memory there is
    // nothing to judge recovery against, so that phase is dropped.
    if (!memoryRead) {
        report.Add(soak::Check::kOther, -1, "the controller's memory could not be read");
        abandon = true;
    }
    // The channels write only to their own write registers, so these words must still hold their
    // known values.
    for (uint16_t w = 0; memoryRead && w < soak::kKnownWords; ++w) {
        if (held[w] != soak::KnownValue(w)) {
            report.Add(soak::Check::kOther, -1,
                       "D" + std::to_string(w) + " was never written but holds " +
                           std::to_string(held[w]));
        }
    }
    // Reads the write records from the main thread, which works because their owners are waiting
    // at the barrier.
    for (auto& channel : channels) {
        if (memoryRead) channel->CheckHeld(held);
    }
    faulty->Stop();
    const soak::SimCounts counts = faulty->Counts();

    std::unique_ptr<soak::SimProcess> clean;
    if (!abandon) {
        // Only words from kWriteBase up are passed on as changed values. The new simulator has to
        // start with them because recovery expects exactly what was read.
        std::map<uint16_t, uint16_t> writes;
        for (const auto& [word, value] : held) {
            if (word >= soak::kWriteBase) writes[word] = value;
        }
        try {
            // Started without any fault option. Its port is stored before the barrier that lets
            // the channels read it.
            clean = std::make_unique<soak::SimProcess>(
                simPath, std::vector<std::string>{
                             "--no-demo", "--memory",
                             WriteMemoryFile(folder, "clean.mem",
                                             soak::MemoryFile(settings.channels, writes))});
            cleanPort = clean->Port();
        } catch (const std::exception& e) {
            // Reported as a violation instead of returning, because the channel threads are still
            // waiting and must be released and joined.
            report.Add(soak::Check::kOther, -1, e.what());
            abandon = true;
        }
    }
    phase.arrive_and_wait();  // recovery
    phase.arrive_and_wait();  // closed
    // The closing counts are written after the last barrier, so only the join guarantees that they
    // are complete.
    for (auto& thread : threads) thread.join();
    // Also checked when the run was abandoned: a channel without a driver answers 0.
    for (int c = 0; c < settings.channels; ++c) {
        if (closedCounts[static_cast<size_t>(c)] != 0) {
            report.Add(soak::Check::kOther, c,
                       "open count " + std::to_string(closedCounts[static_cast<size_t>(c)]) +
                           " with every channel closed");
        }
    }
    // There is no second simulator if the run was abandoned before it started.
    if (clean) clean->Stop();
    // The overload with an error code does not throw, so a leftover folder cannot change the
    // result.
    std::filesystem::remove_all(folder, error);

    // Summary.
    soak::ChannelStats total;
    double worstRecovery = 0;
    int worstSteps = 0;
    for (const auto& channel : channels) {
        const soak::ChannelStats& s = channel->Stats();
        total.polls += s.polls;
        total.pollFailures += s.pollFailures;
        total.values += s.values;
        total.commands += s.commands;
        total.writes += s.writes;
        total.writesDone += s.writesDone;
        total.writesFailed += s.writesFailed;
        total.completions += s.completions;
        total.statusBad += s.statusBad;
        // Recovery is shown as the slowest channel, not as a sum. A channel that did not recover
        // keeps 0 in both fields, so the worst case covers only those that did.
        worstRecovery = std::max(worstRecovery, s.recoveryMs);
        worstSteps = std::max(worstSteps, s.recoverySteps);
    }
    std::printf("fault phase: %.1f s; memory read through the faults in %.1f s\n", faultSeconds,
                readSeconds);
    // Sums the snapshots taken at the end of the fault phase; the memory reader's own requests are
    // not in it.
    uint64_t commands = 0;
    for (const uint64_t n : faultCommands) commands += n;
    // The casts match %llu, since uint64_t may be a different type of the same width.
    std::printf(
        "transactions: %llu commands sent under faults (%llu frames seen by the "
        "simulator), %llu in all; %llu poll steps (%llu failed), %llu values delivered\n",
        static_cast<unsigned long long>(commands), static_cast<unsigned long long>(counts.frames),
        static_cast<unsigned long long>(total.commands),
        static_cast<unsigned long long>(total.polls),
        static_cast<unsigned long long>(total.pollFailures),
        static_cast<unsigned long long>(total.values));
    std::printf("faults injected:");
    uint64_t faults = 0;
    // The names and the counters share one index, so both must keep the same order.
    for (size_t k = 0; k < soak::kFaultKinds.size(); ++k) {
        std::printf(" %s %llu", soak::kFaultKinds[k],
                    static_cast<unsigned long long>(counts.faults[k]));
        faults += counts.faults[k];
    }
    std::printf(" (%llu in all)\n", static_cast<unsigned long long>(faults));
    // The number handed back includes stray and repeated completions, so it can exceed the number
    // requested.
    std::printf("writes: %llu requested, %llu handed back, %llu done, %llu failed\n",
                static_cast<unsigned long long>(total.writes),
                static_cast<unsigned long long>(total.completions),
                static_cast<unsigned long long>(total.writesDone),
                static_cast<unsigned long long>(total.writesFailed));
    std::printf("recovery: worst %.0f ms, %d poll steps (allowed %d)\n", worstRecovery, worstSteps,
                settings.recoverySteps);
    std::printf(
        "violations: wrong values %llu, requests lost %llu, handed back more than once "
        "%llu, false done %llu, not recovered %llu, other %llu\n",
        static_cast<unsigned long long>(report.Count(soak::Check::kWrongValue)),
        static_cast<unsigned long long>(report.Count(soak::Check::kLostRequest)),
        static_cast<unsigned long long>(report.Count(soak::Check::kExtraCompletion)),
        static_cast<unsigned long long>(report.Count(soak::Check::kFalseDone)),
        static_cast<unsigned long long>(report.Count(soak::Check::kNotRecovered)),
        static_cast<unsigned long long>(report.Count(soak::Check::kOther)));
    // Uses the full total, so violations beyond the --show limit still fail the run.
    const bool pass = report.Total() == 0;
    std::printf("%s\n", pass ? "PASS" : "FAIL");
    // The channel objects still exist here, but each thread has already uninstalled its driver.
    // Their destructors therefore find a null driver and do not call into the unloaded module.
    dlclose(module);
    return pass ? 0 : 1;
}
