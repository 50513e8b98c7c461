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
