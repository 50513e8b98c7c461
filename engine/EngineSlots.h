// The operation table of the camera engine from slot 20 to slot 167, one
// row per slot in table order. CVexlorD3E7Base expands it into its virtual
// operations, so the rows fix both the order of the slots and how each one
// is answered:
//
//   Decl      declared here, defined in the engine's sources
//   Fixed     a reserved slot that answers a constant
//   Pass      the sensor operation with the same arguments; the row's last
//             value without a sensor
//   PassVoid  the same for a sensor operation without a result
//   Value     the sensor getter with a zeroed local as its out-parameter;
//             the local's value (0 without a sensor)
//   Field     a field of the sensor's settings block (0 without a sensor)
//
// Columns: slot, form, result, operation, parameters, sensor operation or
// settings field, arguments, result without a sensor.
#pragma once

// clang-format off
#define VEXLOR_ENGINE_SLOTS(X)                                                                      \
    X(20, Decl, int, StartCapture, (int32_t mode), -, -, -)                                         \
    X(21, Decl, int, StopCapture, (), -, -, -)                                                      \
    X(22, Decl, int, GetFrameData, (uint8_t* buffer, uint32_t length, int32_t fromSlot0,            \
                                    int32_t orientation), -, -, -)                                  \
    X(23, Decl, int, SetAcquisitionMode, (int32_t mode), -, -, -)                                   \
    X(24, Decl, int, EndStream, (), -, -, -)                                                        \
    X(25, Decl, int, HeaderLoop, (), -, -, -)                                                       \
    X(26, Decl, int, WholeFrameLoop, (), -, -, -)                                                   \
    X(27, Decl, int, SetupTransfer, (), -, -, -)                                                    \
    X(28, Decl, int, GetMaxDevices, (), -, -, -)                                                    \
    X(29, Decl, int, ResyncFrameCounter, (), -, -, -)                                               \
    X(30, Decl, int, CaptureSnapshot, (), -, -, -)                                                  \
    X(31, Fixed, int, ReservedSlot31, (), -, -, -1)                                                 \
    X(32, Decl, int, GetSnapshotImage, (uint8_t* buffer, int32_t, int32_t, int32_t,                 \
                                        int32_t orientation), -, -, -)                              \
    X(33, Decl, int, SetDataTimeout, (uint32_t milliseconds), -, -, -)                              \
    X(34, Decl, int, WaitFrame, (uint32_t milliseconds), -, -, -)                                   \
    X(35, Decl, int, GetLatestImage, (uint8_t* buffer, int32_t, int32_t, int32_t,                   \
                                      int32_t orientation), -, -, -)                                \
    X(36, Fixed, int, ReservedSlot36, (), -, -, 0)                                                  \
    X(37, Decl, int, SetTransferBits, (int mode), -, -, -)                                          \
    X(38, Decl, int, SetClockMode, (int mode), -, -, -)                                             \
    X(39, Value, int, GetClockMode, (), GetClockMode, (), 0)                                        \
    X(40, Decl, int, SetCaptureWindow, (int x, int y, int width, int height, int subSampleMode),    \
      -, -, -)                                                                                      \
    X(41, Decl, int, GetCaptureWindow, (int* x, int* y, int* width, int* height,                    \
                                        int* subSampleMode), -, -, -)                               \
    X(42, Pass, int, SetMirrorH, (int flag), SetMirrorH, (flag), 0)                                 \
    X(43, Pass, int, SetMirrorV, (int flag), SetMirrorV, (flag), 0)                                 \
    X(44, Value, int, GetMirrorH, (), GetMirrorH, (), 0)                                            \
    X(45, Value, int, GetMirrorV, (), GetMirrorV, (), 0)                                            \
    X(46, Pass, int, GetMirrorVDefault, (), GetMirrorVDefault, (), 0)                               \
    X(47, Pass, int, GetMirrorHDefault, (), GetMirrorHDefault, (), 0)                               \
    X(48, Pass, int, GetMirrorVNative, (), GetMirrorVNative, (), 0)                                 \
    X(49, Pass, int, GetMirrorHNative, (), GetMirrorHNative, (), 0)                                 \
    X(50, Decl, int, SelectTriggerMode, (int mode, int force), -, -, -)                             \
    X(51, Pass, int, GetTriggerMode, (int* mode), GetTriggerMode, (mode), 0)                        \
    X(52, Decl, int, WriteRomByte, (int address, int value), -, -, -)                               \
    X(53, Decl, int, ReadRomByte, (int address, uint8_t* out), -, -, -)                             \
    X(54, Field, int, GetWidthAdjustable, (), WidthAdjustable, -, 0)                                \
    X(55, Field, int, GetHeightAdjustable, (), HeightAdjustable, -, 0)                              \
    X(56, Field, int, GetSensorWidth, (), SensorWidth, -, 0)                                        \
    X(57, Field, int, GetSensorHeight, (), SensorHeight, -, 0)                                      \
    X(58, Field, int, GetEffectiveWidth, (), EffectiveWidth, -, 0)                                  \
    X(59, Field, int, GetEffectiveHeight, (), EffectiveHeight, -, 0)                                \
    X(60, Field, int, GetEffectiveX, (), EffectiveX, -, 0)                                          \
    X(61, Field, int, GetEffectiveY, (), EffectiveY, -, 0)                                          \
    X(62, Pass, int, SetGain, (int code), SetGain, (code), 0)                                       \
    X(63, Value, int, GetGain, (), GetGain, (), 0)                                                  \
    X(64, Value, int, GetGainMin, (), GetGainMin, (), 0)                                            \
    X(65, Value, int, GetGainMax, (), GetGainMax, (), 0)                                            \
    X(66, Value, int, GetGainDefault, (), GetGainDefault, (), 0)                                    \
    X(67, Decl, int, SetExposureTime, (uint32_t value), -, -, -)                                    \
    X(68, Value, int, GetExposureTime, (), GetExposureTime, (), 0)                                  \
    X(69, Value, int, GetExposureTimeMin, (), GetExposureTimeMin, (), 0)                            \
    X(70, Value, int, GetExposureTimeMax, (), GetExposureTimeMax, (), 0)                            \
    X(71, Value, int, GetExposureTimeDefault, (), GetExposureTimeDefault, (), 0)                    \
    X(72, Pass, int, SetRawExposure, (uint32_t value), SetRawExposure, (value), 0)                  \
    X(73, Value, int, GetRawExposure, (), GetRawExposure, (), 0)                                    \
    X(74, Value, int, GetRawExposureMin, (), GetRawExposureMin, (), 0)                              \
    X(75, Value, int, GetRawExposureMax, (), GetRawExposureMax, (), 0)                              \
    X(76, Value, int, GetRawExposureDefault, (), GetRawExposureDefault, (), 0)                      \
    X(77, Pass, int, HasRealExposureTime, (), HasRealExposureTime, (), 0)                           \
    X(78, Decl, int, SetRealExposureTime, (double seconds), -, -, -)                                \
    X(79, Pass, int, GetRealExposureTime, (double* seconds), GetRealExposureTime, (seconds), 0)     \
    X(80, Pass, int, GetRealExposureTimeMin, (double* seconds), GetRealExposureTimeMin, (seconds),  \
      0)                                                                                            \
    X(81, Pass, int, GetRealExposureTimeMax, (double* seconds), GetRealExposureTimeMax, (seconds),  \
      0)                                                                                            \
    X(82, Pass, int, GetRealExposureTimeDefault, (double* seconds), GetRealExposureTimeDefault,     \
      (seconds), 0)                                                                                 \
    X(83, Pass, int, SetChannelGain, (int channel, int value), SetChannelGain, (channel, value), 0) \
    X(84, Value, int, GetChannelGain, (int channel), GetChannelGain, (channel), 0)                  \
    X(85, Value, int, GetChannelGainMin, (), GetChannelGainMin, (), 0)                              \
    X(86, Value, int, GetChannelGainMax, (), GetChannelGainMax, (), 0)                              \
    X(87, Value, int, GetChannelGainDefault, (), GetChannelGainDefault, (), 0)                      \
    X(88, Pass, int, SetChannelOffset, (int channel, int value), SetChannelOffset,                  \
      (channel, value), 0)                                                                          \
    X(89, Value, int, GetChannelOffset, (int channel), GetChannelOffset, (channel), 0)              \
    X(90, Value, int, GetChannelOffsetMin, (), GetChannelOffsetMin, (), 0)                          \
    X(91, Value, int, GetChannelOffsetMax, (), GetChannelOffsetMax, (), 0)                          \
    X(92, Value, int, GetChannelOffsetDefault, (), GetChannelOffsetDefault, (), 0)                  \
    X(93, Pass, int, SetColorGainR, (int code), SetColorGainR, (code), 0)                           \
    X(94, Value, int, GetColorGainR, (), GetColorGainR, (), 0)                                      \
    X(95, Pass, int, SetColorGainG1, (int code), SetColorGainG1, (code), 0)                         \
    X(96, Value, int, GetColorGainG1, (), GetColorGainG1, (), 0)                                    \
    X(97, Pass, int, SetColorGainG2, (int code), SetColorGainG2, (code), 0)                         \
    X(98, Value, int, GetColorGainG2, (), GetColorGainG2, (), 0)                                    \
    X(99, Pass, int, SetColorGainB, (int code), SetColorGainB, (code), 0)                           \
    X(100, Value, int, GetColorGainB, (), GetColorGainB, (), 0)                                     \
    X(101, Value, int, GetColorGainMin, (), GetColorGainMin, (), 0)                                 \
    X(102, Value, int, GetColorGainMax, (), GetColorGainMax, (), 0)                                 \
    X(103, Value, int, GetColorGainDefault, (), GetColorGainDefault, (), 0)                         \
    X(104, Pass, int, HasBlackLevel, (), HasBlackLevel, (), 0)                                      \
    X(105, Pass, int, SetBlackLevel, (int level), SetBlackLevel, (level), 0)                        \
    X(106, Value, int, GetBlackLevel, (), GetBlackLevel, (), 0)                                     \
    X(107, Value, int, GetBlackLevelMin, (), GetBlackLevelMin, (), 0)                               \
    X(108, Value, int, GetBlackLevelMax, (), GetBlackLevelMax, (), 0)                               \
    X(109, Value, int, GetBlackLevelDefault, (), GetBlackLevelDefault, (), 0)                       \
    X(110, Pass, int, WriteRegister, (int address, int value), WriteRegister, (address, value), 0)  \
    X(111, Decl, int, ReadRegister, (int address, int* ok), -, -, -)                                \
    X(112, Decl, int, FpgaWriteRegister, (int reg, int value), -, -, -)                             \
    X(113, Decl, int, FpgaReadRegister, (int reg, int* ok), -, -, -)                                \
    X(114, Fixed, int, ReservedSlot114, (), -, -, 0)                                                \
    X(115, Fixed, int, ReservedSlot115, (), -, -, 0)                                                \
    X(116, PassVoid, void, RestartStream, (), RestartStream, (), -)                                 \
    X(117, PassVoid, void, ResyncStream, (), ResyncStream, (), -)                                   \
    X(118, Decl, int, SensorCommand, (int index, int kind, void* data), -, -, -)                    \
    X(119, Pass, int, HasGainMode, (), HasGainMode, (), 0)                                          \
    X(120, Pass, int, SetGainMode, (int mode), SetGainMode, (mode), 0)                              \
    X(121, Pass, int, GetGainMode, (), GetGainMode, (), -1)                                         \
    X(122, Decl, int, WriteCorrectionSetting, (int value), -, -, -)                                 \
    X(123, Decl, int, ReadCorrectionSetting, (uint8_t* out), -, -, -)                               \
    X(124, Decl, int, HasInternalCorrection, (), -, -, -)                                           \
    X(125, Decl, int, GetInternalCorrection, (), -, -, -)                                           \
    X(126, Decl, int, SetInternalCorrection, (int on), -, -, -)                                     \
    X(127, Decl, int, HasCorrectionParameter, (), -, -, -)                                          \
    X(128, Decl, int, SetCorrectionParameter, (int value), -, -, -)                                 \
    X(129, Decl, int, GetCorrectionParameter, (int* out), -, -, -)                                  \
    X(130, Decl, int, GetCorrectionParameterMin, (), -, -, -)                                       \
    X(131, Decl, int, GetCorrectionParameterMax, (), -, -, -)                                       \
    X(132, Decl, int, ReceiveText, (char* buffer, int length), -, -, -)                             \
    X(133, Decl, int, SendText, (const char* text, int length), -, -, -)                            \
    X(134, Pass, int, HasCooler, (), HasCooler, (), 0)                                              \
    X(135, Pass, int, GetCooler, (), GetCooler, (), 0)                                              \
    X(136, Pass, int, SetCooler, (int on), SetCooler, (on), 0)                                      \
    X(137, Pass, int, HasTemperature, (), HasTemperature, (), 0)                                    \
    X(138, Pass, int, GetTemperature, (double* celsius), GetTemperature, (celsius), 0)              \
    X(139, Pass, int, HasAuxSwitch, (), HasAuxSwitch, (), 0)                                        \
    X(140, Pass, int, GetAuxSwitch, (int* state), GetAuxSwitch, (state), 0)                         \
    X(141, Pass, int, SetAuxSwitch, (int state), SetAuxSwitch, (state), 0)                          \
    X(142, Pass, int, HasSensorMode, (), HasSensorMode, (), 0)                                      \
    X(143, Pass, int, GetSensorMode, (int* mode), GetSensorMode, (mode), 0)                         \
    X(144, Pass, int, SetSensorMode, (int mode), SetSensorMode, (mode), 0)                          \
    X(145, Pass, int, HasTargetTemperature, (), HasTargetTemperature, (), 0)                        \
    X(146, Pass, int, ReservedSlot146, (), ReservedTemperature1, (), 0)                             \
    X(147, Pass, int, ReservedSlot147, (), ReservedTemperature2, (), 0)                             \
    X(148, Pass, int, GetTargetTemperature, (int* celsius), GetTargetTemperature, (celsius), 0)     \
    X(149, Pass, int, SetTargetTemperature, (int celsius), SetTargetTemperature, (celsius), 0)      \
    X(150, Pass, int, CheckFirmwareLevel, (int major, int minor, int build), CheckFirmwareLevel,    \
      (major, minor, build), 0)                                                                     \
    X(151, Pass, int, GetVersionInfo, (int32_t* word, int16_t* shortWord, char* byte1,              \
                                       char* byte2), GetVersionInfo,                                \
      (word, shortWord, byte1, byte2), 0)                                                           \
    X(152, Pass, int, SetTriggerOption, (int option), SetTriggerOption, (option), 0)                \
    X(153, Pass, int, ResetTriggerLogic, (), ResetTriggerLogic, (), 0)                              \
    X(154, Pass, int, HasTriggerOption, (), HasTriggerOption, (), 0)                                \
    X(155, Pass, int, HasShortExposureMode, (), HasShortExposureMode, (), 0)                        \
    X(156, Pass, int, GetShortExposureMode, (int* on), GetShortExposureMode, (on), 0)               \
    X(157, Pass, int, SetShortExposureMode, (int on), SetShortExposureMode, (on), 0)                \
    X(158, Pass, int, HasGainStep, (), HasGainStep, (), 0)                                          \
    X(159, Value, int, GetGainStepMin, (), GetGainStepMin, (), 0)                                   \
    X(160, Value, int, GetGainStepMax, (), GetGainStepMax, (), 0)                                   \
    X(161, Value, int, GetGainStepDefault, (), GetGainStepDefault, (), 0)                           \
    X(162, Value, int, GetGainStep, (), GetGainStep, (), 0)                                         \
    X(163, Pass, int, SetGainStep, (int step), SetGainStep, (step), 0)                              \
    X(164, Pass, int, GetGainStepLabel, (int index, char* label), GetGainStepLabel,                 \
      (index, label), 0)                                                                            \
    X(165, Pass, int, HasGainModeLock, (), HasGainModeLock, (), 0)                                  \
    X(166, Pass, int, SetGainModeLock, (int lock), SetGainModeLock, (lock), 0)                      \
    X(167, Pass, int, GetGainModeLock, (), GetGainModeLock, (), -1)

