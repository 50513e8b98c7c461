/*
 * The smallest program on the SDK: open the camera, take one snapshot, save
 * it as a PNG file, release the camera.
 *
 *   snapshot [FILE]     (default snapshot.png)
 *
 * Without a camera, run it on the virtual one: VEXLOR_SIM=3150 ./snapshot
 */
#include <stdio.h>

#include "vexlor/VexlorSdk.h"

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "snapshot.png";

    /* A handle; with exactly one camera present the library opens it. */
    int32_t camera = Vexlor_Initialize(NULL);
    if (camera == 0) {
        fprintf(stderr, "snapshot: the library could not make a handle\n");
        return 1;
    }

    /* One frame through the image pipeline (no buffer of our own), then the
       processed image into the file. */
    if (Vexlor_SnapShot(camera, NULL, 0, 1) == 0 ||
        Vexlor_SaveImage(camera, path, VEXLOR_FILE_PNG) == 0) {
        fprintf(stderr, "snapshot: failed with error code %d\n", (int)Vexlor_GetLastError(camera));
        Vexlor_Release(camera);
        return 1;
    }
    printf("saved %s (%d x %d, %d bits)\n", path, (int)Vexlor_Width(camera),
           (int)Vexlor_Height(camera), (int)Vexlor_GetColorMode(camera));

    /* Releasing also stores the camera's settings for the next program. */
    Vexlor_Release(camera);
    return 0;
}
