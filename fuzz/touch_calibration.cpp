// libFuzzer harness for the touch calibration content: every input is fed
// to the file source as TOUCH.CLB and to the NOR source as the NOR area from
// the calibration's position on. Whatever the content, a source either fails
// or hands over a record whose grid fits both the record and the content.
#include <libhwkit.h>

#include "libtouchpanel.h"
#include "scratch.h"
#include "tp_manager.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

// The NOR area after the calibration's position: the input, then erased
// bytes up to the end of the area.
std::vector<unsigned char> g_nor;
constexpr std::size_t kNorAreaAfterCopy = 0x30000 - hwkit::kNorCalibPosition;

std::string g_file_path;

void require(bool condition) {
  if (!condition) std::abort();
}

// A record that a source handed over: grid within the record, content long
// enough for it, nothing written past the last point.
void check_loaded(const tp_calib_data& record, std::size_t content_size) {
  const int cols = record.x;
  const int rows = record.y;
  require(cols == 2 || cols == 3 || rows == 2 || rows == 3);
  const int points = cols * rows;
  require(points <= hwkit::kMaxCalibPoints);
  require(content_size >= hwkit::kContentFixedSize + hwkit::kContentPointSize * points);
  require(std::all_of(std::begin(record.reserved), std::end(record.reserved),
                      [](uint8_t b) { return b == 0; }));
  for (int w = 0; w < 52; ++w)
    if (w >= points * hwkit::kWordsPerPoint || w % hwkit::kWordsPerPoint >= 4)
      require(record.point_words[w] == 0);
}

std::size_t stated_size(std::span<const uint8_t> data) {
  if (data.size() < 12) return 0;
  uint16_t size = 0;
  if (COM_AsciiToWord(&size, reinterpret_cast<const char*>(data.data() + 8)) != 0) return 0;
  return size;
}

}  // namespace

// The NOR and EEPROM reads the touch manager calls, on the fuzz input.
extern "C" int ft_SerialNOR_Init(void) { return 0; }

extern "C" int ft_SerialNOR_Read(int sector, int position, void* buffer, unsigned int length,
                                 unsigned int* length_read) {
  require(sector == hwkit::kNorCalibSector && position == hwkit::kNorCalibPosition);
  if (length > g_nor.size()) return -1001;
  std::memcpy(buffer, g_nor.data(), length);
  if (length_read) *length_read = length;
  return 0;
}

extern "C" int e2pmgr_Read_Touch_data(void*) { return -1005; }
extern "C" int e2pmgr_Read_Touch_data_FromFCT(void*) { return -1005; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The sources print a line per step; the fuzzer's own output is on stderr.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  g_file_path = fuzz::scratch_dir() + "/TOUCH.CLB";
  g_nor.assign(kNorAreaAfterCopy, 0xFF);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kNorAreaAfterCopy) return 0;
  const std::span<const uint8_t> input(data, size);

  fuzz::write_file(g_file_path, data, size);
  tp_calib_data record;
  std::memset(&record, 0xA5, sizeof record);
  if (vDrvTPMgr_LoadTesselTPFromCalibFile(&record, g_file_path.c_str())) {
    const std::size_t stated = stated_size(input);
    require(stated <= size);
    check_loaded(record, stated);
  }

  std::copy(data, data + size, g_nor.begin());
  std::memset(&record, 0x5A, sizeof record);
  if (vDrvTPMgr_LoadTesselTPFromNORFlash(&record)) check_loaded(record, stated_size(input));
  std::fill(g_nor.begin(), g_nor.begin() + static_cast<std::ptrdiff_t>(size), 0xFF);
  return 0;
}
