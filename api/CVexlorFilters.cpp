// The filter-value table and the two CVexlor operations that apply it.
#include <algorithm>
#include <array>

#include "api/CVexlor.h"
#include "api/FilterTable.h"

namespace vexlor {

namespace {

using A = ImageAdjustments;
using E = CVexlorD3E7Base;
// The two comparisons for range checks. Rows with a negative minimum need the signed one: as
// unsigned, -255 becomes 4294967041 and would lie above its own maximum.
constexpr auto kS = FilterCompare::kSigned;
constexpr auto kU = FilterCompare::kUnsigned;

// An image adjustment: stored, read back as stored.
constexpr FilterRow Adjust(int32_t id, int32_t min, int32_t max, FilterCompare compare,
                           int32_t A::*field, FilterSet set = FilterSet::kStore,
                           FilterGet get = FilterGet::kStored) {
    // The three null pointers are the camera field and the engine calls, which the default kStore
    // and kStored paths never touch.
    return {id,  FilterRange::kFixed,      min,   max,     compare, set,
            get, FilterField::kAdjustment, field, nullptr, nullptr, nullptr};
}

// A colour gain: stored and sent, read back from the camera.
constexpr FilterRow ColorGain(int32_t id, int32_t CameraSettings::*field, int (E::*send)(int),
                              int (E::*read)()) {
    // The 0, 0 limits are placeholders that are not read: with kColorGain, Accepts asks the engine
    // for the limits.
    return {id,
            FilterRange::kColorGain,
            0,
            0,
            kS,
            FilterSet::kStoreAndSend,
            FilterGet::kEngine,
            FilterField::kCamera,
            nullptr,
            field,
            send,
            read};
}

// A row without a field of its own.
constexpr FilterRow Special(int32_t id, FilterRange range, FilterCompare compare, FilterSet set,
                            FilterGet get, int (E::*read)() = nullptr) {
    // With kNone, Field returns null, so such a row must use set and get actions that work without
    // a field. Pairing it with kStore, kStoreFlag, kStoreAndSend or kStored would dereference
    // null.
    return {id,      range,   0,       0,   compare, set, get, FilterField::kNone,
            nullptr, nullptr, nullptr, read};
}

// A switch of the defect filters: 0 or 1.
constexpr FilterRow Switch(int32_t id, FilterField field) {
    // The field argument names the switch directly, as dotFilter_ and maskFilter_ are members of
    // the object and not of its adjustment or camera records.
    return {id,
            FilterRange::kFixed,
            0,
            1,
            kU,
            FilterSet::kStore,
            FilterGet::kStored,
            field,
            nullptr,
            nullptr,
            nullptr,
            nullptr};
}

// Keeps the id in the table while both directions are refused: a set and a get each answer with
// the parameter error, just as for an unknown id.
constexpr FilterRow NotAccepted(int32_t id) {
    return Special(id, FilterRange::kAny, kS, FilterSet::kRefused, FilterGet::kNotReadable);
}

// clang-format off
constexpr std::array kRows = {
    Adjust(FILTER_BRIGHTNESS, -255, 255, kS, &A::brightness),
    Adjust(FILTER_CONTRAST, -127, 127, kS, &A::contrast),
    Adjust(FILTER_HUE, -360, 360, kS, &A::hue),
    Adjust(FILTER_SATURATION, -255, 255, kS, &A::saturation),
    Adjust(FILTER_SHARPNESS, 0, 30, kU, &A::sharpness),
    Special(FILTER_BAYER_GAIN_RGB, FilterRange::kAny, kS, FilterSet::kPackedRgb,
            FilterGet::kPackedRgb),
    Adjust(FILTER_BAYER_GAIN_RED, 0, 400, kU, &A::bayerGainRed),
    Adjust(FILTER_BAYER_GAIN_GREEN, 0, 400, kU, &A::bayerGainGreen),
    Adjust(FILTER_BAYER_GAIN_BLUE, 0, 400, kU, &A::bayerGainBlue),
    FilterRow{FILTER_BAYER_GAIN_AUTO, FilterRange::kAny, 0, 0, kS, FilterSet::kStoreFlag,
     FilterGet::kStored, FilterField::kAdjustment, &A::bayerAutoWhiteBalance, nullptr, nullptr,
     nullptr},
    Adjust(FILTER_GAMMA, 0, 200, kU, &A::gamma),
    Adjust(FILTER_BAYER_MODE, 0, 3, kU, &A::bayerMode),
    Special(FILTER_GLOBAL_GAIN, FilterRange::kGain, kS, FilterSet::kGlobalGain, FilterGet::kEngine,
            &E::GetGain),
    ColorGain(FILTER_COLOR_GAIN_RED, &CameraSettings::colorGainR, &E::SetColorGainR,
              &E::GetColorGainR),
    ColorGain(FILTER_COLOR_GAIN_GREEN1, &CameraSettings::colorGainG1, &E::SetColorGainG1,
              &E::GetColorGainG1),
    ColorGain(FILTER_COLOR_GAIN_GREEN2, &CameraSettings::colorGainG2, &E::SetColorGainG2,
              &E::GetColorGainG2),
    ColorGain(FILTER_COLOR_GAIN_BLUE, &CameraSettings::colorGainB, &E::SetColorGainB,
              &E::GetColorGainB),
    Special(FILTER_EXPOSURE_TIME, FilterRange::kExposure, kS, FilterSet::kExposure,
            FilterGet::kEngine, &E::GetExposureTime),
    Adjust(FILTER_GRAY_MODE, 0, 2, kU, &A::grayMode),
    Adjust(FILTER_GRAY_GAIN_R, 0, 255, kU, &A::grayGainR),
    Adjust(FILTER_GRAY_GAIN_G1, 0, 255, kU, &A::grayGainG1),
    Adjust(FILTER_GRAY_GAIN_G2, 0, 255, kU, &A::grayGainG2),
    Adjust(FILTER_GRAY_GAIN_B, 0, 255, kU, &A::grayGainB),
    Adjust(FILTER_GRAY_OFFSET_R, -255, 255, kS, &A::grayOffsetR),
    Adjust(FILTER_GRAY_OFFSET_G1, -255, 255, kS, &A::grayOffsetG1),
    Adjust(FILTER_GRAY_OFFSET_G2, -255, 255, kS, &A::grayOffsetG2),
    Adjust(FILTER_GRAY_OFFSET_B, -255, 255, kS, &A::grayOffsetB),
    Adjust(FILTER_GRAY_AUTO, 0, 1, kU, &A::grayGainAutoCount, FilterSet::kStore,
           FilterGet::kNotReadable),
    NotAccepted(FILTER_CHANNEL_GAIN1), NotAccepted(FILTER_CHANNEL_GAIN2),
    NotAccepted(FILTER_CHANNEL_GAIN3), NotAccepted(FILTER_CHANNEL_GAIN4),
    NotAccepted(FILTER_CHANNEL_OFFSET1), NotAccepted(FILTER_CHANNEL_OFFSET2),
    NotAccepted(FILTER_CHANNEL_OFFSET3), NotAccepted(FILTER_CHANNEL_OFFSET4),
    Special(FILTER_PELTIER, FilterRange::kAny, kS, FilterSet::kPeltier, FilterGet::kPeltier),
    Special(FILTER_TEMPERATURE, FilterRange::kAny, kS, FilterSet::kRefused,
            FilterGet::kTemperature),
    Switch(FILTER_DOT_FILTER, FilterField::kDotFilter),
    Switch(FILTER_MASK_FILTER, FilterField::kMaskFilter),
    Special(FILTER_GAIN_MODE, FilterRange::kAny, kS, FilterSet::kGainMode, FilterGet::kEngine,
            &E::GetGainMode),
    Special(FILTER_SHORT_EXPOSURE, FilterRange::kAny, kS, FilterSet::kShortExposure,
            FilterGet::kShortExposure),
    Special(FILTER_BLACK_LEVEL, FilterRange::kAny, kS, FilterSet::kBlackLevel,
            FilterGet::kBlackLevel),
};
// clang-format on

constexpr bool IdsAscend() {
    for (size_t n = 1; n < kRows.size(); ++n) {
        // Equal neighbours fail as well as descending ones, so a duplicate id is caught together
        // with a misplaced row.
        if (kRows[n - 1].id >= kRows[n].id) {
            return false;
        }
    }
    return true;
}
// FindFilterRow uses a binary search, which could miss rows in an unsorted table. A new row put in
// the wrong place stops the build here.
static_assert(IdsAscend(), "one row per id, in id order");

// Both limits are inclusive in either comparison.
bool InRange(int32_t value, int32_t min, int32_t max, FilterCompare compare) {
    if (compare == FilterCompare::kUnsigned) {
        // A negative value turns into a very large one and fails the maximum: for sharpness, 0 to
        // 30, a value of -1 is compared as 4294967295.
        const auto v = static_cast<uint32_t>(value);
        return v >= static_cast<uint32_t>(min) && v <= static_cast<uint32_t>(max);
    }
    return value >= min && value <= max;
}

} // namespace

// The span refers to the constant table itself, which lives as long as the program, so callers may
// keep it.
std::span<const FilterRow> FilterRows() {
    return kRows;
}

const FilterRow* FindFilterRow(int32_t id) {
    // Finds the first row whose id is not below the one asked for. That is the wanted row, the
    // next higher one or the end of the table.
    const auto* row = std::lower_bound(kRows.begin(), kRows.end(), id,
                                       [](const FilterRow& r, int32_t key) { return r.id < key; });
    // The end test has to come first, as an id above the last row gives an iterator that must not
    // be dereferenced. A gap between ids yields a neighbour, which the id comparison turns into
    // null.
    return row != kRows.end() && row->id == id ? &*row : nullptr;
}

// The object's side of a row: its field and its range.
struct FilterTableAccess {
    // Turns a row's member pointer into the address of the field in this object. The address is
    // used with the capture lock held, by both the set and the get.
    static int32_t* Field(CVexlor& object, const FilterRow& row) {
        switch (row.field) {
        case FilterField::kAdjustment:
            return &(object.imageAdjustments_.*row.adjustment);
        case FilterField::kCamera:
            return &(object.cameraSettings_.*row.camera);
        case FilterField::kDotFilter:
            return &object.dotFilter_;
        case FilterField::kMaskFilter:
            return &object.maskFilter_;
        case FilterField::kNone:
            break;
        }
        return nullptr;
    }

