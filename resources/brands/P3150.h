/* Brand record of the P3150 build. Plain macros so that both C++ and the
 * resource compiler read them. Nothing else in the tree spells these values. */
#ifndef VEXLOR_BRAND_P3150_H
#define VEXLOR_BRAND_P3150_H

#define VEXLOR_BRAND_PRODUCT_ID 0x3150
#define VEXLOR_BRAND_MODEL_WORD "P3150"
#define VEXLOR_BRAND_LIBRARY_FILE "VexlorSdk_P3150.dll"
#define VEXLOR_BRAND_REGISTRY_ROOT "Software\\Kolven\\VexlorP31503R7Sdk"
#define VEXLOR_BRAND_DEVICE_NAME_BASE "VexlorP3150-USB3-R7"
#define VEXLOR_BRAND_SENSOR_WIDTH 640
#define VEXLOR_BRAND_SENSOR_HEIGHT 512
/* Output depths in bits that Vexlor_SetColorMode accepts: this camera is monochrome. */
#define VEXLOR_BRAND_COLOR_MODE_BITS                                                               \
    { 8, 16 }

#endif
