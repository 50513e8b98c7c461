/* A C program that includes the public header and calls every function it
 * declares: the header must compile as C with all warnings as errors, and
 * every function must answer an unknown handle with its failure value. */
#include <stdio.h>
#include <wchar.h>

#include "vexlor/VexlorExt.h"
#include "vexlor/VexlorSdk.h"

/* Calls the library's C functions one after another with handle 0, compares each result with the
   value expected for a handle that was never issued, and counts the mismatches in one file-wide
   counter. A mismatch is printed and the run goes on, so a single run reports all of them. Near
   the end one real handle is created and released, to show that 0 is still refused while another
   handle is open. The counter then decides the exit status. Since each function is really called,
   the program also fails to link when one of them is not exported. */
#define UNKNOWN_HANDLE 0

/* Raised by both check macros, once per failed check, and never reset, so the test at the end of
   main covers the live-handle block too. */
static int failures = 0;

/* The call is evaluated exactly once, into got_, which matters for calls with an effect, such as
   releasing the live handle. Widening to long long lets one macro and one print format serve the
   different integer return types, and a signed -1 stays -1. #call keeps the source text
   unexpanded: a colour mode of 0 would print "Vexlor_GetColorMode(UNKNOWN_HANDLE) returned 0, not
   -1". The do-while makes the macro a single statement that needs its semicolon. */
