/*
 * Vexlor USB3 camera SDK: functions of this library beyond the camera
 * interface of VexlorSdk.h, for tools and tests.
 */
#ifndef VEXLOR_EXT_H
#define VEXLOR_EXT_H

#include "vexlor/VexlorSdk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How the last recording of Vexlor_Record went. */
typedef struct VexlorRecordSummary {
    int32_t recording;       /* 1 while a recording runs; the counts below are
                                then 0 until it ends */
    uint32_t framesWritten;  /* frames in the file */
    uint32_t framesSkipped;  /* preview frames that were not written: replaced
                                by the next one before the recorder took them,
                                or of another size than the recording's */
    uint32_t rateHundredths; /* the frame rate written into the file, in
                                hundredths of a frame per second */
    int32_t fileFull;        /* the file's 32-bit sizes took no further frame */
    int32_t writeFailed;     /* a write failed; the file holds the frames
                                written before it */
} VexlorRecordSummary;

/* Fills the summary of the handle's last recording; 1, or 0 for an unknown
 * handle or a null summary. */
VEXLOR_API int32_t VEXLOR_CALL VexlorExt_GetRecordSummary(int32_t handle,
                                                          VexlorRecordSummary* summary);

#ifdef __cplusplus
}
#endif

#endif /* VEXLOR_EXT_H */
