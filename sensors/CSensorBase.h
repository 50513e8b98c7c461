// CSensorBase: the fixed table of 130 operations through which the engine
// drives the image sensor (or camera head) of one camera, with the default
// every sensor class starts from.
//
// Conventions of the table: every operation returns nonzero for success (or
// "supported" for the Has... queries) and 0 for failure or "not supported";
// the four mirror-flag default/native getters return the flag itself, and
// GetGainMode / GetGainModeLock return the value itself (-1 = unknown).
// Getters write through their out-parameter only on success and fail for a
// null out-parameter. Exposure time is in units of 0.1 ms, real exposure
// time in seconds, temperature in degrees Celsius.
//
// Most defaults are the "not supported" stub: they change nothing and return
// 0, so an engine call on a sensor without the feature simply fails.
//
// The sensor borrows the controller: the engine owns both and destroys the
// sensor first. While the controller pointer is null, everything that needs
// the hardware fails with 0.
#pragma once

#include <cstdint>

#include "sensors/SensorSettings.h"
#include "sensors/WaitClock.h"
#include "transport/CControllerBase.h"

namespace vexlor {

// Attempts and pauses of one bus-idle register access (WriteRegisterWhenIdle
// / ReadRegisterWhenIdle). An attempt reads FPGA register 2 and goes on only
// when that read succeeds with 0 (bus idle).
struct IdleAccessPolicy {
    int attempts;
    uint32_t pauseMs;
    bool readBack;  // a write is read back and must match
    bool fineTimer; // pauses run with the timer resolution raised to 1 ms
    bool holdBus;   // FPGA register 0x9F is 1 while the access waits
};

inline constexpr IdleAccessPolicy kIdleCommon{100, 3, true, false, false};
inline constexpr IdleAccessPolicy kIdleLongWait{1000, 2, false, false, false};
inline constexpr IdleAccessPolicy kIdleFineTimer{100, 3, true, true, false};
inline constexpr IdleAccessPolicy kIdleBusHold{100, 3, false, false, true};

class CSensorBase {
public:
    // Mode flag that switches product 0x3042's sensor to the vendor-request path.
    static constexpr int kModeVendorPath = 0x10000;
    // Time-out given to every controller call that takes one.
    static constexpr uint32_t kTransferTimeoutMs = 3000;

    CSensorBase(CControllerBase* controller, uint8_t i2cAddress);
    CSensorBase(const CSensorBase&) = delete;
    CSensorBase& operator=(const CSensorBase&) = delete;

