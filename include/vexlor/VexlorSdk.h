/*
 * Vexlor USB3 camera SDK: the public C interface.
 *
 * Every function but Vexlor_GetDllVersion takes the handle that
 * Vexlor_Initialize returned. Functions return nonzero (mostly 1) for success
 * and 0 for failure unless documented otherwise; the reason for a failure is
 * popped with Vexlor_GetLastError.
 *
 * Windows: VexlorHwnd is the application's HWND; messages are posted with
 * PostMessage. Linux: VexlorHwnd is a message port made with VexlorPort_Create
 * (see VexlorPort.h), cast to VexlorHwnd.
 */
#ifndef VEXLOR_SDK_H
#define VEXLOR_SDK_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
typedef HWND VexlorHwnd;
#define VEXLOR_CALL __stdcall
#if defined(VEXLOR_BUILDING_LIBRARY)
#define VEXLOR_API __declspec(dllexport)
#else
#define VEXLOR_API
#endif
#else
/* An opaque window handle of pointer size: a message port on Linux. */
typedef struct VexlorHwnd_* VexlorHwnd;
#define VEXLOR_CALL
#define VEXLOR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Window messages posted to the application (WM_APP + 2 and WM_APP + 3). */
#define VEXLOR_WM_APP 0x8000u
#define WM_CAMERA_FRAME (VEXLOR_WM_APP + 2u)
#define WM_CAMERA_ERROR (VEXLOR_WM_APP + 3u)

/* Error codes popped by Vexlor_GetLastError and posted with WM_CAMERA_ERROR. */
#define VEXLOR_ERR_NONE 0
#define VEXLOR_ERR_NOT_READY 1
#define VEXLOR_ERR_NO_DEVICE 2
#define VEXLOR_ERR_THREAD 3
#define VEXLOR_ERR_WINDOW 4
#define VEXLOR_ERR_MEMORY 5
#define VEXLOR_ERR_CAMERA 6
#define VEXLOR_ERR_SIZE 7
#define VEXLOR_ERR_CAPTURE 8
#define VEXLOR_ERR_PARAMETER 9
#define VEXLOR_ERR_UNSUPPORTED 11
#define VEXLOR_ERR_FILE_WRITE 12
#define VEXLOR_ERR_DEVICE_LOST 13
#define VEXLOR_ERR_FILE_READ 14

/* Property ids of Vexlor_GetFilterValue / Vexlor_SetFilterValue. */
#define FILTER_BRIGHTNESS 1
#define FILTER_CONTRAST 2
#define FILTER_HUE 3
#define FILTER_SATURATION 4
#define FILTER_SHARPNESS 5
#define FILTER_BAYER_GAIN_RGB 6
#define FILTER_BAYER_GAIN_RED 7
#define FILTER_BAYER_GAIN_GREEN 8
#define FILTER_BAYER_GAIN_BLUE 9
#define FILTER_BAYER_GAIN_AUTO 10
#define FILTER_GAMMA 11
#define FILTER_BAYER_MODE 12
#define FILTER_GLOBAL_GAIN 13
#define FILTER_COLOR_GAIN_RED 14
#define FILTER_COLOR_GAIN_GREEN1 15
#define FILTER_COLOR_GAIN_GREEN2 16
#define FILTER_COLOR_GAIN_BLUE 17
#define FILTER_EXPOSURE_TIME 18
#define FILTER_GRAY_MODE 19
#define FILTER_GRAY_GAIN_R 20
#define FILTER_GRAY_GAIN_G1 21
#define FILTER_GRAY_GAIN_G2 22
#define FILTER_GRAY_GAIN_B 23
#define FILTER_GRAY_OFFSET_R 24
#define FILTER_GRAY_OFFSET_G1 25
#define FILTER_GRAY_OFFSET_G2 26
#define FILTER_GRAY_OFFSET_B 27
#define FILTER_GRAY_AUTO 28
#define FILTER_CHANNEL_GAIN1 29
#define FILTER_CHANNEL_GAIN2 30
#define FILTER_CHANNEL_GAIN3 31
#define FILTER_CHANNEL_GAIN4 32
#define FILTER_CHANNEL_OFFSET1 33
#define FILTER_CHANNEL_OFFSET2 34
#define FILTER_CHANNEL_OFFSET3 35
#define FILTER_CHANNEL_OFFSET4 36
#define FILTER_PELTIER 100
#define FILTER_TEMPERATURE 101
#define FILTER_DOT_FILTER 102
#define FILTER_MASK_FILTER 103
#define FILTER_GAIN_MODE 104
#define FILTER_SHORT_EXPOSURE 105
#define FILTER_BLACK_LEVEL 106

