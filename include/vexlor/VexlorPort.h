/*
 * Message ports: where the library posts its window messages on systems
 * without Win32 windows (Linux). Create a port, cast it to VexlorHwnd and pass
 * it wherever the API takes a window. Messages keep their order; posting never
 * blocks. A port that would exceed its bound drops the message and counts it.
 * Not available in the Windows build, which posts to real windows.
 */
#ifndef VEXLOR_PORT_H
#define VEXLOR_PORT_H

#include "VexlorSdk.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexlorPort VexlorPort;
typedef struct {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
} VexlorMessage;

/* Messages a port holds at most; further posts are dropped and counted. */
#define VEXLOR_PORT_CAPACITY 65536

VEXLOR_API VexlorPort* VexlorPort_Create(void);
VEXLOR_API void VexlorPort_Destroy(VexlorPort* port);
/* 1 = got one (removed), 0 = timed out; timeoutMs -1 waits forever. */
VEXLOR_API int VexlorPort_Wait(VexlorPort* port, VexlorMessage* out, int timeoutMs);
/* 1 = got one (removed), 0 = none pending. */
VEXLOR_API int VexlorPort_Peek(VexlorPort* port, VexlorMessage* out);
/* A descriptor that is readable while messages are pending (poll/select). */
VEXLOR_API int VexlorPort_Fd(VexlorPort* port);
/* Messages dropped because the port was full. */
VEXLOR_API unsigned VexlorPort_Dropped(VexlorPort* port);

#ifdef __cplusplus
}
#endif

#endif /* VEXLOR_PORT_H */