    // ---- The 130 operations, in table order. ----
    virtual ~CSensorBase();
    virtual void SetModelCode(int code);
    virtual void SetModeFlags(int flags);
    virtual int GetModeFlags();
    virtual int CheckSensor();
    virtual int InitSensor();
    virtual int RecoverSensor();
    virtual int ResetSensor();
    virtual int SetWindow(int x, int width, int y, int height, int subSampleMode);
    virtual int GetWindow(int* x, int* width, int* y, int* height, int* subSampleMode);
    virtual int SetTriggerMode(int mode);
    virtual int GetTriggerMode(int* mode);
    virtual int SetTriggerOption(int option);
    virtual int ResetTriggerLogic();
    virtual int HasTriggerOption();
    virtual int SetDataBits(int wide);
    virtual int SetRawExposure(uint32_t value);
    virtual int GetRawExposure(uint32_t* value);
    virtual int SetGain(int code);
    virtual int GetGain(int* code);
    virtual int SetColorGainR(int code);
    virtual int GetColorGainR(int* code);
    virtual int SetColorGainG1(int code);
    virtual int GetColorGainG1(int* code);
    virtual int SetColorGainG2(int code);
    virtual int GetColorGainG2(int* code);
    virtual int SetColorGainB(int code);
    virtual int GetColorGainB(int* code);
    virtual int GetRawExposureMin(int* value);
    virtual int GetRawExposureMax(int* value);
    virtual int GetRawExposureDefault(int* value);
    virtual int GetGainMin(int* value);
    virtual int GetGainMax(int* value);
    virtual int GetGainDefault(int* value);
    virtual int GetColorGainMin(int* value);
    virtual int GetColorGainMax(int* value);
    virtual int GetColorGainDefault(int* value);
    virtual int SetChannelGain(int channel, int value);
    virtual int GetChannelGain(int channel, int* value);
    virtual int GetChannelGainMin(int* value);
    virtual int GetChannelGainMax(int* value);
    virtual int GetChannelGainDefault(int* value);
    virtual int SetChannelOffset(int channel, int value);
    virtual int GetChannelOffset(int channel, int* value);
    virtual int GetChannelOffsetMin(int* value);
    virtual int GetChannelOffsetMax(int* value);
    virtual int GetChannelOffsetDefault(int* value);
    virtual int HasBlackLevel();
    virtual int SetBlackLevel(int level);
    virtual int GetBlackLevel(int* value);
    virtual int GetBlackLevelMin(int* value);
    virtual int GetBlackLevelMax(int* value);
    virtual int GetBlackLevelDefault(int* value);
    virtual int HasGainStep();
    virtual int GetGainStepMin(int* value);
    virtual int GetGainStepMax(int* value);
    virtual int GetGainStepDefault(int* value);
    virtual int GetGainStepStored(int* value);
    virtual int SetGainStep(int step);
    virtual int GetGainStep(int* step);
    virtual int GetGainStepLabel(int index, char* label);
    virtual int SetExposureTime(uint32_t time);
    virtual int GetExposureTime(int* value);
    virtual int GetExposureTimeMin(int* value);
    virtual int GetExposureTimeMax(int* value);
    virtual int GetExposureTimeDefault(int* value);
    virtual int SetMirrorV(int flag);
    virtual int GetMirrorV(int* flag);
    virtual int SetMirrorH(int flag);
    virtual int GetMirrorH(int* flag);
    virtual int GetMirrorVDefault();
    virtual int GetMirrorHDefault();
    virtual int GetMirrorVNative();
    virtual int GetMirrorHNative();
    virtual int SensorCommand(int kind, void* data);
    virtual int WriteRegister(int address, int value);
    virtual int ReadRegister(int address, int* value);
    virtual int WriteRegisterWhenIdle(int address, int value);
    virtual int ReadRegisterWhenIdle(int address, int* value);
    virtual int Reserved1();
    virtual int Reserved2();
    virtual int Reserved3();
    virtual int Reserved4();
    virtual int Reserved5();
    virtual int SetClockMode(int mode);
    virtual int GetClockMode(int* mode);
    virtual int ReservedClock1();
    virtual int ReservedClock2();
    virtual int GetSettings(SensorSettings* out);
    virtual void RestartStream();
    virtual void ResyncStream();
    virtual int SetCorrectionMode(int mode);
    virtual int GetCorrectionMode(int* mode);
    virtual int HasCooler();
    virtual int GetCooler();
    virtual int SetCooler(int on);
    virtual int HasTemperature();
    virtual int GetTemperature(double* celsius);
    virtual void OnCaptureStart();
    virtual void OnCaptureStop();
    virtual int HasAuxSwitch();
    virtual int GetAuxSwitch(int* state);
    virtual int SetAuxSwitch(int state);
    virtual int ReceiveText(char* buffer, int size);
    virtual int SendText(const char* text, int size);
    virtual int HasSensorMode();
    virtual int GetSensorMode(int* mode);
    virtual int SetSensorMode(int mode);
    virtual int HasTargetTemperature();
    virtual int ReservedTemperature1();
    virtual int ReservedTemperature2();
    virtual int GetTargetTemperature(int* celsius);
    virtual int SetTargetTemperature(int celsius);
    virtual int HasRealExposureTime();
    virtual int GetRealExposureTimeMin(double* seconds);
    virtual int GetRealExposureTimeMax(double* seconds);
    virtual int GetRealExposureTimeDefault(double* seconds);
    virtual int GetRealExposureTime(double* seconds);
    virtual int SetRealExposureTime(double seconds);
    virtual int HasShortExposureMode();
    virtual int GetShortExposureMode(int* on);
    virtual int SetShortExposureMode(int on);
    virtual int CheckFirmwareLevel(int major, int minor, int build);
    virtual int GetVersionInfo(int32_t* word, int16_t* shortWord, char* byte1, char* byte2);
    virtual int HasGainMode();
    virtual int GetGainMode();
    virtual int SetGainMode(int mode);
    virtual int HasGainModeLock();
    virtual int GetGainModeLock();
    virtual int SetGainModeLock(int lock);
    // ---- End of the table. ----