/* Life and status. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_Initialize(VexlorHwnd notificationWindow);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_Release(int32_t handle);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetLastError(int32_t handle);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetDllVersion(void);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetStatus(int32_t handle);

/* Still image files. The format of Vexlor_SaveImage: */
#define VEXLOR_FILE_BMP 0      /* bottom-up bitmap, grey palette for 8 bits */
#define VEXLOR_FILE_RAW 1      /* the pixel block as in memory, no header */
#define VEXLOR_FILE_JPEG_100 2 /* progressive JPEG, quality 100 */
#define VEXLOR_FILE_JPEG_70 3  /* quality 70 */
#define VEXLOR_FILE_JPEG_20 4  /* quality 20 */
#define VEXLOR_FILE_PNG 5
#define VEXLOR_FILE_TIFF 6 /* uncompressed, one strip */
/* Saves the current output image (needs a processed frame); 1 or 0. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SaveImage(int32_t handle, const char* path, int32_t format);
/* The path is converted to the narrow form of Vexlor_SaveImage (the thread's
   ANSI code page on Windows, UTF-8 on Linux), at most 1023 bytes. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SaveImageW(int32_t handle, const wchar_t* path,
                                                 int32_t format);

/* AVI recording: the live preview into an uncompressed AVI file of 24-bit
 * bottom-up frames, for durationMs milliseconds counted from the first frame
 * (0: two frames). Starts the preview (or records the one running), which
 * goes on after the recording has ended; Vexlor_StopPreview and Vexlor_Close
 * complete the file of a running recording. Frames are not delivered to the
 * application while recording (the callback window and buffer are cleared).
 * showWindow non-zero shows the preview window placed by
 * Vexlor_SetPreviewWindow. Errors: VEXLOR_ERR_PARAMETER (no path, negative
 * duration), VEXLOR_ERR_NOT_READY (a recording is running), VEXLOR_ERR_WINDOW,
 * VEXLOR_ERR_FILE_WRITE (the preview or the file could not be started; the
 * capture is closed), VEXLOR_ERR_THREAD. The W form converts the path as
 * Vexlor_SaveImageW does. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_Record(int32_t handle, const char* path, int32_t durationMs,
                                             int32_t showWindow);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_RecordW(int32_t handle, const wchar_t* path,
                                              int32_t durationMs, int32_t showWindow);

/* Settings. Per-device settings are kept in the current user's registry on
 * Windows and in $XDG_CONFIG_HOME/vexlor/settings.reg on Linux.
 * Vexlor_LoadConfigFileA loads a file of 8-byte records (two little-endian
 * int32 values each) into the handle's configuration list; 1, or 0 when the
 * file cannot be read. The W form converts the path (ANSI code page on
 * Windows, UTF-8 on Linux, at most 1023 bytes; else VEXLOR_ERR_FILE_WRITE). */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_LoadConfigFileA(int32_t handle, const char* path);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_LoadConfigFileW(int32_t handle, const wchar_t* path);