#define CHECK(call, expected)                                                                      \
    do {                                                                                           \
        long long got_ = (long long)(call);                                                        \
        if (got_ != (long long)(expected)) {                                                       \
            printf("%s returned %lld, not %lld\n", #call, got_, (long long)(expected));            \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)
/* Separate from CHECK because a cast to long long would cut 0.4 down to 0 and let it pass. Exact
   comparison is fine here: the expected 0.0 has an exact representation, and a NaN compares
   unequal and so counts as a failure. */
#define CHECK_DOUBLE(call, expected)                                                               \
    do {                                                                                           \
        double got_ = (call);                                                                      \
        if (got_ != (expected)) {                                                                  \
            printf("%s returned %g, not %g\n", #call, got_, (double)(expected));                   \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

int main(void) {
    /* Shared target for the getters' int32_t out-pointers. Its content is never examined, only the
       return values are, so reusing it between calls is harmless. */
    int32_t value = 0;
    uint8_t byte = 0;
    /* Both buffers have room for the full number of entries at full name length, counted in
       characters, so the wide one takes more bytes. Being static keeps them off the stack. */
    static char text[VEXLOR_DEVICE_LIST_ENTRIES * VEXLOR_DEVICE_NAME_SIZE];
    static wchar_t wide[VEXLOR_DEVICE_LIST_ENTRIES * VEXLOR_DEVICE_NAME_SIZE];
    VexlorCameraInfo info;
    /* Set before the structure is passed on; the other fields stay uninitialised and must not be
       read. The cast avoids a sign-conversion warning, which would break a build that treats
       warnings as errors. */
    info.size = (int32_t)sizeof info;

    /* Takes no handle, so a fixed number is expected instead of a failure value. It has to be
       changed together with the version the library reports. */
    CHECK(Vexlor_GetDllVersion(), 33817888);
    CHECK(Vexlor_Release(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_GetLastError(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_GetStatus(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_SaveImage(UNKNOWN_HANDLE, "x", 0), 0);
    CHECK(Vexlor_SetPreviewWindow(UNKNOWN_HANDLE, NULL, 0, 0, 640, 512), 0);
    CHECK(Vexlor_SnapShot(UNKNOWN_HANDLE, NULL, 0, 0), 0);
    CHECK(Vexlor_Capture(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_GetImage(UNKNOWN_HANDLE, NULL, 0, 0), 0);
    CHECK(Vexlor_Preview(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_CallBackPreview(UNKNOWN_HANDLE, NULL, NULL, 0, 0), 0);
    CHECK(Vexlor_StartPreview(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_StopPreview(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_Trigger(UNKNOWN_HANDLE, NULL, NULL, 0, 0), 0);
    CHECK(Vexlor_Close(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_SaveImageW(UNKNOWN_HANDLE, L"x", 0), 0);
    CHECK(Vexlor_Record(UNKNOWN_HANDLE, "x", 0, 0), 0);
    CHECK(Vexlor_RecordW(UNKNOWN_HANDLE, L"x", 0, 0), 0);
    {
        /* Left uninitialised and confined to this block, because only the return value matters. */
        VexlorRecordSummary summary;
        CHECK(VexlorExt_GetRecordSummary(UNKNOWN_HANDLE, &summary), 0);
    }
    CHECK(Vexlor_LoadConfigFileA(UNKNOWN_HANDLE, "x"), 0);
    CHECK(Vexlor_LoadConfigFileW(UNKNOWN_HANDLE, L"x"), 0);
    CHECK(Vexlor_UpdateMaskData(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_SaveMaskFile(UNKNOWN_HANDLE, "x"), 0);
    CHECK(Vexlor_SaveMaskFileW(UNKNOWN_HANDLE, L"x"), 0);
    CHECK(Vexlor_LoadMaskFile(UNKNOWN_HANDLE, "x"), 0);
    CHECK(Vexlor_LoadMaskFileW(UNKNOWN_HANDLE, L"x"), 0);
    CHECK(Vexlor_EnumDevice(UNKNOWN_HANDLE, text), 0);
    CHECK(Vexlor_EnumDeviceW(UNKNOWN_HANDLE, wide), 0);
    CHECK(Vexlor_GetDeviceName(UNKNOWN_HANDLE, 0, text, 0), 0);
    CHECK(Vexlor_GetDeviceNameW(UNKNOWN_HANDLE, 0, wide, 0), 0);
    CHECK(Vexlor_SetDeviceNumber(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetCameraInfo(UNKNOWN_HANDLE, &info), 0);
    CHECK(Vexlor_SetColorMode(UNKNOWN_HANDLE, 0), 0);
    /* This getter returns the setting itself, and its failure value is -1, which keeps it apart
       from a mode of 0. The sub-sample and wait-time getters follow the same rule, while width,
       height and the mirror getters fail with 0. */
    CHECK(Vexlor_GetColorMode(UNKNOWN_HANDLE), -1);
    CHECK(Vexlor_SetSubSample(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetSubSample(UNKNOWN_HANDLE), -1);
    CHECK(Vexlor_SetCaptureWindow(UNKNOWN_HANDLE, 0, 0), 0);
    CHECK(Vexlor_SetCaptureWindowEx(UNKNOWN_HANDLE, 0, 0, 0, 0, 0, 0), 0);
    /* All six out-pointers may name the same variable because nothing reads the results. */
    CHECK(Vexlor_GetCaptureWindowEx(UNKNOWN_HANDLE, &value, &value, &value, &value, &value, &value),
          0);
    CHECK(Vexlor_Width(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_Height(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_SetWaitTime(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetWaitTime(UNKNOWN_HANDLE), -1);
    CHECK(Vexlor_SetMirrorH(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_SetMirrorV(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetMirrorH(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_GetMirrorV(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_SetExposureTime(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetExposureTime(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetRealExposureTime(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetRealExposureTime(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetExposureTimeEx(UNKNOWN_HANDLE, 0.5), 0);
    /* The result comes back as a double, hence the other macro; the int32_t behind the pointer is
       not checked. */
    CHECK_DOUBLE(Vexlor_GetExposureTimeEx(UNKNOWN_HANDLE, &value), 0.0);
    CHECK(Vexlor_SetAutoIris(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetAutoIris(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetSamplingRate(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetSamplingRate(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_GetVideoFormat(UNKNOWN_HANDLE, &value), 0);
    CHECK_DOUBLE(Vexlor_GetTemperatureEx(UNKNOWN_HANDLE, &value), 0.0);
    CHECK(Vexlor_GetInternalCorrection(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetInternalCorrection(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_Fps(UNKNOWN_HANDLE), 0);
    /* The calls from here to Vexlor_SetConfigFilter take nothing but the handle, the setters
       included. */
    CHECK(Vexlor_GetHalfClock(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_SetHalfClock(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_SetCrossbar(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_SendText(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_ReceiveText(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_GetConfigFilter(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_SetConfigFilter(UNKNOWN_HANDLE), 0);
    CHECK(Vexlor_ReadRegister(UNKNOWN_HANDLE, 0, &value), 0);
    CHECK(Vexlor_ReadRegisterEx(UNKNOWN_HANDLE, 0, &value), 0);
    CHECK(Vexlor_WriteRegister(UNKNOWN_HANDLE, 0, 0), 0);
    CHECK(Vexlor_WriteRegisterEx(UNKNOWN_HANDLE, 0, 0), 0);
    CHECK(Vexlor_Fpga_ReadRegister(UNKNOWN_HANDLE, 0, &value), 0);
    CHECK(Vexlor_Fpga_WriteRegister(UNKNOWN_HANDLE, 0, 0), 0);
    /* Needs the uint8_t variable: passing &value would be an incompatible pointer type and stop
       the build. */
    CHECK(Vexlor_GetIOPort(UNKNOWN_HANDLE, &byte), 0);
    CHECK(Vexlor_SetIOPort(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_ReadSromID(UNKNOWN_HANDLE, 0, &value), 0);
    CHECK(Vexlor_WriteSromID(UNKNOWN_HANDLE, 0, 0), 0);
    CHECK(Vexlor_GetFilterValue(UNKNOWN_HANDLE, 0, &value), 0);
    CHECK(Vexlor_SetFilterValue(UNKNOWN_HANDLE, 0, 0), 0);
    /* From here on the getters deliver the setting through the pointer and return a status, so
       getter and setter both fail with 0. Nothing compares this list with the header, so a newly
       declared function needs its own line here. */
    CHECK(Vexlor_GetBrightness(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetBrightness(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetContrast(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetContrast(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetHue(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetHue(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetSaturation(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetSaturation(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetSharpness(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetSharpness(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetBayerGainRGB(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetBayerGainRGB(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetBayerGainRed(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetBayerGainRed(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetBayerGainGreen(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetBayerGainGreen(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetBayerGainBlue(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetBayerGainBlue(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetBayerGainAuto(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetBayerGainAuto(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetGamma(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetGamma(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetBayerMode(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetBayerMode(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetGlobalGain(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetGlobalGain(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetColorGainRed(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetColorGainRed(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetColorGainGreen1(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetColorGainGreen1(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetColorGainGreen2(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetColorGainGreen2(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetColorGainBlue(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetColorGainBlue(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetGrayMode(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetGrayMode(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetGrayGainR(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetGrayGainR(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetGrayGainG1(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetGrayGainG1(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetGrayGainG2(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetGrayGainG2(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetGrayGainB(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetGrayGainB(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetGrayOffsetR(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetGrayOffsetR(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetGrayOffsetG1(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetGrayOffsetG1(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetGrayOffsetG2(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetGrayOffsetG2(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetGrayOffsetB(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetGrayOffsetB(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetPeltier(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetPeltier(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetDotFilter(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetDotFilter(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetMaskFilter(UNKNOWN_HANDLE, &value), 0);
    CHECK(Vexlor_SetMaskFilter(UNKNOWN_HANDLE, 0), 0);
    CHECK(Vexlor_GetTemperature(UNKNOWN_HANDLE, &value), 0);
    /* The channel functions take an extra argument between the handle and the value, 0 in these
       calls. */
    CHECK(Vexlor_GetChannelGain(UNKNOWN_HANDLE, 0, &value), 0);
    CHECK(Vexlor_SetChannelGain(UNKNOWN_HANDLE, 0, 0), 0);
    CHECK(Vexlor_GetChannelOffset(UNKNOWN_HANDLE, 0, &value), 0);
    CHECK(Vexlor_SetChannelOffset(UNKNOWN_HANDLE, 0, 0), 0);

    /* A live handle: made and released, and 0 stays unknown meanwhile. */
    {
        int32_t handle = Vexlor_Initialize(NULL);
        /* The handle's number is not predictable, so only its being nonzero is checked. If
           creation returned 0, the release below would be given 0 as well and answer 0 instead of
           1, giving two failures for one cause. */
        CHECK(handle != 0, 1);
        /* Would catch a lookup that falls back to the open handle when given 0. */
        CHECK(Vexlor_GetColorMode(UNKNOWN_HANDLE), -1);
        /* Comes last because the handle must not be used afterwards. Success is 1, against the 0
           expected from the same function for an unknown handle. */
        CHECK(Vexlor_Release(handle), 1);
    }

    /* The nonzero exit status is what tells a test runner that a check failed; the printed lines
       only explain it. */
    if (failures != 0) {
        printf("%d functions did not fail for an unknown handle\n", failures);
        return 1;
    }
    printf("every function answered an unknown handle with its failure value\n");
    return 0;
}
