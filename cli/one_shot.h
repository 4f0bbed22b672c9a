// The one channel of a read or a write: the channel's tag file (to find tag names), the tag or
// address named on the command line, and a driver object on an open port, on which the channel
// loop runs the verb's jobs. The driver gets no tag list: it reads or writes only what the
// request names.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/verbs.h"
#include "hostcore/channel.h"
#include "hostcore/channel_loop.h"
#include "hostcore/session.h"
#include "hostcore/tags.h"

namespace korvelhost {

// A tag of the tag file, or a bare address (no name), with the parse of its address.
using Target = TagEntry;

// Why a one-shot exchange failed; for silence also what to check, since the usual cause at a
// new cabinet is a wrong station, rate or parity.
std::string OneShotFailureText(const FailureVerdict& why);
// What OneShotFailureText adds to a failure's text ("; check station..."), or nothing.
std::string OneShotHint(const FailureVerdict& why);

class OneShotChannel {
  public:
    explicit OneShotChannel(const VerbContext& context);

    // Reads the channel's files and finds `text` among the tags, or checks it as an address for
    // `use`; nothing when either is unusable, which has been reported then.
    std::optional<Target> Resolve(const std::string& text, AddressUse use);

    // Names the device on standard error, installs the driver and opens its port; false,
    // reported as "VERB: the port did not open", when it did not open.
    bool Open(const std::string& verb);
    // Carries out the jobs in turn on the open port, as the channel loop runs any line: a port
    // that fails is opened again with growing pauses, and the station's silence ends the run.
    void Run(std::vector<StepJob> jobs);

  private:
    const VerbContext& m_context;
    const ChannelOptions& m_options;
    std::optional<std::vector<TagEntry>> m_tags;
    std::vector<std::string> m_notes;  // on the tag file, shown after the device
    std::unique_ptr<HostChannel> m_channel;
    std::unique_ptr<DriverSession> m_session;
    PollCounters m_counters;
};

}  // namespace korvelhost
