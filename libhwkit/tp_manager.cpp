/*
 * Brings the touch screen into service and supplies its stored calibration. The file and NOR
 * sources read a 12-byte header, check its magic and the hex size at offset 8, read that many
 * bytes from the start again and let parse_calibration turn the hex fields into a tp_calib_data;
 * the EEPROM sources fill the record themselves. Every source that succeeds hands the record to
 * the driver through vDrvTPMgr_tp_change_calib. vDrvTPMgr_EnableNormalFunction loads the
 * platform's modules, opens the device, stops calibration and scanning, optionally tries the
 * platform's sources in order and restarts scanning; vDrvTPMgr_EnableCalibrationFunction opens the
 * device and starts calibration.
 */
#include "tp_manager.h"

#include "Common.h"
#include "libtouchpanel.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

using namespace hwkit;

namespace {

using Buffer = panel::UniquePtr<unsigned char, &std::free>;

// Copying avoids an unaligned read; the bytes are taken in host order, so "TPCD" matches
// kContentMagic only on a little-endian host.
uint32_t magic_of(const unsigned char* header) {
  uint32_t magic;
  std::memcpy(&magic, header, sizeof magic);
  return magic;
}

// Size field of a content header, or 0 when it is not four hex digits.
unsigned size_of(const unsigned char* header) {
  uint16_t size = 0;
  if (COM_AsciiToWord(&size, reinterpret_cast<const char*>(header + 8)) != kOk) return 0;
  return size;
}

const char* text_at(std::span<const unsigned char> content, std::size_t offset) {
  return reinterpret_cast<const char*>(content.data() + offset);
}

// A size field both sources accept: the stated range, and at least the
// fixed fields that every parse reads (which also covers the bytes the NOR
// source prints).
bool size_usable(const char* source, unsigned size) {
  // The limit is exclusive and the fixed part must fit: 0x20 (32) passes, 0x10 (16) is too short,
  // 0x200 (512) is refused.
  if (size == 0 || size >= kContentSizeLimit) {
    printf("xl.%d %s() :ERROR : TOUCH.CLB size %d(0x%x). \r\n", __LINE__, source, size, size);
    return false;
  }
  if (size < kContentFixedSize) {
    printf("xl.%d %s() :ERROR : TOUCH.CLB size %d(0x%x) too short. \r\n", __LINE__, source, size,
           size);
    return false;
  }
  printf("xl.%d %s() :TOUCH.CLB size %d(0x%x).", __LINE__, source, size, size);
  return true;
}

Buffer allocate(unsigned size) { return Buffer(static_cast<unsigned char*>(std::calloc(size, 1))); }

// Every call starts at the same sector and position, so a second read returns the header again as
// the first bytes of the content. Success needs the full length read.
bool nor_read(unsigned char* buffer, unsigned length) {
  unsigned length_read = 0;
  return ft_SerialNOR_Read(kNorCalibSector, kNorCalibPosition, buffer, length, &length_read) ==
             kOk &&
         length_read == length;
}

}  // namespace

bool hwkit::parse_calibration(const char* source, std::span<const unsigned char> content,
                              tp_calib_data& record, bool trace) {
  // Zeroing first means any field a conversion skips stays 0, and so do point words 4 and 5 of
  // each point.
  std::memset(&record, 0, sizeof record);
  if (content.size() < kContentFixedSize) return false;  // the sources never pass one
  uint16_t x = 0;
  // Offsets count from the start of the content, header included: X at 12, Y at 16, setting bytes
  // at 20 and 22.
  if (COM_AsciiToWord(&x, text_at(content, 12)) != kOk) {
    printf("xl.%d %s() :Failed to Convert X.\r\n", __LINE__, source);
    return false;
  }
  // Only the low byte is kept, so a field of 0x0103 gives X = 3.
  record.x = static_cast<uint8_t>(x);
  // Y and the setting bytes are taken as they convert: a field that does
  // not keeps its previous (zero) content.
  uint16_t y = 0;
  (void)COM_AsciiToWord(&y, text_at(content, 16));
  record.y = static_cast<uint8_t>(y);
  (void)COM_AsciiToHex(text_at(content, 20), &record.setting[0], 2);
  (void)COM_AsciiToHex(text_at(content, 22), &record.setting[1], 2);
  if (trace) printf("## 2 ## \r\n");
  const int cols = record.x;
  const int rows = record.y;
  if (cols != 2 && cols != 3 && rows != 2 && rows != 3) {
    printf("xl.%d %s() :X(%d),Y(%d) is mismatch.\r\n", __LINE__, source, cols, rows);
    return false;
  }
  // Content is untrusted: the grid must fit the record and the content.
  const int points = cols * rows;
  if (points > kMaxCalibPoints) {
    printf("xl.%d %s() :X(%d),Y(%d) is more than %d points.\r\n", __LINE__, source, cols, rows,
           kMaxCalibPoints);
    return false;
  }
  // A 3 by 3 grid gives 9 points and needs 24 + 16 * 9 = 168 bytes of content.
  const std::size_t needed = kContentFixedSize + kContentPointSize * points;
  if (content.size() < needed) {
    printf("xl.%d %s() :X(%d),Y(%d) needs %d bytes, size is %d.\r\n", __LINE__, source, cols, rows,
           static_cast<int>(needed), static_cast<int>(content.size()));
    return false;
  }
  // Point j's four words come from offsets 24 + 16 j + 4 k into point_words[6 j + k]; for j = 1, k
  // = 3 that is content offset 52 into word 9, record offset 26.
  for (int j = 0; j < points; ++j) {
    if (trace) printf("## 3(%d) ## \r\n", j);
    for (int k = 0; k < 4; ++k)
      (void)COM_AsciiToWord(&record.point_words[kWordsPerPoint * j + k],
                            text_at(content, kContentFixedSize + kContentPointSize * j + 4 * k));
  }
  return true;
}