    static bool Accepts(CVexlorD3E7Base& engine, const FilterRow& row, int32_t value) {
        switch (row.range) {
        case FilterRange::kFixed:
            return InRange(value, row.min, row.max, row.compare);
        case FilterRange::kAny:
            // No limit is applied at this stage; what becomes of the value is left to the row's
            // set action, such as reducing it to a flag or masking it into bytes.
            return true;
        case FilterRange::kGain:
            // The gain and exposure limits are asked from the engine at each call, so they are
            // those of the camera in use and not fixed in the table.
            return InRange(value, engine.GetGainMin(), engine.GetGainMax(), row.compare);
        case FilterRange::kColorGain:
            return InRange(value, engine.GetColorGainMin(), engine.GetColorGainMax(), row.compare);
        case FilterRange::kExposure:
            return InRange(value, engine.GetExposureTimeMin(), engine.GetExposureTimeMax(),
                           row.compare);
        }
        return false;
    }
};

int32_t CVexlor::SetFilterValue(int32_t id, int32_t value) {
    if (!RequireEngine()) {
        return 0;
    }
    // A set stores and calls the camera under the capture lock: the pipeline
    // reads the adjustments and the camera settings with it held, and its
    // automatic exposure and gain set the camera and store the new values.
    platform::CScopedLock lock(captureLock_);
    const FilterRow* row = FindFilterRow(id);
    // The order matters: the null test guards the row, and the refused test keeps such an id from
    // reaching the range check. Nothing has been stored or sent when this fails.
    if (row == nullptr || row->set == FilterSet::kRefused ||
        !FilterTableAccess::Accepts(*engine_, *row, value)) {
        RecordError(VEXLOR_ERR_PARAMETER);
        return 0;
    }
    CVexlorD3E7Base& engine = *engine_;
    // Null for rows without a field. The three store actions below dereference it, and their rows
    // all name a field.
    int32_t* field = FilterTableAccess::Field(*this, *row);
    switch (row->set) {
    case FilterSet::kStore:
        *field = value;
        return 1;
    case FilterSet::kStoreFlag:
        *field = value != 0 ? 1 : 0;
        return 1;
    case FilterSet::kPackedRgb:
        // Red is in the lowest byte, then green, then blue: 0x804020 gives red 32, green 64 and
        // blue 128. Bits above the third byte are ignored.
        imageAdjustments_.bayerGainRed = value & 0xFF;
        imageAdjustments_.bayerGainGreen = (value >> 8) & 0xFF;
        imageAdjustments_.bayerGainBlue = (value >> 16) & 0xFF;
        return 1;
    case FilterSet::kGlobalGain: {
        CameraSettings& camera = cameraSettings_;
        // A global gain replaces all four stored colour gains too, so colour gains set earlier are
        // lost and have to be set again afterwards.
        camera.globalGain = camera.colorGainG1 = camera.colorGainR = value;
        camera.colorGainB = camera.colorGainG2 = value;
        engine.SetGain(value);
        return 1;
    }
    case FilterSet::kStoreAndSend:
        *field = value;
        (engine.*row->send)(value);
        return 1;
    case FilterSet::kExposure:
        cameraSettings_.exposure = value;
        // The camera call takes 16 bits, while the stored exposure keeps the full value.
        engine.SetExposureTime(static_cast<uint16_t>(value));
        // On cameras with a fractional exposure, the time in effect is read back so that the
        // stored seconds match the new units. SendCameraSettings sends those seconds to such a
        // camera, and old ones would bring back the former exposure. If the read fails, the
        // previous seconds stay and the set still succeeds.
        if (engine.HasRealExposureTime() != 0) {
            double seconds = 0.0;
            if (engine.GetRealExposureTime(&seconds) != 0) {
                cameraSettings_.exposureSeconds = seconds;
            }
        }
        return 1;
    case FilterSet::kPeltier:
        // The cooler is asked for first so that a camera without one gives the unsupported error;
        // otherwise the engine's own result is returned.
        if (engine.HasCooler() == 0) {
            RecordError(VEXLOR_ERR_UNSUPPORTED);
            return 0;
        }
        return engine.SetCooler(value);
    case FilterSet::kGainMode:
        return engine.SetGainMode(value);
    case FilterSet::kShortExposure:
        if (engine.HasShortExposureMode() == 0) {
            RecordError(VEXLOR_ERR_UNSUPPORTED);
            return 0;
        }
        // Positive values switch the mode on; 0 and negative values switch it off.
        if (engine.SetShortExposureMode(value > 0 ? 1 : 0) == 0) {
            RecordError(VEXLOR_ERR_CAMERA);
            return 0;
        }
        return 1;
    case FilterSet::kBlackLevel:
        if (engine.HasBlackLevel() == 0) {
            RecordError(VEXLOR_ERR_UNSUPPORTED);
            return 0;
        }
        // The level is stored only after the camera has taken it, so a refused level does not end
        // up in the settings that SendCameraSettings sends later.
        if (engine.SetBlackLevel(value) == 0) {
            RecordError(VEXLOR_ERR_CAMERA);
            return 0;
        }
        cameraSettings_.blackLevel = value;
        RecordError(VEXLOR_ERR_NONE);
        return 1;
    // Refused rows have already been turned away above; the case completes the switch and would
    // lead to the same parameter error.
    case FilterSet::kRefused:
        break;
    }
    RecordError(VEXLOR_ERR_PARAMETER);
    return 0;
}

int32_t CVexlor::GetFilterValue(int32_t id, int32_t* ok) {
    auto setFlag = [ok](int32_t v) {
        if (ok != nullptr) {
            *ok = v;
        }
    };
    if (!HasEngine()) {
        setFlag(0);
        RecordError(VEXLOR_ERR_NOT_READY);
        return 0;
    }
    // Under the capture lock, as a set: a value read from the camera is never
    // one that the automatic exposure or gain is half-way through changing.
    platform::CScopedLock lock(captureLock_);
    // Set early because several cases return directly from the switch. Paths that need to report
    // failure through the flag clear it again.
    setFlag(1);
    const FilterRow* row = FindFilterRow(id);
    // An unknown id and a row that can be set but not read, such as FILTER_GRAY_AUTO, get the same
    // answer.
    if (row == nullptr || row->get == FilterGet::kNotReadable) {
        setFlag(0);
        RecordError(VEXLOR_ERR_PARAMETER);
        return 0;
    }
    CVexlorD3E7Base& engine = *engine_;
    switch (row->get) {
    case FilterGet::kStored:
        // Field is not null here: the rows that use kStored come from Adjust and Switch or are the
        // automatic Bayer gain row, and each names a field.
        return *FilterTableAccess::Field(*this, *row);
    case FilterGet::kPackedRgb:
        // The reverse of the packed set: 32, 64 and 128 give 0x804020. Each gain is masked to a
        // byte so that it cannot spill into the next colour; a gain of 400, which the
        // single-colour rows allow, appears as 144.
        return (imageAdjustments_.bayerGainRed & 0xFF) |
               (imageAdjustments_.bayerGainGreen & 0xFF) << 8 |
               (imageAdjustments_.bayerGainBlue & 0xFF) << 16;
    case FilterGet::kEngine:
        // Calls the getter named by the row, so the answer is the camera's present value and the
        // stored setting is neither used nor updated.
        return (engine.*row->read)();
    case FilterGet::kPeltier:
        if (engine.HasCooler() == 0) {
            RecordError(VEXLOR_ERR_UNSUPPORTED);
            return -1;
        }
        return engine.GetCooler();
    case FilterGet::kTemperature:
        // The temperature is not available through this call, whatever the camera;
        // GetTemperatureEx is the one that reads it.
        setFlag(0);
        RecordError(VEXLOR_ERR_UNSUPPORTED);
        return -1;
    case FilterGet::kShortExposure: {
        if (engine.HasShortExposureMode() == 0) {
            RecordError(VEXLOR_ERR_UNSUPPORTED);
            return 0;
        }
        int on = 0;
        if (engine.GetShortExposureMode(&on) == 0) {
            RecordError(VEXLOR_ERR_CAMERA);
            return 0;
        }
        RecordError(VEXLOR_ERR_NONE);
        // Any nonzero state from the camera is reported as 1.
        return on != 0 ? 1 : 0;
    }
    case FilterGet::kBlackLevel: {
        if (engine.HasBlackLevel() == 0) {
            RecordError(VEXLOR_ERR_UNSUPPORTED);
            return 0;
        }
        const int32_t level = engine.GetBlackLevel();
        // The stored level is brought in line with the camera, so this get also changes the
        // settings and needs the lock for writing as well as reading.
        cameraSettings_.blackLevel = level;
        RecordError(VEXLOR_ERR_NONE);
        return level;
    }
    // Already answered before the switch; listed so that the switch names each get action, with
    // the failure below as the common exit.
    case FilterGet::kNotReadable:
        break;
    }
    setFlag(0);
    RecordError(VEXLOR_ERR_PARAMETER);
    return 0;
}

} // namespace vexlor
