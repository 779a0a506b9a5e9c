// Touch screen driver's control node /dev/dssts: opened once per process,
// its mode (TPC or ADC) fixed from the hardware information; only ADC mode
// passes requests on.
#ifndef HWKIT_LIBTOUCHPANEL_H
#define HWKIT_LIBTOUCHPANEL_H

#include <libhwkit.h>

#include <cstddef>

namespace hwkit {

inline constexpr const char* kDsstsDevice = "/dev/dssts";
inline constexpr unsigned long kReqScanStart = 0x5301;
inline constexpr unsigned long kReqScanStop = 0x5302;
inline constexpr unsigned long kReqSetCalib = 0x5303;
inline constexpr unsigned long kReqCalibStart = 0x5304;
inline constexpr unsigned long kReqCalibStop = 0x5305;
inline constexpr unsigned long kReqGetLastReport = 0x5306;
inline constexpr unsigned long kReqResetLastReport = 0x5307;
inline constexpr unsigned long kReqSetMoveData = 0x5308;
inline constexpr unsigned long kReqSetScanMode = 0x5309;

inline constexpr int kTpcMode = 0;
inline constexpr int kAdcMode = 1;

// At most a 3 x 3 grid fits the record.
inline constexpr int kMaxCalibPoints = 9;
inline constexpr int kWordsPerPoint = 6;

// Record offset of value k of point j.
constexpr std::size_t calib_value_offset(int j, int k) {
  return offsetof(tp_calib_data, point_words) +
         2 * static_cast<std::size_t>(kWordsPerPoint * j + k);
}

static_assert(sizeof(tp_calib_data) == 112);
static_assert(offsetof(tp_calib_data, setting) == 2);
static_assert(calib_value_offset(0, 0) == 8 && calib_value_offset(1, 3) == 26);
static_assert(calib_value_offset(kMaxCalibPoints - 1, 3) + 2 == sizeof(tp_calib_data));
static_assert(sizeof(tp_last_report) == 24 && sizeof(tp_move_data) == 16);

}  // namespace hwkit

// Opens /dev/dssts; its failure line carries its own name.
int dssts_open(void);

#endif