/* Defect mask. Vexlor_UpdateMaskData takes the current frame as the dark
 * (kind 0) or bright (kind 1) reference. The mask file holds both references
 * at 8 and 16 bits. The W forms take a wide path and convert it to the ANSI
 * code page (Windows) or UTF-8 (Linux). */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_UpdateMaskData(int32_t handle, int32_t kind);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SaveMaskFile(int32_t handle, const char* path);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SaveMaskFileW(int32_t handle, const wchar_t* path);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_LoadMaskFile(int32_t handle, const char* path);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_LoadMaskFileW(int32_t handle, const wchar_t* path);

/* Preview window. Stores where the next Vexlor_Preview, Vexlor_CallBackPreview
   or Vexlor_Trigger draws: with a parent window, a child window at x = left,
   y = top, of width right and height bottom; without one, a free-standing
   window with the image's size, centred on the screen, unless all four values
   are 0 (no window). Default: no parent, 0, 0, 640, 512. Linux: the parent is
   an X11 window id cast to VexlorHwnd, on the display named by $DISPLAY;
   without a display, a free-standing preview runs without a window and a
   parent cannot be used (the start fails with VEXLOR_ERR_WINDOW). */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetPreviewWindow(int32_t handle, VexlorHwnd parent,
                                                       int32_t left, int32_t top, int32_t right,
                                                       int32_t bottom);

/* Devices. Device numbers count the cameras of this model from 0 (0-31) and
 * stay the same for every application while a camera is plugged in.
 * Vexlor_EnumDevice writes the names of the present cameras into 10 entries
 * of 256 bytes (the W form: 256 wide characters), numbered 1, 2, ... in the
 * order written, the remaining entries empty, and returns the count.
 * Vexlor_GetDeviceName writes the name of one device number; a buffer
 * smaller than the name and its terminator is refused (VEXLOR_ERR_PARAMETER).
 * The W forms convert to the ANSI code page (Windows) or from UTF-8 (Linux). */
#define VEXLOR_DEVICE_LIST_ENTRIES 10
#define VEXLOR_DEVICE_NAME_SIZE 256
VEXLOR_API int32_t VEXLOR_CALL Vexlor_EnumDevice(int32_t handle, char* names);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_EnumDeviceW(int32_t handle, wchar_t* names);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetDeviceName(int32_t handle, int32_t device, char* name,
                                                    int32_t size);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetDeviceNameW(int32_t handle, int32_t device, wchar_t* name,
                                                     int32_t size);
/* Opens the camera and applies its stored settings (saving the previous
 * camera's settings first). */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetDeviceNumber(int32_t handle, int32_t device);

/* The camera's ranges. The caller sets size: at least 36 bytes for the
 * integer fields (up to exposureMax), 56 for the two fractional exposures. */
typedef struct VexlorCameraInfo {
    int32_t size;
    int32_t sensorWidth;
    int32_t sensorHeight;
    int32_t gainMin;
    int32_t gainMax;
    int32_t colorGainMin;
    int32_t colorGainMax;
    int32_t exposureMin; /* units of 100 us */
    int32_t exposureMax;
    int32_t reserved;       /* not written */
    double realExposureMin; /* seconds */
    double realExposureMax;
} VexlorCameraInfo;
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetCameraInfo(int32_t handle, VexlorCameraInfo* info);