// How each form becomes a member of CVexlorD3E7Base.
#define VEXLOR_ENGINE_SLOT(slot, form, result, name, params, op, args, missing)                     \
    VEXLOR_ENGINE_SLOT_##form(result, name, params, op, args, missing)
// The params column carries its own parentheses, which turn a list with commas into one macro
// argument and let the name stand directly before it. Row 38 becomes: virtual int SetClockMode(int
// mode); The last three columns are dropped, and their dashes only keep the column count equal. An
// operation belongs in this form when its body does more than forward, as SetClockMode does when
// it checks the link speed. Each such row needs a definition with exactly this signature in the
// engine's sources, since the table gives it no body.
#define VEXLOR_ENGINE_SLOT_Decl(result, name, params, op, args, missing) virtual result name params;
// The last column is the answer itself: row 31 becomes a method that returns -1, while rows 36,
// 114 and 115 return 0. No sensor is asked, so the answer is the same before and after a camera is
// opened. The rows have to stay although they do nothing: each row declares one virtual method,
// and without row 36 SetTransferBits and everything after it would move up one place, so a caller
// that goes by slot position would reach the wrong operation.
#define VEXLOR_ENGINE_SLOT_Fixed(result, name, params, op, args, missing)                           \
    virtual result name params { return missing; }
