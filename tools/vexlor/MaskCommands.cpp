// mask capture / mask save / mask load: the defect mask of the camera.
#include <cstdio>
#include <string>

#include "Tool.h"

namespace vexlor::tool {

namespace {

// Expects words that RunMask has already checked: exactly two, the first being save or load. Only
// "save" is tested here, so whatever else stood there would load.
int RunSaveOrLoad(CSession& session, const std::vector<std::string>& pos) {
    const bool save = pos[0] == "save";
    if (!session.Open(true)) {
        return kExitFailure;
    }
    const std::string& path = pos[1];
    // Open ends by emptying the error stack, so a code that Fail pops after this call belongs to
    // the call itself.
    const int32_t done = save ? Vexlor_SaveMaskFile(session.Handle(), path.c_str())
                              : Vexlor_LoadMaskFile(session.Handle(), path.c_str());
    if (done == 0) {
        return session.Fail((save ? "saving the mask to " : "loading the mask from ") + path);
    }
    std::printf("%s %s\n", save ? "saved the mask to" : "loaded the mask from", path.c_str());
    return 0;
}

// The references live only as long as the handle, so a capture starts from
// the file given with --from (else the initial references) and ends by
// saving them all with -o.
int RunCapture(CSession& session, const CArguments& args) {
    const std::string& which = args.Positional()[1];
    // The match is exact and case-sensitive: dark gives 0, bright gives 1, and Dark gives -1 and
    // ends as a usage error.
    const int32_t kind = which == "dark" ? 0 : which == "bright" ? 1 : -1;
    if (kind < 0) {
        return UsageError("mask", "capture takes dark or bright, not " + which);
    }
    // Checked before the camera is opened, so that no reference is taken that could not be kept.
    const std::optional<std::string> output = args.Value("output");
    if (!output) {
        return UsageError("mask", "say where to save the mask with -o FILE");
    }
    if (!session.Open(true)) {
        return kExitFailure;
    }
    const int32_t h = session.Handle();
    // The load has to come before the snapshot and the update: the file saved at the end then
    // holds the new reference next to the other one from this file. Loading later would put the
    // old reference back over the new one.
    if (const auto from = args.Value("from")) {
        session.ClearErrors();
        if (Vexlor_LoadMaskFile(h, from->c_str()) == 0) {
            return session.Fail("loading the mask from " + *from);
        }
    }
    // Applied before the snapshot so that the frame is taken with these settings. The status is
    // passed on as it is, which keeps a usage error (2) apart from a failed call (1).
    if (const int status = ApplyCameraOptions(session, args, "mask"); status != 0) {
        return status;
    }
    session.ClearErrors();
    // The snapshot must come first: the update below is given no pixels, only the handle and the
    // kind.
    if (Vexlor_SnapShot(h, nullptr, 0, 1) == 0) {
        return session.Fail("taking the snapshot");
    }
    if (Vexlor_UpdateMaskData(h, kind) == 0) {
        return session.Fail("taking the " + which + " reference");
    }
    if (Vexlor_SaveMaskFile(h, output->c_str()) == 0) {
        return session.Fail("saving the mask to " + *output);
    }
    std::printf("captured the %s reference (%d x %d, %d bits) and saved the mask to %s\n",
                which.c_str(), static_cast<int>(Vexlor_Width(h)),
                static_cast<int>(Vexlor_Height(h)), static_cast<int>(Vexlor_GetColorMode(h)),
                output->c_str());
    return 0;
}

// Capture is recognised by the first word before any parsing, because it alone takes options. With
// "-o m.msk capture dark" the first word is -o, so the second parse, which knows no options,
// refuses it.
int RunMask(CSession& session, const std::vector<std::string>& words) {
    if (!words.empty() && words[0] == "capture") {
        CArguments args;
        // The two positional words are "capture" itself and the reference name, so RunCapture may
        // read index 1 unchecked.
        if (!args.Parse(words, WithCameraOptions({{"output", 'o', true}, {"from", 0, true}})) ||
            args.Positional().size() != 2) {
            return UsageError("mask", "give capture dark|bright -o FILE");
        }
        return RunCapture(session, args);
    }
    CArguments args;
    if (!args.Parse(words, {})) {
        return UsageError("mask", "bad arguments");
    }
    const std::vector<std::string>& pos = args.Positional();
    if (pos.size() != 2 || (pos[0] != "save" && pos[0] != "load")) {
        return UsageError("mask", "give capture dark|bright, save FILE or load FILE");
    }
    return RunSaveOrLoad(session, pos);
}

} // namespace

std::vector<Command> MaskCommands() {
    // Static because Command keeps a bare pointer from c_str(); a local string would be gone when
    // the caller prints the help.
    static const std::string usage =
        std::string("mask save FILE | mask load FILE"
                    " |\n       mask capture dark|bright -o FILE [--from FILE] [camera options]"
                    "\n\nSaves the camera's dark and bright references (the defect mask) to FILE, "
                    "or\nloads them from it."
                    "\n\ncapture takes a snapshot and makes it the dark or the bright reference,\n"
                    "then saves the mask to FILE. The references last only for one run, so a\n"
                    "capture starts from the mask in --from FILE (else dark 0, bright full\n"
                    "scale): capture dark -o m.msk, then capture bright --from m.msk -o m.msk.\n"
                    "The references are taken only from full-sensor frames, at the depth of\n"
                    "the colour mode (8 or 16 bits; both are in the file).\n\n") +
        kCameraHelp;
    return {
        {"mask", "capture, save or load the defect mask", usage.c_str(), &RunMask},
    };
}

} // namespace vexlor::tool