/* Format and geometry. Colour modes are given in bits per pixel (this camera:
 * 8 or 16); Vexlor_GetColorMode, Vexlor_GetSubSample and Vexlor_GetWaitTime
 * return -1 for an unknown handle. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetColorMode(int32_t handle, int32_t bits);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetColorMode(int32_t handle);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetSubSample(int32_t handle, int32_t code);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetSubSample(int32_t handle);
/* Selects the stored capture size of this width and height. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetCaptureWindow(int32_t handle, int32_t width,
                                                       int32_t height);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetCaptureWindowEx(int32_t handle, int32_t totalWidth,
                                                         int32_t xStart, int32_t width,
                                                         int32_t totalHeight, int32_t yStart,
                                                         int32_t height);
/* Each pointer may be NULL. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetCaptureWindowEx(int32_t handle, int32_t* totalWidth,
                                                         int32_t* xStart, int32_t* width,
                                                         int32_t* totalHeight, int32_t* yStart,
                                                         int32_t* height);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_Width(int32_t handle);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_Height(int32_t handle);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetWaitTime(int32_t handle, int32_t milliseconds);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetWaitTime(int32_t handle);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetMirrorH(int32_t handle, int32_t flag);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetMirrorV(int32_t handle, int32_t flag);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetMirrorH(int32_t handle);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetMirrorV(int32_t handle);

/* Exposure: in units of 100 us (Vexlor_SetExposureTime), in microseconds
 * (Vexlor_SetRealExposureTime) or in seconds (Vexlor_SetExposureTimeEx).
 * Getters with an `ok` pointer (may be NULL) set it to 1 or 0. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetExposureTime(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetExposureTime(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetRealExposureTime(int32_t handle, int32_t microseconds);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetRealExposureTime(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetExposureTimeEx(int32_t handle, double seconds);
VEXLOR_API double VEXLOR_CALL Vexlor_GetExposureTimeEx(int32_t handle, int32_t* ok);

/* Camera options. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetAutoIris(int32_t handle, int32_t mode);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetAutoIris(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetSamplingRate(int32_t handle, int32_t rate);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetSamplingRate(int32_t handle, int32_t* value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetVideoFormat(int32_t handle, int32_t* value);
VEXLOR_API double VEXLOR_CALL Vexlor_GetTemperatureEx(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetInternalCorrection(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetInternalCorrection(int32_t handle, int32_t on);
/* Not supported by this camera: they report VEXLOR_ERR_UNSUPPORTED. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_Fps(int32_t handle);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetHalfClock(int32_t handle);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetHalfClock(int32_t handle);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetCrossbar(int32_t handle);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SendText(int32_t handle);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_ReceiveText(int32_t handle);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetConfigFilter(int32_t handle);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetConfigFilter(int32_t handle);

/* Register access: sensor registers, FPGA registers, the I/O port (FPGA
 * register 7) and the camera's configuration ROM. */