// PassToSensor takes the member pointer and the fallback and yields something callable, which the
// args column then calls with its own parentheses. Row 83 becomes
// PassToSensor(&CSensorBase::SetChannelGain, 0)(channel, value), so the names in args must be
// those declared in params. The operation's name may differ from the slot's, as in row 146. The
// fallback matters to callers: it is 0 in these rows except for GetGainMode and GetGainModeLock,
// where -1 keeps a missing sensor apart from a mode or lock state of 0.
#define VEXLOR_ENGINE_SLOT_Pass(result, name, params, op, args, missing)                            \
    virtual result name params { return PassToSensor(&CSensorBase::op, missing) args; }
// A form of its own is needed because there is no result to return and so no fallback to hand
// over; PassToSensor is called with the member pointer alone and the dash in the last column is
// dropped. Rows 116 and 117 use it. A caller of RestartStream or ResyncStream gets no sign of
// whether a sensor was there to act on the call.
#define VEXLOR_ENGINE_SLOT_PassVoid(result, name, params, op, args, missing)                        \
    virtual result name params { PassToSensor(&CSensorBase::op) args; }
// The args column names only the inputs; the out-parameter is added by ValueFromSensor. Row 84
// therefore passes just the channel, and row 63 has empty parentheses. Use this form when the slot
// returns the number itself, and Pass when the caller brings the pointer and wants the status, as
// GetTriggerMode does. As the status is not returned, a getter that fails without writing its
// output looks like a real 0. The last column is not used in the expansion: changing its 0 in a
// row would not change the answer.
#define VEXLOR_ENGINE_SLOT_Value(result, name, params, op, args, missing)                           \
    virtual result name params { return ValueFromSensor(&CSensorBase::op) args; }
// Here op names a data member of SensorSettings and not a sensor method, so there is nothing to
// call and the args column is a dash. Row 56 becomes SettingsField(&SensorSettings::SensorWidth).
// Rows 54 to 61 use this form. They answer from the same settings block in which SetCaptureWindow
// keeps the window, and so give what the block holds at that moment. As with Value, the last
// column is dropped and the 0 without a sensor comes from the helper.
#define VEXLOR_ENGINE_SLOT_Field(result, name, params, op, args, missing)                           \
    virtual result name params { return SettingsField(&SensorSettings::op); }

// The slot numbers of the rows, for the check that they run without a gap.
#define VEXLOR_ENGINE_SLOT_NUMBER(slot, form, result, name, params, op, args, missing) slot,
// clang-format on
