/* Prints the library version and runs one handle through its life. */
#include <stdio.h>

#include "vexlor/VexlorSdk.h"

int main(void) {
    int32_t version = Vexlor_GetDllVersion();
    /* Each byte of the version is one part, highest first: 0x01020304 prints as 1.2.3.4. */
    printf("Vexlor SDK %d.%d.%d.%d\n", (version >> 24) & 0xFF, (version >> 16) & 0xFF,
           (version >> 8) & 0xFF, version & 0xFF);
    /* Only a zero handle stops the program; set-up trouble can come with a valid handle and is
       read from its last error. */
    int32_t handle = Vexlor_Initialize(NULL);
    if (handle == 0) {
        fprintf(stderr, "Vexlor_Initialize failed\n");
        return 1;
    }
    printf("handle %d created; set-up reported error %d\n", (int)handle,
           (int)Vexlor_GetLastError(handle));
    printf("released: %d\n", (int)Vexlor_Release(handle));
    printf("released again: %d (the handle is gone)\n", (int)Vexlor_Release(handle));
    return 0;
}
