// The property-id table of Vexlor_GetFilterValue / Vexlor_SetFilterValue:
// one row per id with its accepted range, how the range is compared, what a
// set does with an accepted value and how a get answers. The dedicated
// exports (Vexlor_SetBrightness, ...) are the same calls with a fixed id.
#pragma once

#include <cstdint>
#include <span>

#include "engine/CVexlorD3E7Base.h"
#include "settings/SettingsRecords.h"

namespace vexlor {

// Where the accepted range of a row comes from.
enum class FilterRange : uint8_t {
    kFixed,     // min .. max of the row
    kAny,       // every value
    kGain,      // GetGainMin .. GetGainMax
    kColorGain, // GetColorGainMin .. GetColorGainMax
    kExposure,  // GetExposureTimeMin .. GetExposureTimeMax
};

// Ranges are compared as signed 32-bit values, or as unsigned ones so that a
// negative value lies above every range and is refused.
enum class FilterCompare : uint8_t { kSigned, kUnsigned };

// What a set does with a value in range.
enum class FilterSet : uint8_t {
    kStore,         // stored in the row's field
    kStoreFlag,     // stored as 1 when not 0
    kPackedRgb,     // bits 0-7, 8-15, 16-23 into the red, green, blue Bayer gains
    kGlobalGain,    // stored as the global and all four colour gains, SetGain sent
    kStoreAndSend,  // stored and sent with the row's engine setter
    kExposure,      // stored, sent as 16 bits, the seconds value refreshed
    kRefused,       // never accepted: error 9
    kPeltier,       // SetCooler when the camera has a cooler
    kGainMode,      // SetGainMode's result, not stored
    kShortExposure, // SetShortExposureMode on for a positive value
    kBlackLevel,    // SetBlackLevel, stored when it succeeds
};

// How a get answers.
enum class FilterGet : uint8_t {
    kStored,        // the row's field
    kPackedRgb,     // the low bytes of the three Bayer gains, packed
    kEngine,        // the row's engine getter
    kNotReadable,   // error 9, flag 0
    kPeltier,       // GetCooler when the camera has a cooler, else -1
    kTemperature,   // error 11, flag 0, -1
    kShortExposure, // GetShortExposureMode as 1/0
    kBlackLevel,    // GetBlackLevel, also stored
};

// The field a row stores into.
enum class FilterField : uint8_t { kNone, kAdjustment, kCamera, kDotFilter, kMaskFilter };

struct FilterRow {
    int32_t id;
    FilterRange range;
    int32_t min;
    int32_t max;
    FilterCompare compare;
    FilterSet set;
    FilterGet get;
    FilterField field;
    int32_t ImageAdjustments::*adjustment; // kAdjustment rows
    int32_t CameraSettings::*camera;       // kCamera rows
    int (CVexlorD3E7Base::*send)(int);     // kStoreAndSend rows
    int (CVexlorD3E7Base::*read)();        // kEngine rows
};

// Every row, in id order; nullptr for an id outside the table.
std::span<const FilterRow> FilterRows();
const FilterRow* FindFilterRow(int32_t id);

} // namespace vexlor
