// list / info: the cameras present and what one of them holds.
#include <cstdio>
#include <string>
#include <vector>

#include "Properties.h"
#include "Tool.h"

namespace vexlor::tool {

namespace {

// Device numbers run from 0 to 31.
constexpr int32_t kMaxDevices = 32;

struct Device {
    int32_t number;
    std::string name;
};

// Gives an empty string when the library reports no name, which RunList takes to mean that no
// camera has this number.
std::string DeviceName(int32_t handle, int32_t number) {
    char name[VEXLOR_DEVICE_NAME_SIZE] = {};
    if (Vexlor_GetDeviceName(handle, number, name, static_cast<int32_t>(sizeof name)) == 0) {
        return {};
    }
    return name;
}

// Finds the cameras by asking for the name at each device number in turn. No cameras is a normal
// result and exits with 0 in both output forms.
int RunList(CSession& session, const std::vector<std::string>& words) {
    CArguments args;
    if (!args.Parse(words, {{"json", 0, false}}) || !args.Positional().empty()) {
        return UsageError("list", "bad arguments");
    }
    if (!session.Open(false)) {
        return kExitFailure;
    }
    // The call gets only a pointer and no length, so the buffer has room for a full list. Just the
    // count is used afterwards.
    std::vector<char> names(VEXLOR_DEVICE_LIST_ENTRIES * VEXLOR_DEVICE_NAME_SIZE);
    const int32_t count = Vexlor_EnumDevice(session.Handle(), names.data());
    // The list names the cameras; their device numbers are those the names
    // belong to.
    std::vector<Device> devices;
    // Stops once as many names are found as the library counted, or after number 31. With a count
    // of 2 and cameras at 0 and 3, it asks for 0, 1, 2 and 3. The size is cast to signed so that a
    // zero or negative count ends the loop at once.
    for (int32_t n = 0; n < kMaxDevices && static_cast<int32_t>(devices.size()) < count; ++n) {
        if (std::string name = DeviceName(session.Handle(), n); !name.empty()) {
            devices.push_back({n, name});
        }
    }
    // Numbers without a camera are an expected part of the search, so errors from those calls must
    // not outlive it.
    session.ClearErrors();
    if (args.Has("json")) {
        // The count is taken from the devices found, not from the library, so it matches the
        // array's length.
        std::string out = "{\"count\": " + std::to_string(devices.size()) + ", \"devices\": [";
        for (size_t i = 0; i < devices.size(); ++i) {
            // The std::string is needed because two character pointers cannot be joined with +.
            // The comma goes before every entry except the first.
            out += (i > 0 ? ", " : "") + std::string("{\"device\": ") +
                   std::to_string(devices[i].number) +
                   ", \"name\": " + JsonString(devices[i].name) + "}";
        }
        std::printf("%s]}\n", out.c_str());
        return 0;
    }
    if (devices.empty()) {
        std::printf("no cameras found\n");
        return 0;
    }
    std::printf("%zu camera%s:\n", devices.size(), devices.size() == 1 ? "" : "s");
    for (const Device& d : devices) {
        std::printf("  device %d  %s\n", static_cast<int>(d.number), d.name.c_str());
    }
    return 0;
}

// One line of `info`: a label and a value, in text or as a JSON member.
class CReport {
public:
    explicit CReport(bool json) : json_(json) {}
    // The JSON object is flat, so titles appear only in text, with a blank line before every
    // section but the first.
    void Section(const char* title) {
        if (!json_) {
            std::printf("%s%s\n", first_ ? "" : "\n", title);
        }
        first_ = false;
    }
    // Text is printed at once, while JSON members are collected until Finish. The key is quoted
    // here but jsonValue is inserted as it stands, so the caller must pass valid JSON.
    void Add(const std::string& key, const std::string& text, const std::string& jsonValue) {
        if (json_) {
            members_ += (members_.empty() ? "" : ", ") + JsonString(key) + ": " + jsonValue;
        } else {
            std::printf("  %-20s %s\n", key.c_str(), text.c_str());
        }
    }
    void Add(const std::string& key, int64_t value) {
        Add(key, std::to_string(value), std::to_string(value));
    }
    // The unit goes only into the text: 0.5 with " s" prints as "0.5 s" but stays the number 0.5
    // in JSON. That is why such keys end in _s.
    void Add(const std::string& key, double value, const char* unit) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6g", value);
        Add(key, std::string(text) + unit, text);
    }
    void Text(const std::string& key, const std::string& value) {
        Add(key, value, JsonString(value));
    }
    // Must be called after the last Add, or JSON output prints nothing. In text form it does
    // nothing.
    void Finish() {
        if (json_) {
            std::printf("{%s}\n", members_.c_str());
        }
    }

private:
    bool json_;
    bool first_ = true;
    std::string members_;
};

// The report starts only after the camera info has been read, so a failure before that leaves no
// partial output.
int RunInfo(CSession& session, const std::vector<std::string>& words) {
    CArguments args;
    if (!args.Parse(words, {{"json", 0, false}}) || !args.Positional().empty()) {
        return UsageError("info", "bad arguments");
    }
    if (!session.Open(true)) {
        return kExitFailure;
    }
    const int32_t h = session.Handle();
    VexlorCameraInfo camera{};
    // Set before the call, which receives the struct only as a pointer.
    camera.size = static_cast<int32_t>(sizeof camera);
    if (Vexlor_GetCameraInfo(h, &camera) == 0) {
        return session.Fail("reading the camera info");
    }
    CReport report(args.Has("json"));
    const int32_t v = Vexlor_GetDllVersion();
    report.Section("library");
    // Each byte is one part of the version, highest first: 0x01020304 gives 1.2.3.4. The masks
    // also remove the sign bits that shifting a negative value brings in.
    report.Text("version", std::to_string((v >> 24) & 0xFF) + "." +
                               std::to_string((v >> 16) & 0xFF) + "." +
                               std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF));
    report.Section("camera");
    report.Add("device", session.Device());
    report.Text("name", DeviceName(h, session.Device()));
    report.Add("sensor_width", camera.sensorWidth);
    report.Add("sensor_height", camera.sensorHeight);
    report.Add("gain_min", camera.gainMin);
    report.Add("gain_max", camera.gainMax);
    report.Add("color_gain_min", camera.colorGainMin);
    report.Add("color_gain_max", camera.colorGainMax);
    report.Add("exposure_min", camera.exposureMin);
    report.Add("exposure_max", camera.exposureMax);
    report.Add("exposure_min_s", camera.realExposureMin, " s");
    report.Add("exposure_max_s", camera.realExposureMax, " s");
    report.Section("capture");
    // The totals are here because the call has parameters for them; they are not reported.
    int32_t totalWidth = 0, xStart = 0, width = 0, totalHeight = 0, yStart = 0, height = 0;
    Vexlor_GetCaptureWindowEx(h, &totalWidth, &xStart, &width, &totalHeight, &yStart, &height);
    report.Add("window_x", xStart);
    report.Add("window_y", yStart);
    report.Add("window_width", width);
    report.Add("window_height", height);
    report.Add("sub_sample", Vexlor_GetSubSample(h));
    int32_t ok = 0;
    // The call runs before ok is tested. When ok stays 0 the member is left out, so readers of the
    // JSON must treat exposure_s as optional.
    if (const double seconds = Vexlor_GetExposureTimeEx(h, &ok); ok != 0) {
        report.Add("exposure_s", seconds, " s");
    }
    report.Section("settings");
    for (const Property& p : Properties()) {
        int32_t value = 0;
        // Settings that are not readable, or whose read fails, are left out without ending the
        // command.
        if (p.readable && ReadProperty(h, p, &value)) {
            std::string key = p.name;
            for (char& c : key) {
                // Hyphens become underscores so that these keys match the style of the others.
                c = c == '-' ? '_' : c;
            }
            report.Add(key, value);
        }
    }
    session.ClearErrors();
    report.Finish();
    return 0;
}

} // namespace

std::vector<Command> DeviceCommands() {
    return {
        {"list", "list the cameras present with their device numbers",
         "list [--json]\n\nLists the cameras present: device number and name. --json prints\n"
         "{\"count\": N, \"devices\": [{\"device\": 0, \"name\": \"...\"}, ...]}.\n",
         &RunList},
        {"info", "camera ranges, capture window, current settings, library version",
         "info [--json]\n\nPrints the library version, the camera's sensor size and ranges "
         "(gain, colour\ngain, exposure in units of 100 us and in seconds), the capture window "
         "and\nevery current setting. --json prints one flat object.\n",
         &RunInfo},
    };
}

} // namespace vexlor::tool