    // Shared routines.
    // Polls FPGA register 2 until bit 7 reads clear; 2 ms between polls.
    int WaitBusIdle(uint32_t timeoutMs);
    // Writes an FPGA register and reads it back, up to 10 attempts.
    int WriteFpgaVerified(int address, int value);
    // Pulses the latch register (108, or 150 for model codes 103 and 115).
    int PulseLatch();
    // Resets the serial head through FPGA register 129 and waits for its
    // ready bit (bit 1) for at most 5 s.
    int ResetAndWaitReady();

    // The block, for the engine, which reads it and stores the accepted
    // capture window into it.
    SensorSettings& Settings() { return settings_; }
    const SensorSettings& Settings() const { return settings_; }
    CControllerBase* Controller() const { return controller_; }
    uint8_t I2cAddress() const { return i2cAddress_; }
    int ModelCode() const { return modelCode_; }
    // The first version-information word (the classes that keep one).
    int32_t VersionWord() const { return versionWord_; }
    // The FPGA firmware version, read once (registers 0x11, 0x10) and cached;
    // 0 while it cannot be read.
    uint16_t FirmwareVersion();

    // The clock all waits of this sensor use (the system clock by default).
    void SetWaitClock(CWaitClock& clock) { clock_ = &clock; }
    CWaitClock& Clock() const { return *clock_; }

protected:
    // Lets the class answer the window, range, exposure-time and mirror
    // getters from the block (the common versions) instead of the stub.
    void UseCommonGetters() { commonGetters_ = true; }

    // Register-access paths, picked per class by its WriteRegister /
    // ReadRegister. Each returns 0 at once without a controller and 0 when
    // the transfer fails; reads write the value only on success.
    // FPGA register: one byte, zero-extended on read.
    int FpgaPathWrite(int address, int value);
    int FpgaPathRead(int address, int* value);
    // I2C, 16-bit address and 16-bit data (high bytes first).
    int I2cA16D16Write(int address, int value);
    int I2cA16D16Read(int address, int* value);
    // I2C, 8-bit address and 16-bit data (high byte first).
    int I2cA8D16Write(int address, int value);
    int I2cA8D16Read(int address, int* value);
    // I2C, 16-bit address and 8-bit data. The caller adds its own lock and
    // pause where its class has them.
    int I2cA16D8Write(int address, int value);
    int I2cA16D8Read(int address, int* value);
    // The same, followed by a 200 ms bus-idle wait after the write (and
    // between address and data of the read).
    int I2cA16D8WriteIdle(int address, int value);
    int I2cA16D8ReadIdle(int address, int* value);
    // The read with up to 300 polls of FPGA register 2 (10 ms apart) until
    // bits 0x90 read clear, between address and data.
    int I2cA16D8ReadBusyPoll(int address, int* value);
    // The timing generator in the FPGA's word space.
    int TimingPathWrite(int address, int value);
    int TimingPathRead(int address, int* value);
    // The FPGA's own path to a 16-bit sensor register (vendor requests).
    int VendorPathWrite(int address, int value);
    int VendorPathRead(int address, int* value);
    // One register of the auxiliary I2C device (buffer preset to 0xAA).
    int AuxPathRead(int address, int* value);
    // Bus-idle accesses through the class's own WriteRegister / ReadRegister.
    int WriteWhenIdle(const IdleAccessPolicy& policy, int address, int value);
    int ReadWhenIdle(const IdleAccessPolicy& policy, int address, int* value);

    template <typename Between>
    int I2cA16D8ReadWith(int address, int* value, Between between);

    // Sends bytes to the sensor's bus address.
    int SendToSensor(const uint8_t* data, uint8_t length);
    // Receives bytes from the sensor (its read address, bus address | 1).
    int ReceiveFromSensor(uint8_t* data, uint8_t length);

    SensorSettings settings_{};
    CControllerBase* controller_ = nullptr;
    uint8_t i2cAddress_ = 0;
    int32_t modeFlags_ = 0;
    uint16_t firmwareVersion_ = 0;
    int32_t modelCode_ = 0;
    int32_t triggerOption_ = 1;
    int32_t restoreGainMode_ = 0;
    int32_t gainModeLock_ = 0;
    int32_t versionWord_ = 0;
    int16_t versionShort_ = 0;
    char versionByte1_ = 0;
    char versionByte2_ = 0;

private:
    // Waits until an attempt finds the bus idle; false after the last attempt.
    bool WaitIdleAttempts(const IdleAccessPolicy& policy);

    CWaitClock* clock_;
    bool commonGetters_ = false;
};

} // namespace vexlor
