// Boot check, driver preparation, board reset, the image switch procedure and
// the progress screens.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr unsigned long RESET_IOC_RESET = 0x5201;  // type 'R', number 1
inline constexpr char RESET_DEVICE[] = "/dev/reset";

extern "C" {
// Reads the broken flag and, for a pending recovery or update, restores the
// kept network settings. Returns -1, 0, 1, 2 or 3.
int Img_Broken_Check(std::int32_t* indicator, char* source);
int Img_InstallDriverSRAM(void);
int Img_InstallDriverLAN(void);
int Img_InstallDriverEXSD(void);
int Img_InstallDriverUSBstorage(void);
[[noreturn]] void Img_Disp_TargetReset(std::int32_t hardware);
// ---- image switch procedure ----
// Settings of one interface as read from the network settings text: texts of
// at most 15 characters and single characters, as the client wrote them.
struct SwitchIfaceSettings {
  char address[16];
  char netmask[16];
  char gateway[16];
  char autoneg;  // '1' on, '0' off
  char speed;    // '1' 100 Mbit/s, '0' 10 Mbit/s
  char duplex;   // '1' full, '0' half
  char dhcp;     // '1': address by DHCP from the next start on
};
struct SwitchSettings {
  SwitchIfaceSettings eth[2];  // eth0 ("[Ethernet1]"), eth1 ("[Ethernet2]")
};
static_assert(sizeof(SwitchIfaceSettings) == 52);
static_assert(sizeof(SwitchSettings) == 104);

struct BootInfoRecord;

// 1 when an update request with intact header and checksum is stored, else 0.
int Img_Switch_Check(void);
// Turns the stored update request into the boot state of the next start.
// Returns 1 (network update prepared), 2 (other start mode) or -1.
int Img_Switch_Start(std::int32_t* mode, char* path);
int Img_Format_Storage(void);

// Pure steps of Img_Switch_Start, open to tests. The parser reads at most
// size bytes of text (it also ends at a 0 byte) into a zeroed settings area.
void Img_Parse_NetworkText(const char* text, std::size_t size, SwitchSettings* settings);
// Fills the boot information record for a start mode and update path and
// returns the broken flag that goes with it.
int Img_Build_SwitchRecord(const SwitchSettings* settings, std::int32_t mode, const char* path,
                           BootInfoRecord* record);
}

// ---- progress screens ----
extern "C" {
// Clears the frame buffer; 0 even when there is none.
int Img_Clear_Screen(void);
// Bodies of a display thread: clear once, then turn a spinner behind
// "Updating... " (scale 2) or "Preparing... " (scale 1) once a second, for
// as long as the thread runs. Nothing else may draw meanwhile.
[[noreturn]] void Img_Thread_DispUpdating(void);
[[noreturn]] void Img_Thread_DispPreparing(void);
}
