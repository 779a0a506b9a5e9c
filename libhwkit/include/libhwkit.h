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

#ifdef __cplusplus
}
#endif

#endif