// The driver's result is not checked; the line only names the source that supplied the record.
void vDrvTPMgr_tp_change_calib(const tp_calib_data* record, CalibSource source) {
  (void)tp_change_calib(record);
  switch (source) {
    case CalibSource::File:
      printf("xl.%d %s() :Success to Get Calibration from Calibration File. \n", __LINE__,
             __func__);
      break;
    case CalibSource::Nor:
      printf("xl.%d %s() :Success to Get Calibration from NOR Flash. \n", __LINE__, __func__);
      break;
    case CalibSource::E2pUser:
      printf("xl.%d %s() :Success to Get Calibration from EEPROM User Area. \n", __LINE__,
             __func__);
      break;
    case CalibSource::E2pFactory:
      printf("xl.%d %s() :Success to Get Calibration from EEPROM Factory Area. \n", __LINE__,
             __func__);
      break;
  }
}

bool vDrvTPMgr_LoadTesselTPFromCalibFile(tp_calib_data* record, const char* path) {
  // A missing file returns false without a log line, so the caller falls back quietly.
  if (::access(path, F_OK) != 0) return false;
  UniqueFile file(std::fopen(path, "rb"));
  if (!file) {
    printf("xl.%d %s() :Open file failed. \r\n", __LINE__, __func__);
    return false;
  }
  std::array<unsigned char, kContentHeaderSize> header{};
  if (std::fread(header.data(), 1, header.size(), file.get()) != header.size()) {
    printf("xl.%d %s() :len not match \r\n", __LINE__, __func__);
    return false;
  }
  printf("0x%x,0x%x,0x%x,0x%x \r\n", header[0], header[1], header[2], header[3]);
  const uint32_t magic = magic_of(header.data());
  if (magic != kContentMagic) {
    printf("xl.%d %s() :ERROR : TOUCH.CLB MagicID Error (0x%lx). \r\n", __LINE__, __func__,
           static_cast<unsigned long>(magic));
    return false;
  }
  const unsigned size = size_of(header.data());
  if (!size_usable(__func__, size)) return false;
  Buffer content = allocate(size);
  if (!content) {
    printf("xl.%d %s() :ERROR : Touch Calibration Alloc error. \r\n", __LINE__, __func__);
    return false;
  }
  // Rewinding makes the content buffer start with the header, so size counts the header bytes and
  // the parse offsets run from the file's start.
  std::rewind(file.get());
  if (std::fread(content.get(), 1, size, file.get()) != size) {
    printf("xl.%d %s() :len not match \r\n", __LINE__, __func__);
    return false;
  }
  if (!parse_calibration(__func__, {content.get(), size}, *record, false)) return false;
  vDrvTPMgr_tp_change_calib(record, CalibSource::File);
  return true;
}

