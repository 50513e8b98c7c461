// mask save / mask load: the defect-mask file of the camera.
#include <cstdio>
#include <string>

#include "Tool.h"

namespace vexlor::tool {

namespace {

int RunMask(CSession& session, const std::vector<std::string>& words) {
    CArguments args;
    if (!args.Parse(words, {})) {
        return UsageError("mask", "bad arguments");
    }
    const std::vector<std::string>& pos = args.Positional();
    const bool save = pos.size() == 2 && pos[0] == "save";
    const bool load = pos.size() == 2 && pos[0] == "load";
    if (!save && !load) {
        return UsageError("mask", "give save FILE or load FILE");
    }
    if (!session.Open(true)) {
        return kExitFailure;
    }
    const std::string& path = pos[1];
    const int32_t done = save ? Vexlor_SaveMaskFile(session.Handle(), path.c_str())
                              : Vexlor_LoadMaskFile(session.Handle(), path.c_str());
    if (done == 0) {
        return session.Fail((save ? "saving the mask to " : "loading the mask from ") + path);
    }
    std::printf("%s %s\n", save ? "saved the mask to" : "loaded the mask from", path.c_str());
    return 0;
}

} // namespace

std::vector<Command> MaskCommands() {
    return {
        {"mask", "save or load the defect-mask file",
         "mask save FILE | mask load FILE\n\nSaves the camera's dark and bright references "
         "(the defect mask) to FILE, or\nloads them from it.\n",
         &RunMask},
    };
}

} // namespace vexlor::tool
