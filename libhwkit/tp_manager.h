// Bringing the touch screen into service: the platform's touch modules, the
// touch device, a stored calibration from TOUCH.CLB, NOR flash or EEPROM,
// then scanning.
#ifndef HWKIT_TP_MANAGER_H
#define HWKIT_TP_MANAGER_H

#include <libhwkit.h>

#include <cstddef>
#include <span>

namespace hwkit {

inline constexpr const char* kCalibFile = "/mnt/system/touch/TOUCH.CLB";
// Where the NOR copy of the calibration content starts.
inline constexpr int kNorCalibSector = 0;
inline constexpr int kNorCalibPosition = 256;

// Calibration content: "TPCD", 4 bytes, then hex text fields at fixed
// offsets; point j at 24 + 16 j.
inline constexpr std::size_t kContentHeaderSize = 12;
inline constexpr std::size_t kContentFixedSize = 24;
inline constexpr std::size_t kContentPointSize = 16;
inline constexpr unsigned kContentSizeLimit = 512;
inline constexpr uint32_t kContentMagic = 0x44435054;  // "TPCD" read little-endian
// The NOR source prints this many bytes of the content before parsing it.
inline constexpr std::size_t kNorTraceBytes = 20;

enum class CalibSource { File, Nor, E2pUser, E2pFactory };

// Parses content into record (zero-filled first); the lines carry the name
// of the source that runs it, and trace adds the NOR source's plain lines.
// False when the content is not a usable calibration.
bool parse_calibration(const char* source, std::span<const unsigned char> content,
                       tp_calib_data& record, bool trace);

}  // namespace hwkit

// The calibration sources; each fills record and hands it to the driver.
bool vDrvTPMgr_LoadTesselTPFromCalibFile(tp_calib_data* record, const char* path);
bool vDrvTPMgr_LoadTesselTPFromNORFlash(tp_calib_data* record);
bool vDrvTPMgr_Load22InchTPFromE2PUserArea(tp_calib_data* record);
bool vDrvTPMgr_Load22InchTPFromE2PFCTArea(tp_calib_data* record);
// Gives record to the touch device and says which source it came from.
void vDrvTPMgr_tp_change_calib(const tp_calib_data* record, hwkit::CalibSource source);

#endif