VEXLOR_API intptr_t VEXLOR_CALL Vexlor_ReadRegister(int32_t handle, int32_t address, int32_t* ok);
VEXLOR_API intptr_t VEXLOR_CALL Vexlor_ReadRegisterEx(int32_t handle, int32_t address, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_WriteRegister(int32_t handle, int32_t address, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_WriteRegisterEx(int32_t handle, int32_t address,
                                                      int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_Fpga_ReadRegister(int32_t handle, int32_t address,
                                                        int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_Fpga_WriteRegister(int32_t handle, int32_t address,
                                                         int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetIOPort(int32_t handle, uint8_t* value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetIOPort(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_ReadSromID(int32_t handle, int32_t address, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_WriteSromID(int32_t handle, int32_t address, int32_t value);

/* Image adjustments and camera values by property id (FILTER_...). The
 * dedicated functions below are the same calls with a fixed id. Getters set
 * `ok` (may be NULL) to 1 or 0. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetFilterValue(int32_t handle, int32_t id, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetFilterValue(int32_t handle, int32_t id, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetBrightness(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetBrightness(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetContrast(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetContrast(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetHue(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetHue(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetSaturation(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetSaturation(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetSharpness(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetSharpness(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetBayerGainRGB(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetBayerGainRGB(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetBayerGainRed(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetBayerGainRed(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetBayerGainGreen(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetBayerGainGreen(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetBayerGainBlue(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetBayerGainBlue(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetBayerGainAuto(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetBayerGainAuto(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetGamma(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetGamma(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetBayerMode(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetBayerMode(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetGlobalGain(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetGlobalGain(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetColorGainRed(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetColorGainRed(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetColorGainGreen1(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetColorGainGreen1(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetColorGainGreen2(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetColorGainGreen2(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetColorGainBlue(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetColorGainBlue(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetGrayMode(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetGrayMode(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetGrayGainR(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetGrayGainR(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetGrayGainG1(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetGrayGainG1(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetGrayGainG2(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetGrayGainG2(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetGrayGainB(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetGrayGainB(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetGrayOffsetR(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetGrayOffsetR(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetGrayOffsetG1(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetGrayOffsetG1(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetGrayOffsetG2(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetGrayOffsetG2(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetGrayOffsetB(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetGrayOffsetB(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetPeltier(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetPeltier(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetDotFilter(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetDotFilter(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetMaskFilter(int32_t handle, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetMaskFilter(int32_t handle, int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetTemperature(int32_t handle, int32_t* ok);
/* Channels 1-4; another channel returns 0. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetChannelGain(int32_t handle, int32_t channel, int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetChannelGain(int32_t handle, int32_t channel,
                                                     int32_t value);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetChannelOffset(int32_t handle, int32_t channel,
                                                       int32_t* ok);
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SetChannelOffset(int32_t handle, int32_t channel,
                                                       int32_t value);

/* Capture. A frame goes through the image pipeline into the output image of
 * the colour mode (0: 8-bit grey, 1: 16-bit grey, 2-5: 24-, 32-, 48-, 64-bit
 * colour). Buffers receive pitch x height bytes (pitch: the row width in
 * bytes rounded up to a multiple of 4); rowOrder non-zero delivers the top
 * line of the picture first, 0 the bottom line first (a bottom-up bitmap).
 * A buffer that is too small fails with VEXLOR_ERR_MEMORY.
 *
 * During the preview and trigger loops every frame is posted to the callback
 * window as WM_CAMERA_FRAME with wParam the address of the handle's FrameInfo
 * (valid until the next frame) and lParam 0; wParam 0 with lParam 8 (a frame
 * could not be read), 5 (the buffer is too small) or 13 (the camera stopped
 * delivering; the preview has ended) reports a failure. */
typedef struct FrameInfo {
    int32_t reserved; /* 0 */
    int32_t width;    /* pixels */
    int32_t height;
    int32_t bitsPerPixel;    /* of the output: 8, 16, 24, 32, 48 or 64 */
    int32_t frameRateTenths; /* frames per second x 10; 0 in the trigger loop */
    int32_t gap;             /* not written */
    void* buffer;            /* the caller's buffer, or NULL */
} FrameInfo;

/* A snapshot, capture start or trigger start while another loop runs
 * records VEXLOR_ERR_NOT_READY. */
/* One frame into buffer (NULL or size 0: the frame is only processed). */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_SnapShot(int32_t handle, uint8_t* buffer, int32_t size,
                                               int32_t rowOrder);
/* Prepares capture mode: later snapshots keep the camera's settings. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_Capture(int32_t handle);
/* The current output image into buffer, without taking a frame. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_GetImage(int32_t handle, uint8_t* buffer, int32_t size,
                                               int32_t rowOrder);
/* Starts the preview loop without delivery to the application. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_Preview(int32_t handle);
/* Starts the preview loop; every frame is copied into buffer (when not NULL
 * and size is not 0) and posted to window. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_CallBackPreview(int32_t handle, VexlorHwnd window,
                                                      uint8_t* buffer, int32_t size,
                                                      int32_t rowOrder);
/* Starts the preview loop with the delivery settings of the last start. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_StartPreview(int32_t handle);
/* Starts the hardware-trigger loop: one frame per trigger pulse, delivered
 * like Vexlor_CallBackPreview's (frame rate 0). */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_Trigger(int32_t handle, VexlorHwnd window, uint8_t* buffer,
                                              int32_t size, int32_t rowOrder);
/* Stops the preview or trigger loop and a recording; back to idle. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_StopPreview(int32_t handle);
/* Stops everything and closes the preview window; always 1. */
VEXLOR_API int32_t VEXLOR_CALL Vexlor_Close(int32_t handle);

#ifdef __cplusplus
}
#endif

#endif /* VEXLOR_SDK_H */