bool vDrvTPMgr_LoadTesselTPFromNORFlash(tp_calib_data* record) {
  (void)ft_SerialNOR_Init();
  std::array<unsigned char, kContentHeaderSize> header{};
  if (!nor_read(header.data(), header.size())) {
    printf("xl.%d %s() :ERROR : Touch Header Read error. \r\n", __LINE__, __func__);
    return false;
  }
  const uint32_t magic = magic_of(header.data());
  if (magic != kContentMagic) {
    printf("xl.%d %s() :ERROR : TOUCH.CLB Magic ID Error %ld. \r\n", __LINE__, __func__,
           static_cast<long>(static_cast<int32_t>(magic)));
    return false;
  }
  const unsigned size = size_of(header.data());
  if (!size_usable(__func__, size)) return false;
  Buffer content = allocate(size);
  if (!content) {
    printf("xl.%d %s() :ERROR : Memory Alloc Failed \r\n", __LINE__, __func__);
    return false;
  }
  if (!nor_read(content.get(), size)) {
    printf("xl.%d %s() :ERROR : Read NOR TP Calibration Error. \r\n", __LINE__, __func__);
    return false;
  }
  // size is at least 24 here, so these 20 bytes are always within the buffer.
  for (std::size_t i = 0; i < kNorTraceBytes; ++i)
    printf("buffer[%d] = 0x%x \r\n", static_cast<int>(i), content.get()[i]);
  if (!parse_calibration(__func__, {content.get(), size}, *record, true)) return false;
  vDrvTPMgr_tp_change_calib(record, CalibSource::Nor);
  return true;
}

bool vDrvTPMgr_Load22InchTPFromE2PUserArea(tp_calib_data* record) {
  // The EEPROM sources fill the record directly, without the text parse.
  std::memset(record, 0, sizeof *record);
  if (e2pmgr_Read_Touch_data(record) != kOk) return false;
  vDrvTPMgr_tp_change_calib(record, CalibSource::E2pUser);
  return true;
}

bool vDrvTPMgr_Load22InchTPFromE2PFCTArea(tp_calib_data* record) {
  std::memset(record, 0, sizeof *record);
  if (e2pmgr_Read_Touch_data_FromFCT(record) != kOk) return false;
  vDrvTPMgr_tp_change_calib(record, CalibSource::E2pFactory);
  return true;
}

namespace {

constexpr std::array<const char*, 1> kEvdevModule{"modprobe evdev"};
constexpr std::array<const char*, 2> kAm335xTouchModules{"modprobe evdev",
                                                         "modprobe ti_am335x_tsc"};
constexpr std::array<const char*, 3> kExflashTouchModules{
    "modprobe tessel_eeprom", "modprobe evdev", "modprobe exflash_touch"};

// Platforms 12 and 13 share one module list, 14 has its own, and any other id loads evdev alone.
std::span<const char* const> touch_modules(int platform) {
  if (platform == 12 || platform == 13) return kAm335xTouchModules;
  if (platform == 14) return kExflashTouchModules;
  return kEvdevModule;
}

// The platform's stored calibration, first source that works wins.
void load_stored_calibration(int platform) {
  tp_calib_data record{};
  if (platform == 12) {
    if (!vDrvTPMgr_LoadTesselTPFromCalibFile(&record, kCalibFile))
      (void)vDrvTPMgr_LoadTesselTPFromNORFlash(&record);
  } else if (platform == 14) {
    if (!vDrvTPMgr_Load22InchTPFromE2PUserArea(&record))
      (void)vDrvTPMgr_Load22InchTPFromE2PFCTArea(&record);
  }
}

}  // namespace

extern "C" int vDrvTPMgr_EnableNormalFunction(int load_calibration) {
  const int platform = vDrvHWINFO_GetPlatformID();
  if (platform < 0) {
    printf("xl.%d %s() :Failed to Get Machine ID. \n", __LINE__, __func__);
    return platform;
  }
  // Module loading is best effort, as at platform start.
  for (const char* command : touch_modules(platform)) (void)std::system(command);
  (void)tp_init();
  (void)tp_calib_stop();
  (void)tp_scan_stop();
  // Calibration and scanning are both stopped before a stored calibration is handed to the driver,
  // and scanning restarts only afterwards.
  if (load_calibration != 0) load_stored_calibration(platform);
  (void)tp_scan_start();
  // One last report is fetched and dropped after scanning starts; every step's result is ignored,
  // and the call returns kOk once the platform id is read.
  tp_last_report discarded{};
  (void)tp_lastreport_get(&discarded);
  return kOk;
}

extern "C" int vDrvTPMgr_EnableCalibrationFunction(void) {
  // The platform id is only checked for failure here; no modules are loaded, and scanning is not
  // stopped before calibration starts.
  const int platform = vDrvHWINFO_GetPlatformID();
  if (platform < 0) {
    printf("xl.%d %s() :Failed to Get Machine ID. \n", __LINE__, __func__);
    return platform;
  }
  (void)tp_init();
  (void)tp_calib_start();
  return kOk;
}
