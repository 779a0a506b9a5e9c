/* libhwkit: one function interface to the panel hardware.
 *
 * Every operation returns 0 (or a non-negative value read from the hardware)
 * on success and a negative library result code on failure. Diagnostics go to
 * standard output as "xl.<line> <function>() :<text>".
 *
 * This header declares every exported function; families are added here as
 * they land.
 */
#ifndef LIBHWKIT_H
#define LIBHWKIT_H

#include <stdint.h>

struct rtc_time; /* <linux/rtc.h> */

#if defined(__GNUC__)
#define HWKIT_API __attribute__((visibility("default")))
#else
#define HWKIT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Common helpers and CRC-16 */
HWKIT_API int COM_AsciiToHex(const char* text, unsigned char* out, int length);
HWKIT_API int COM_AsciiToWord(uint16_t* out, const char* text);
HWKIT_API int COM_FileToMem(const char* path, void* buffer, int length);
HWKIT_API uint16_t crc16_ccitt(uint16_t crc, const unsigned char* data, int length);

/* Hardware information, platform drivers and reset */
HWKIT_API int vDrvHWINFO_GetPlatformID(void);
HWKIT_API int vDrvHWINFO_GetLCDType(void);
HWKIT_API int vDrvHWINFO_Getbrand(void);
HWKIT_API int vDrvHWINFO_tpType(void);
HWKIT_API int vDrvHWINFO_GetTPParameters(int* tpc_flag, int* param1, int* param2);
HWKIT_API int vSysDrv_platformDriverInit(void);
HWKIT_API int vDrvForceWarmReset(int arg);
HWKIT_API int vDrvForceColdReset(int arg);

/* EEPROM: raw access (no lock) and the manager (serialised across processes).
 * The touch data is the 112-byte calibration record, kept in two copies. */
HWKIT_API int e2pif_Init(void);
HWKIT_API int e2pif_ReadE2PInfo(uint32_t* chip_size, void* info);
HWKIT_API int e2pif_Read_data(uint32_t offset, void* buffer, int32_t size);
HWKIT_API int e2pif_Write_data(uint32_t offset, const void* data, int32_t size);
HWKIT_API int e2pmgr_ReadE2PInfo(uint32_t* chip_size, void* info);
HWKIT_API int e2pmgr_ReadE2PData(uint32_t offset, void* buffer, int32_t size);
HWKIT_API int e2pmgr_WriteE2PData(uint32_t offset, const void* data, int32_t size);
HWKIT_API int e2pmgr_Read_Touch_data(void* calib);
HWKIT_API int e2pmgr_Write_Touch_data(const void* calib);
HWKIT_API int e2pmgr_Read_Touch_data_FromFCT(void* calib);

/* SRAM: raw block access (no lock) and the manager (serialised). */
HWKIT_API int sramif_Init(void);
HWKIT_API int sramif_GetSRAMInfo(uint32_t* size);
HWKIT_API int sramif_Read_block(uint32_t offset, void* buffer, int32_t length);
HWKIT_API int sramif_Write_block(uint32_t offset, const void* data, int32_t length);
HWKIT_API int srammgr_ReadSRAMInfo(uint32_t* size);
HWKIT_API int srammgr_ReadSRAMData(uint32_t offset, void* buffer, int32_t length);
HWKIT_API int srammgr_WriteSRAMData(uint32_t offset, const void* data, int32_t length);

/* Serial NOR flash: three 64 KiB sectors at the start of the platform's MTD
 * partition, addressed by sector and position. */
HWKIT_API int ft_SerialNOR_Init(void);
HWKIT_API int ft_SerialNOR_Read(int sector, int position, void* buffer, unsigned int length,
                                unsigned int* read_length);
HWKIT_API int ft_SerialNOR_Write(int sector, int position, const void* data, unsigned int length,
                                 unsigned int* written_length);
HWKIT_API int ft_SerialNOR_Read_OneSector(const char* device, void* buffer, unsigned int offset,
                                          unsigned int length);
HWKIT_API int ft_SerialNOR_Write_OneSector(const char* device, const void* data,
                                           unsigned int sector_offset, unsigned int position,
                                           int length);

/* Touch device (/dev/dssts). Records are native little-endian. */

/* Calibration record, 112 bytes: X and Y points per direction, two setting
 * bytes passed through to the driver, and up to nine points of four values.
 * Value k of point j is point_words[6 * j + k]; the two words after each
 * point's four values carry nothing. */
typedef struct tp_calib_data {
  uint8_t x;
  uint8_t y;
  uint8_t setting[2];
  uint8_t reserved[4];
  uint16_t point_words[52];
} tp_calib_data;

typedef struct tp_last_report {
  int32_t word[6];
} tp_last_report;

typedef struct tp_move_data {
  int32_t word[4];
} tp_move_data;

/* 0 = TPC mode, 1 = ADC mode; set by tp_init. */
HWKIT_API extern int G_tpc_type;
/* Descriptor of the open /dev/dssts, negative when closed. */
HWKIT_API extern int G_dssts_fd;

HWKIT_API int tp_init(void);
HWKIT_API int tp_uninit(void);
HWKIT_API int tp_change_calib(const tp_calib_data* calib);
HWKIT_API int tp_scan_start(void);
HWKIT_API int tp_scan_stop(void);
HWKIT_API int tp_calib_start(void);
HWKIT_API int tp_calib_stop(void);
HWKIT_API int tp_lastreport_get(tp_last_report* report);
HWKIT_API int tp_lastreport_reset(void);
HWKIT_API int tp_movedata_set(const tp_move_data* move);
HWKIT_API int tp_scanmode_set(int mode);

/* Touch manager: brings the touch screen into service */
HWKIT_API int vDrvTPMgr_EnableNormalFunction(int load_calibration);
HWKIT_API int vDrvTPMgr_EnableCalibrationFunction(void);

/* Backlight (/dev/lcdctrl) */
HWKIT_API int vDrvBL_GetCurrBacklightOnOffstatus(void);
HWKIT_API int vDrvBL_GetCurrBacklightLevel(void);
HWKIT_API int vDrvBL_GetTotalBacklightLevelNums(void);
HWKIT_API int vDrvBL_SetCurrBacklightOnOff(int on);
HWKIT_API int vDrvBL_SetCurrBacklightLevel(int level);

/* Buzzer (/dev/buzzer) */
HWKIT_API int vDrvBuzzerOnOff(int on);
HWKIT_API int vDrvBuzzerOnshot(int kind);
HWKIT_API int vDrvBuzzerCustomOnshot(int length);

/* Status LED (/dev/led) */
HWKIT_API int vDrvledOnOff(unsigned int colour_id, int on);
HWKIT_API int vDrvledOnshot(unsigned int colour_id, unsigned int period_id);
HWKIT_API int vDrvledOnOffWithPattern(unsigned int colour_id, int on, unsigned int period_id,
                                      int pattern);

/* External real-time clock (/dev/rtc0) */
HWKIT_API int vDrvExRTC_ReadBatteryStatus(void);
HWKIT_API int vDrvExRTC_ReadExRTCTimes(struct rtc_time* time);
HWKIT_API int vDrvExRTC_SetExRTCTimes(const struct rtc_time* time);

#ifdef __cplusplus
}
#endif

#endif
