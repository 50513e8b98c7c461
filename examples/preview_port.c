/*
 * A live preview delivered to the program: every frame is copied into our
 * buffer and announced with WM_CAMERA_FRAME on a message port (Linux).
 *
 *   preview_port [FRAMES]     (default 30)
 *
 * Without a camera, run it on the virtual one: VEXLOR_SIM=3150 ./preview_port
 */
#include <stdio.h>
#include <stdlib.h>

#include "vexlor/VexlorPort.h"

int main(int argc, char** argv) {
    const int wanted = argc > 1 ? atoi(argv[1]) : 30;

    /* Error notifications and frames both arrive on this port. */
    VexlorPort* port = VexlorPort_Create();
    if (port == NULL) {
        fprintf(stderr, "preview_port: no message port\n");
        return 1;
    }
    int32_t camera = Vexlor_Initialize((VexlorHwnd)port);
    if (camera == 0) {
        VexlorPort_Destroy(port);
        return 1;
    }

    /* A buffer for one output image: rows padded to 4 bytes. */
    const int32_t width = Vexlor_Width(camera);
    const int32_t height = Vexlor_Height(camera);
    const int32_t pitch = (width * (Vexlor_GetColorMode(camera) / 8) + 3) & ~3;
    const int32_t size = pitch * height;
    uint8_t* buffer = malloc((size_t)size);

    /* No preview window: frames only reach the buffer and the port. */
    Vexlor_SetPreviewWindow(camera, NULL, 0, 0, 0, 0);
    int status = 1;
    if (buffer != NULL && Vexlor_CallBackPreview(camera, (VexlorHwnd)port, buffer, size, 1)) {
        int frames = 0;
        VexlorMessage m;
        while (frames < wanted && VexlorPort_Wait(port, &m, 3000) == 1) {
            if (m.message == WM_CAMERA_FRAME && m.wParam != 0) {
                ++frames; /* the buffer holds this frame until the next one */
            } else if (m.message == WM_CAMERA_FRAME || m.message == WM_CAMERA_ERROR) {
                fprintf(stderr, "preview_port: error code %d\n", (int)m.lParam);
            }
        }
        /* After the stop nothing writes to the buffer or the frame record. */
        Vexlor_StopPreview(camera);
        printf("%d frames of %d x %d received\n", frames, (int)width, (int)height);
        status = frames == wanted ? 0 : 1;
    } else {
        fprintf(stderr, "preview_port: error code %d\n", (int)Vexlor_GetLastError(camera));
    }

    Vexlor_Release(camera);
    VexlorPort_Destroy(port);
    free(buffer);
    return status;
}
