// get / set: camera values by name or property id.
#include <cstdio>
#include <string>

#include "Properties.h"
#include "Tool.h"

namespace vexlor::tool {

namespace {

// An id that is not in the table comes from FindProperty with an empty name; 9999 would then be
// shown as "property 9999".
std::string Label(const Property& p) {
    return p.name[0] != '\0' ? p.name : "property " + std::to_string(p.id);
}

// Works in two passes: all names are resolved first, then the camera is opened and read. A wrong
// last name therefore ends the command before anything is printed.
int RunGet(CSession& session, const std::vector<std::string>& words) {
    CArguments args;
    if (!args.Parse(words, {{"json", 0, false}})) {
        return UsageError("get", "bad arguments");
    }
    const bool json = args.Has("json");
    std::vector<Property> wanted;
    for (const std::string& word : args.Positional()) {
        const std::optional<Property> p = FindProperty(word);
        if (!p) {
            return UsageError("get", "no property named " + word);
        }
        if (!p->readable) {
            return UsageError("get", Label(*p) + " can only be set");
        }
        wanted.push_back(*p);
    }
    // Remembered before the list is filled, because the read loop treats a refusal differently: a
    // value asked for by name ends the command, one from the full list is skipped.
    const bool all = wanted.empty();
    if (all) {
        for (const Property& p : Properties()) {
            if (p.readable) {
                wanted.push_back(p);
            }
        }
    }
    if (!session.Open(true)) {
        return kExitFailure;
    }
    // Collected and printed at the end, so a failed read leaves no half-written object on stdout.
    // Without --json the lines already printed remain.
    std::string out = "{";
    for (const Property& p : wanted) {
        // Also drops the codes left by values that were skipped, so that Fail reports the read at
        // hand.
        session.ClearErrors();
        int32_t value = 0;
        if (!ReadProperty(session.Handle(), p, &value)) {
            if (all) {
                continue; // values this camera does not have are left out
            }
            return session.Fail("reading " + Label(p));
        }
        if (json) {
            // A length of 1 means that just the opening brace is there, so the first entry gets no
            // comma. If every value was skipped, the output is {}.
            out +=
                (out.size() > 1 ? ", " : "") + JsonString(Label(p)) + ": " + std::to_string(value);
        } else {
            std::printf("%s = %d\n", Label(p).c_str(), static_cast<int>(value));
        }
    }
    if (json) {
        std::printf("%s}\n", out.c_str());
    }
    return 0;
}

// Like RunGet, checks every pair before the camera is opened, so a bad name or number in the last
// pair means that nothing is set.
int RunSet(CSession& session, const std::vector<std::string>& words) {
    CArguments args;
    if (!args.Parse(words, {})) {
        return UsageError("set", "bad arguments");
    }
    const std::vector<std::string>& pos = args.Positional();
    // An odd count leaves a name without its value, as in "gain 5 gamma".
    if (pos.empty() || pos.size() % 2 != 0) {
        return UsageError("set", "give NAME VALUE pairs");
    }
    // Keeps the order given, duplicates included, because one value can affect another. "gain 10
    // color-gain-red 20" leaves red at 20, while the other way round the global gain sets red
    // again.
    std::vector<std::pair<Property, int32_t>> changes;
    for (size_t i = 0; i < pos.size(); i += 2) {
        const std::optional<Property> p = FindProperty(pos[i]);
        if (!p) {
            return UsageError("set", "no property named " + pos[i]);
        }
        if (!p->writable) {
            return UsageError("set", Label(*p) + " can only be read");
        }
        const std::optional<int32_t> value = ParseInt(pos[i + 1]);
        if (!value) {
            return UsageError("set", pos[i + 1] + " is not a number");
        }
        changes.emplace_back(*p, *value);
    }
    if (!session.Open(true)) {
        return kExitFailure;
    }
    // Stops at the first refusal without undoing anything: the changes before it have been made
    // and printed.
    for (const auto& [p, value] : changes) {
        session.ClearErrors();
        if (!WriteProperty(session.Handle(), p, value)) {
            return session.Fail("setting " + Label(p) + " to " + std::to_string(value));
        }
        // Shows the number that was asked for; it is not read back from the camera.
        std::printf("%s = %d\n", Label(p).c_str(), static_cast<int>(value));
    }
    return 0;
}

// Builds the list from the table, so a new row shows up in the help without further work.
std::string PropertyHelp() {
    std::string text;
    for (const Property& p : Properties()) {
        // A line that does not fit is cut, newline included, so keep the meanings in the table
        // short.
        char line[160];
        // The string from to_string is a temporary that lives until the end of this statement,
        // long enough for snprintf to copy it.
        std::snprintf(line, sizeof line, "  %-18s %-4s %s%s\n", p.name,
                      p.id != 0 ? std::to_string(p.id).c_str() : "", p.meaning,
                      !p.readable   ? " (set only)"
                      : !p.writable ? " (get only)"
                                    : "");
        text += line;
    }
    return text;
}

} // namespace

std::vector<Command> ValueCommands() {
    // Both usage strings are static because the commands returned below hold pointers into them.
    static const std::string getUsage =
        "get [--json] [NAME ...]\n\nPrints camera values by name or property id; without a "
        "name, every value\nthe camera has. --json prints one object of name: value.\n"
        "What the library saves per camera (gains, exposure, mirrors, image\nadjustments) is "
        "seen by later runs.\n\nvalues (name, id, "
        "meaning):\n" +
        PropertyHelp();
    static const std::string setUsage =
        "set NAME VALUE [NAME VALUE ...]\n\nSets camera values by name or property id (see "
        "vexlor get --help for the\nnames). The library saves gains, exposure, mirrors and "
        "image adjustments\nper camera when the program ends.\n";
    return {
        {"get", "print camera values (filter values, exposure, mirror, ...)", getUsage.c_str(),
         &RunGet},
        {"set", "change camera values", setUsage.c_str(), &RunSet},
    };
}

} // namespace vexlor::tool
