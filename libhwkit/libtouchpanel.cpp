/*
 * Keeps one process-wide descriptor for the touch control node and a mode flag, and forwards
 * ADC-mode requests to the driver by ioctl. tp_init reads the touch type, opens the node once and
 * fixes the mode; tp_uninit closes it but leaves the mode as it was. Every other call refuses TPC
 * mode with kErrDevice, logs, and passes either a value or the address of a local copy of the
 * caller's record, mapping any negative driver result to kErrDevice.
 */
#include "libtouchpanel.h"

#include "Common.h"

#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>

using namespace hwkit;

extern "C" {
// Starts as ADC mode, so calls made before tp_init reach ioctl on descriptor -1, which fails and
// yields kErrDevice.
int G_tpc_type = kAdcMode;
int G_dssts_fd = -1;
}

namespace {

// 0 for any non-negative result of the driver, -1 for a refusal.
int request(unsigned long code, unsigned long value) {
  return ioctl(G_dssts_fd, code, value) < 0 ? kErrDevice : kOk;
}

int request(unsigned long code, void* record) {
  return ioctl(G_dssts_fd, code, record) < 0 ? kErrDevice : kOk;
}

}  // namespace

int dssts_open(void) {
  const int fd = ::open(kDsstsDevice, O_RDWR);
  if (fd < 0) printf("xl.%d %s() :open(%s) failed !\n", __LINE__, __func__, kDsstsDevice);
  return fd;
}

extern "C" int tp_init(void) {
  const int tp_type = vDrvHWINFO_tpType();
  if (tp_type < 0) {
    printf("xl.%d %s() :Failed to Get TP Sample Type. \n", __LINE__, __func__);
    return kErrDevice;
  }
  // The touch type is read before this check, so a failing type query is refused even when the
  // node is already open; an open node is not reopened and its mode is not changed.
  if (G_dssts_fd >= 0) {
    printf("xl.%d %s() :TS Device File has opened, exit. \n", __LINE__, __func__);
    return kOk;
  }
  G_dssts_fd = dssts_open();
  if (G_dssts_fd < 0) {
    printf("xl.%d %s() :Failed to Open TS File. \n", __LINE__, __func__);
    return kErrDevice;
  }
  // Only type 1 selects TPC mode; 0, 2 or any other non-negative type selects ADC.
  if (tp_type == 1) {
    printf("xl.%d %s() : TPC Mode.\n", __LINE__, __func__);
    G_tpc_type = kTpcMode;
  } else {
    printf("xl.%d %s() : ADC Mode.\n", __LINE__, __func__);
    G_tpc_type = kAdcMode;
  }
  return kOk;
}

extern "C" int tp_uninit(void) {
  if (G_dssts_fd >= 0) {
    ::close(G_dssts_fd);
    G_dssts_fd = -1;
  }
  return kOk;
}

extern "C" int tp_change_calib(const tp_calib_data* calib) {
  if (G_tpc_type == kTpcMode) {
    printf("xl.%d %s() :Invalid for TPC Mode.\n", __LINE__, __func__);
    return kErrDevice;
  }
  printf("xl.%d %s() :ADC Mode.\n", __LINE__, __func__);
  // A null record is accepted as a no-op, and nothing reaches the driver.
  if (!calib) return kOk;
  tp_calib_data copy;
  std::memcpy(&copy, calib, sizeof copy);
  return request(kReqSetCalib, &copy);
}

extern "C" int tp_scan_start(void) {
  if (G_tpc_type == kTpcMode) {
    printf("xl.%d %s() :Invalid for TPC Mode.\n", __LINE__, __func__);
    return kErrDevice;
  }
  printf("xl.%d %s() :ADC Mode, Start scan ........\n", __LINE__, __func__);
  return request(kReqScanStart, 0ul);
}

extern "C" int tp_scan_stop(void) {
  if (G_tpc_type == kTpcMode) {
    printf("xl.%d %s() :Invalid for TPC Mode.\n", __LINE__, __func__);
    return kErrDevice;
  }
  printf("xl.%d %s() :ADC Mode, Stop scan ..........\n", __LINE__, __func__);
  return request(kReqScanStop, 0ul);
}

extern "C" int tp_calib_start(void) {
  if (G_tpc_type == kTpcMode) {
    printf("xl.%d %s() :Invalid for TPC Mode.\n", __LINE__, __func__);
    return kErrDevice;
  }
  printf("xl.%d %s() :ADC Mode, start to calibration.\n", __LINE__, __func__);
  return request(kReqCalibStart, 0ul);
}

extern "C" int tp_calib_stop(void) {
  if (G_tpc_type == kTpcMode) {
    printf("xl.%d %s() :Invalid for TPC Mode.\n", __LINE__, __func__);
    return kErrDevice;
  }
  printf("xl.%d %s() :ADC Mode \n", __LINE__, __func__);
  return request(kReqCalibStop, 0ul);
}

extern "C" int tp_lastreport_get(tp_last_report* report) {
  if (G_tpc_type == kTpcMode || !report) return kErrDevice;
  printf("xl.%d %s() :Touch type is ADC.\n", __LINE__, __func__);
  tp_last_report copy{};
  const int rc = request(kReqGetLastReport, &copy);
  // The caller's report is overwritten with the local copy whether or not the request succeeded.
  std::memcpy(report, &copy, sizeof copy);
  return rc;
}

extern "C" int tp_lastreport_reset(void) {
  if (G_tpc_type == kTpcMode) return kErrDevice;
  printf("xl.%d %s() :Touch type is ADC.\n", __LINE__, __func__);
  return request(kReqResetLastReport, 0ul);
}

extern "C" int tp_movedata_set(const tp_move_data* move) {
  if (G_tpc_type == kTpcMode || !move) return kErrDevice;
  printf("xl.%d %s() :Touch type is ADC.\n", __LINE__, __func__);
  tp_move_data copy;
  std::memcpy(&copy, move, sizeof copy);
  return request(kReqSetMoveData, &copy);
}

extern "C" int tp_scanmode_set(int mode) {
  if (G_tpc_type == kTpcMode) return kErrDevice;
  // The mode goes to the driver by value, not as a pointer, and without a log line.
  return request(kReqSetScanMode, static_cast<unsigned long>(mode));
}
