/*
 * Vexlor USB3 camera SDK: control of the virtual camera.
 *
 * The virtual driver replaces the real one when the environment variable
 * VEXLOR_SIM is set and not empty, or after VexlorSim_Configure. Its value
 * lists the cameras: comma-separated USB product ids in hex, with or without
 * 0x ("3150" or "0x3150,0x3150,0x3170"). Camera k (0-based, in list order)
 * has the interface path
 *   \\?\usb#vid_04b4&pid_pppp#vsim-k#{328184c5-93e6-49b7-94b8-2ada13aabb39}
 * (pppp lower-case). A malformed VEXLOR_SIM gets an error on standard error
 * and no cameras.
 *
 * Free-running cameras are paced like the real camera (frame period =
 * exposure + readout at the link's rate) unless VEXLOR_SIM_PACING=0;
 * VEXLOR_SIM_MOTION=1 moves the scene. Both are read when the cameras are
 * made. Two-byte samples use the whole 16-bit range; one-byte samples are
 * their high byte.
 */
#ifndef VEXLOR_SIM_H
#define VEXLOR_SIM_H

#include "vexlor/VexlorSdk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces the set of virtual cameras (same syntax as VEXLOR_SIM); NULL or ""
 * returns to the real driver. Returns the number of cameras, or -1 for a
 * malformed list (the set is then left as it was). Handles open on replaced
 * cameras fail from then on like those of a removed device. */
VEXLOR_API int VexlorSim_Configure(const char* cameras);

/* The number of virtual cameras (0 while the real driver is selected). */
VEXLOR_API int VexlorSim_Count(void);

/* Unplugs / plugs in again camera `port`: 1 when its state changed, 0 when
 * there is no such camera or it already was in that state. An unplugged
 * camera fails every open and transfer; open handles stay dead after the
 * camera is back, on the same path and in its power-up state. */
VEXLOR_API int VexlorSim_Unplug(int port);
VEXLOR_API int VexlorSim_Replug(int port);

/* One external trigger pulse: in trigger mode (FPGA register 0x24 bits 0-1
 * not 0) the camera takes one frame. 1 when the camera exists and is
 * plugged in. */
VEXLOR_API int VexlorSim_Trigger(int port);

/* FPGA register `reg` (0-255) as the camera holds it; -1 when there is no
 * such camera or register. */
VEXLOR_API int VexlorSim_ReadFpgaRegister(int port, int reg);

/* The image bytes of the last frame the camera started to send (rows in
 * wire order, packed). Returns the byte count, 0 when there is none, -1 when
 * the buffer is too small; width, height and bytesPerPixel (each may be
 * NULL) are written whenever there is a frame. */
VEXLOR_API int VexlorSim_GetLastFrame(int port, void* buffer, int size, int* width, int* height,
                                      int* bytesPerPixel);

/* Injects a fault: "none" (clears all), "drop:N" (the next N frames never
 * arrive), "stall" (nothing is delivered until "none"), "corrupt:N" (the next
 * N headers announce 1 MiB more than is sent), "slow:MS" (each stream
 * transfer takes MS longer), "hot:N" (N pixels, scattered over all but the
 * outermost rows and columns at places that stay fixed, send full scale
 * until "hot:0" or "none"). 1 on success, 0 for an unknown camera or
 * fault. */
VEXLOR_API int VexlorSim_SetFault(int port, const char* fault);

#ifdef __cplusplus
}
#endif

#endif /* VEXLOR_SIM_H */
