// korvel-host check --tags FILE: the tag file read and checked as poll would, nothing opened. A
// report line for every tag and every refused line, then a summary.
#include "cli/verbs.h"
#include "hostcore/tag_file.h"

#include "abi/host_interface.h"

namespace korvelhost {
namespace {

// "FILE:2: ok: 温度, analog, D:100:U16 (written \"DT100\"), 描述: 出口温度".
std::string TagLine(const std::string& path, const TagEntry& tag) {
    std::string line = path + ":" + std::to_string(tag.line) + ": ok: " + tag.name + ", " +
                       (tag.kind == korvel::KIND_DIGITAL ? "digital" : "analog") + ", " +
                       tag.address;
    if (tag.written != tag.address) line += " (written \"" + tag.written + "\")";
    for (size_t i = 0; i < tag.extra.size(); ++i) {
        if (tag.extra[i].empty()) continue;
        line += ", " + tag.extraColumns[i] + ": " + tag.extra[i];
    }
    return line;
}

}  // namespace

ExitCode RunCheck(const Options& options, Console& console) {
    const std::string& path = options.channels.front().tagsFile;
    TagFile file = ReadTagFile(path);
    if (!file.fileProblem.empty()) {
        console.Out(path + ": " + file.fileProblem);
        return kExitBadInput;
    }
    for (const auto& note : TagFileNotes(path, file)) console.Out(note);
    if (file.headerLine != 0) {
        console.Out(path + ":" + std::to_string(file.headerLine) + ": header row");
    }
    // Tags and refusals in the order of the file.
    size_t e = 0;
    for (const TagEntry& tag : file.tags) {
        for (; e < file.errors.size() && file.errors[e].line < tag.line; ++e) {
            console.Out(path + ":" + std::to_string(file.errors[e].line) + ": " +
                        file.errors[e].reason);
        }
        console.Out(TagLine(path, tag));
    }
    for (; e < file.errors.size(); ++e) {
        console.Out(path + ":" + std::to_string(file.errors[e].line) + ": " +
                    file.errors[e].reason);
    }
    console.Out(path + ": " + std::to_string(file.tags.size()) + " good tag(s), " +
                std::to_string(file.errors.size()) + " bad line(s)" +
                (file.errors.empty() ? "" : "; poll stops on bad lines unless --keep-going"));
    return file.errors.empty() && !file.tags.empty() ? kExitOk : kExitBadInput;
}

}  // namespace korvelhost
