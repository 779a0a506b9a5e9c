// Backlight, buzzer, status LED and external RTC of libhwkit.so.1 against
// the simulator's /dev/lcdctrl, /dev/buzzer, /dev/led and /dev/rtc0. Runs
// as a whole inside panelsim; every call runs in a child process.
#include <libhwkit.h>

#include "child_run.h"
#include "panel.h"

#include <gtest/gtest.h>

#include <linux/rtc.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using hwkit_test::ChildRun;
using hwkit_test::diag_lines;
using hwkit_test::in_child;
using Lines = std::vector<std::string>;

// The two MACHINE_ID values these tests treat as platform 12 and platform 14. Of the shown rows,
// only the pattern LED call tells them apart: it refuses platform 12 with "Machine ID(12)" and
// sends on 14.
constexpr const char* kPlatform12 = "0x04010C80";
constexpr const char* kPlatform14 = "0x0C510E04";

// Fixture giving every test the same simulated panel: platform 12, backlight on at level 7 of 16
// levels, and RTC_VL 1, which is read back as the battery flags. TearDown makes the same
// set_faults("") call as SetUp, so a fault string set inside a test does not carry into the next
// one.
class Peripherals : public testing::Test {
 protected:
  void SetUp() override {
    panel::set_faults("");
    panel::set_config("MACHINE_ID", kPlatform12);
    panel::set_config("LCD_BACKLIGHT", "1");
    panel::set_config("LCD_LEVEL", "7");
    panel::set_config("LCD_LEVELS", "16");
    panel::set_config("RTC_VL", "1");
    // The request log starts empty, so requests_on shows only what the test itself caused.
    panel::log_clear();
  }
  void TearDown() override { panel::set_faults(""); }
};

// One row of EveryOperation. It names a call to run in a child under machine_id, the result it
// must return, the requests node must log in order, and the diagnostic lines it must print.
// opens_node says whether the call gets as far as opening node; that decides what the unplugged
// rerun must return.
struct OpCase {
  const char* what;  // what must hold
  const char* machine_id;
  std::function<int()> call;
  const char* node;
  int result;
  Lines requests;  // on the node, in order
  Lines lines;     // printed
  bool opens_node;
};

// Gives the null rtc_time pointer passed by the two RTC refusal rows.
rtc_time* null_time() { return nullptr; }

// Each row runs twice: first with its node present, checked against result, printed lines and
// logged requests, then with the node unplugged. Rows whose call never opens the node must give
// the same result both times.
TEST_F(Peripherals, EveryOperation) {
  // Worked values in the rows. With LCD_LEVELS at 16, level 16 is refused before any open, so 15
  // is the highest level sent, and -4 is sent as 0. An on value other than 1 sends 0. Beep kinds 0
  // and below send 400, 1 sends 800, 2 sends 1600, and 3 is refused. Custom beeps below 1 send 1.
  // Colour 3 and period 4 are refused. Pattern 0x12345 keeps its low 16 bits, 0x2345, which is
  // logged as 9029.
  const std::vector<OpCase> cases{
      {"backlight state is the driver's",
       kPlatform12,
       vDrvBL_GetCurrBacklightOnOffstatus,
       "lcdctrl",
       1,
       {"0x6c00 value=1"},
       {},
       true},
      {"backlight level is the driver's",
       kPlatform12,
       vDrvBL_GetCurrBacklightLevel,
       "lcdctrl",
       7,
       {"0x6c02 value=7"},
       {},
       true},
      {"number of levels is the driver's",
       kPlatform12,
       vDrvBL_GetTotalBacklightLevelNums,
       "lcdctrl",
       16,
       {"0x6c04 value=16"},
       {},
       true},
      {"on 1 switches on",
       kPlatform12,
       [] { return vDrvBL_SetCurrBacklightOnOff(1); },
       "lcdctrl",
       0,
       {"0x6c01 value=1"},
       {},
       true},
      {"on 2 switches off",
       kPlatform12,
       [] { return vDrvBL_SetCurrBacklightOnOff(2); },
       "lcdctrl",
       0,
       {"0x6c01 value=0"},
       {},
       true},
      {"on 0 switches off",
       kPlatform12,
       [] { return vDrvBL_SetCurrBacklightOnOff(0); },
       "lcdctrl",
       0,
       {"0x6c01 value=0"},
       {},
       true},
      {"level 16 is refused before the open",
       kPlatform12,
       [] { return vDrvBL_SetCurrBacklightLevel(16); },
       "lcdctrl",
       -1003,
       {},
       {"vDrvBL_SetCurrBacklightLevel() :Failed to Set Backlight Level(16). \r\n"},
       false},
      {"level 15 is sent",
       kPlatform12,
       [] { return vDrvBL_SetCurrBacklightLevel(15); },
       "lcdctrl",
       0,
       {"0x6c03 value=15"},
       {},
       true},
      {"level -4 is sent as 0",
       kPlatform12,
       [] { return vDrvBL_SetCurrBacklightLevel(-4); },
       "lcdctrl",
       0,
       {"0x6c03 value=0"},
       {},
       true},
      {"buzzer on",
       kPlatform12,
       [] { return vDrvBuzzerOnOff(1); },
       "buzzer",
       0,
       {"0xbd00 arg=0"},
       {},
       true},
      {"any non-zero switches the buzzer on",
       kPlatform12,
       [] { return vDrvBuzzerOnOff(-3); },
       "buzzer",
       0,
       {"0xbd00 arg=0"},
       {},
       true},
      {"buzzer off",
       kPlatform12,
       [] { return vDrvBuzzerOnOff(0); },
       "buzzer",
       0,
       {"0xbd01 arg=0"},
       {},
       true},
      {"beep kind 3 is refused silently",
       kPlatform12,
       [] { return vDrvBuzzerOnshot(3); },
       "buzzer",
       -1003,
       {},
       {},
       false},
      {"beep kind 0 is 400",
       kPlatform12,
       [] { return vDrvBuzzerOnshot(0); },
       "buzzer",
       0,
       {"0xbd02 arg=400"},
       {},
       true},
      {"beep kind -1 is 400",
       kPlatform12,
       [] { return vDrvBuzzerOnshot(-1); },
       "buzzer",
       0,
       {"0xbd02 arg=400"},
       {},
       true},
      {"beep kind 1 is 800",
       kPlatform12,
       [] { return vDrvBuzzerOnshot(1); },
       "buzzer",
       0,
       {"0xbd02 arg=800"},
       {},
       true},
      {"beep kind 2 is 1600",
       kPlatform12,
       [] { return vDrvBuzzerOnshot(2); },
       "buzzer",
       0,
       {"0xbd02 arg=1600"},
       {},
       true},
      {"custom beep 0 is 1",
       kPlatform12,
       [] { return vDrvBuzzerCustomOnshot(0); },
       "buzzer",
       0,
       {"0xbd02 arg=1"},
       {},
       true},
      {"custom beep 250 is 250",
       kPlatform12,
       [] { return vDrvBuzzerCustomOnshot(250); },
       "buzzer",
       0,
       {"0xbd02 arg=250"},
       {},
       true},
      {"custom beep -9 is 1",
       kPlatform12,
       [] { return vDrvBuzzerCustomOnshot(-9); },
       "buzzer",
       0,
       {"0xbd02 arg=1"},
       {},
       true},
      {"LED colour 3 is refused",
       kPlatform12,
       [] { return vDrvledOnOff(3, 1); },
       "led",
       -1003,
       {},
       {"vDrvledOnOff() :colodrID(3) is overflow \r\n"},
       false},
      {"LED on",
       kPlatform12,
       [] { return vDrvledOnOff(2, 1); },
       "led",
       0,
       {"0x4c02 colour=2 period=0 pattern=0"},
       {},
       true},
      {"LED off",
       kPlatform12,
       [] { return vDrvledOnOff(0, 0); },
       "led",
       0,
       {"0x4c01 colour=0 period=0 pattern=0"},
       {},
       true},
      {"LED one-shot period 4 is refused",
       kPlatform12,
       [] { return vDrvledOnshot(2, 4); },
       "led",
       -1003,
       {},
       {"vDrvledOnshot() :colodrID(2) or PeriodID(4) is overflow \r\n"},
       false},
      {"LED one-shot colour 3 is refused",
       kPlatform12,
       [] { return vDrvledOnshot(3, 0); },
       "led",
       -1003,
       {},
       {"vDrvledOnshot() :colodrID(3) or PeriodID(0) is overflow \r\n"},
       false},
      {"LED one-shot on 12 has pattern 0",
       kPlatform12,
       [] { return vDrvledOnshot(1, 3); },
       "led",
       0,
       {"0x4c03 colour=1 period=3 pattern=0"},
       {},
       true},
      {"LED one-shot on 14 has pattern 0",
       kPlatform14,
       [] { return vDrvledOnshot(1, 2); },
       "led",
       0,
       {"0x4c03 colour=1 period=2 pattern=0"},
       {},
       true},
      {"pattern is not for platform 12",
       kPlatform12,
       [] { return vDrvledOnOffWithPattern(1, 1, 2, 5); },
       "led",
       -2113,
       {},
       {"vDrvledOnOffWithPattern() :Not support by Machine ID(12). \n"},
       false},
      {"pattern on 14 is sent",
       kPlatform14,
       [] { return vDrvledOnOffWithPattern(1, 1, 2, 5); },
       "led",
       0,
       {"0x4c02 colour=1 period=2 pattern=5"},
       {},
       true},
      {"pattern off on 14",
       kPlatform14,
       [] { return vDrvledOnOffWithPattern(0, 0, 3, 5); },
       "led",
       0,
       {"0x4c01 colour=0 period=3 pattern=5"},
       {},
       true},
      {"pattern keeps its low 16 bits",
       kPlatform14,
       [] { return vDrvledOnOffWithPattern(1, 1, 0, 0x12345); },
       "led",
       0,
       {"0x4c02 colour=1 period=0 pattern=9029"},
       {},
       true},
      {"pattern colour 3 is refused",
       kPlatform14,
       [] { return vDrvledOnOffWithPattern(3, 1, 0, 5); },
       "led",
       -1003,
       {},
       {"vDrvledOnOffWithPattern() :colodrID(3) or PeriodID(0) is overflow \r\n"},
       false},
      {"pattern period 4 is refused",
       kPlatform14,
       [] { return vDrvledOnOffWithPattern(0, 1, 4, 5); },
       "led",
       -1003,
       {},
       {"vDrvledOnOffWithPattern() :colodrID(0) or PeriodID(4) is overflow \r\n"},
       false},
      {"battery flags are the driver's",
       kPlatform12,
       vDrvExRTC_ReadBatteryStatus,
       "rtc0",
       1,
       {"0x80047013 flags=1"},
       {},
       true},
      {"reading the time into null is refused",
       kPlatform12,
       [] { return vDrvExRTC_ReadExRTCTimes(null_time()); },
       "rtc0",
       -1000,
       {},
       {"vDrvExRTC_ReadExRTCTimes() :Parameter is NULL.\r\n"},
       false},
      {"setting the time from null is refused",
       kPlatform12,
       [] { return vDrvExRTC_SetExRTCTimes(null_time()); },
       "rtc0",
       -1000,
       {},
       {"vDrvExRTC_SetExRTCTimes() :Parameter is NULL.\r\n"},
       false},
  };
  for (const OpCase& c : cases) {
    // MACHINE_ID is set per row, overriding SetUp. The pattern rows need platform 14, and the row
    // after may need 12 again.
    panel::set_config("MACHINE_ID", c.machine_id);
    // Clearing the log before each run makes requests_on report this row's requests alone.
    panel::log_clear();
    const ChildRun run = in_child(c.call);
    EXPECT_EQ(run.result, c.result) << c.what;
    // Rows with an empty lines list expect the call to print no diagnostic line at all.
    EXPECT_EQ(diag_lines(run.out), c.lines) << c.what;
    EXPECT_EQ(panel::requests_on(c.node), c.requests) << c.what;
    // Without its node, an operation that opens it fails there; a refused
    // argument is refused the same way, since the node is never opened.
    panel::device_unplug(c.node);
    const ChildRun missing = in_child(c.call);
    panel::device_plug(c.node);
    // -2100 is the result these rows expect when the node cannot be opened, matching the
    // missing-node rows of NodeMissingOrFailing.
    if (c.opens_node)
      EXPECT_EQ(missing.result, -2100) << c.what << " without " << c.node;
    else
      EXPECT_EQ(missing.result, c.result) << c.what << " without " << c.node;
  }
}

// One row of NodeMissingOrFailing: a call, its node, whether the node is unplugged or its first
// request is made to fail, and the result and printed lines expected.
struct FailureCase {
  const char* what;
  std::function<int()> call;
  const char* node;
  bool missing;  // the node is missing, else its first request fails
  int result;
  Lines lines;
};

// Failure output takes two shapes. With the node missing, the backlight getters print the inner
// open-failure line and then their own line; when the request fails, they print only their own
// line. Setters, buzzer and LED print only the inner helper's line. The two time calls print
// nothing when their request fails. Every missing row expects -2100 and every failed-request row
// -2103.
TEST_F(Peripherals, NodeMissingOrFailing) {
  const std::vector<FailureCase> cases{
      {"state, no node",
       vDrvBL_GetCurrBacklightOnOffstatus,
       "lcdctrl",
       true,
       -2100,
       {"vDrvBLGetCommDev() :open backlight file failed \r\n",
        "vDrvBL_GetCurrBacklightOnOffstatus() :Failed to Get Backlight ON/OFF status. \r\n"}},
      {"state refused",
       vDrvBL_GetCurrBacklightOnOffstatus,
       "lcdctrl",
       false,
       -2103,
       {"vDrvBL_GetCurrBacklightOnOffstatus() :Failed to Get Backlight ON/OFF status. \r\n"}},
      {"level, no node",
       vDrvBL_GetCurrBacklightLevel,
       "lcdctrl",
       true,
       -2100,
       {"vDrvBLGetCommDev() :open backlight file failed \r\n",
        "vDrvBL_GetCurrBacklightLevel() :Failed to Get Backlight Level. \r\n"}},
      {"level refused",
       vDrvBL_GetCurrBacklightLevel,
       "lcdctrl",
       false,
       -2103,
       {"vDrvBL_GetCurrBacklightLevel() :Failed to Get Backlight Level. \r\n"}},
      {"levels refused",
       vDrvBL_GetTotalBacklightLevelNums,
       "lcdctrl",
       false,
       -2103,
       {"vDrvBL_GetTotalBacklightLevelNums() :Failed to Get Backlight Level Total Num. \r\n"}},
      {"switch, no node",
       [] { return vDrvBL_SetCurrBacklightOnOff(1); },
       "lcdctrl",
       true,
       -2100,
       {"vDrvBLSetCommDev() :open backlight file failed \r\n"}},
      {"switch refused",
       [] { return vDrvBL_SetCurrBacklightOnOff(0); },
       "lcdctrl",
       false,
       -2103,
       {"vDrvBLSetCommDev() :Failed to Set Backlight ON. \n"}},
      {"set level, no node",
       [] { return vDrvBL_SetCurrBacklightLevel(3); },
       "lcdctrl",
       true,
       -2100,
       {"vDrvBLSetCommDev() :open backlight file failed \r\n"}},
      {"set level refused",
       [] { return vDrvBL_SetCurrBacklightLevel(3); },
       "lcdctrl",
       false,
       -2103,
       {"vDrvBLSetCommDev() :Failed to Set Backlight Level. \n"}},
      {"buzzer, no node",
       [] { return vDrvBuzzerOnOff(1); },
       "buzzer",
       true,
       -2100,
       {"vDrvBuzzerCommDev() :open buzzer file failed \r\n"}},
      {"buzzer on refused",
       [] { return vDrvBuzzerOnOff(1); },
       "buzzer",
       false,
       -2103,
       {"vDrvBuzzerCommDev() :Failed to Set Buzzer ON. \n"}},
      {"buzzer off refused",
       [] { return vDrvBuzzerOnOff(0); },
       "buzzer",
       false,
       -2103,
       {"vDrvBuzzerCommDev() :Failed to Set Buzzer OFF. \n"}},
      {"beep refused",
       [] { return vDrvBuzzerOnshot(1); },
       "buzzer",
       false,
       -2103,
       {"vDrvBuzzerCommDev() :Failed to Set Buzzer ONSHOT. \n"}},
      {"custom beep refused",
       [] { return vDrvBuzzerCustomOnshot(9); },
       "buzzer",
       false,
       -2103,
       {"vDrvBuzzerCommDev() :Failed to Set Buzzer ONSHOT. \n"}},
      {"LED, no node",
       [] { return vDrvledOnOff(0, 1); },
       "led",
       true,
       -2100,
       {"vDrvledCommDev() :open LED file failed \r\n"}},
      {"LED off refused",
       [] { return vDrvledOnOff(0, 0); },
       "led",
       false,
       -2103,
       {"vDrvledCommDev() :Failed to Set LED OFF. \n"}},
      {"LED on refused",
       [] { return vDrvledOnOff(0, 1); },
       "led",
       false,
       -2103,
       {"vDrvledCommDev() :Failed to Set LED ON. \n"}},
      {"LED one-shot refused",
       [] { return vDrvledOnshot(0, 1); },
       "led",
       false,
       -2103,
       {"vDrvledCommDev() :Failed to Set LED ONSHOT. \n"}},
      {"battery, no node",
       vDrvExRTC_ReadBatteryStatus,
       "rtc0",
       true,
       -2100,
       {"vDrvExRTC_ReadBatteryStatus() :open RTC file failed \r\n"}},
      {"battery refused",
       vDrvExRTC_ReadBatteryStatus,
       "rtc0",
       false,
       -2103,
       {"vDrvExRTC_ReadBatteryStatus() :Failed to Get Battery Flag \n"}},
      {"read time, no node",
       [] {
         // A zeroed rtc_time gives the call a valid pointer, so only the node can make it fail.
         rtc_time t{};
         return vDrvExRTC_ReadExRTCTimes(&t);
       },
       "rtc0",
       true,
       -2100,
       {"vDrvExRTC_ReadExRTCTimes() :open RTC file failed \r\n"}},
      {"read time refused silently",
       [] {
         rtc_time t{};
         return vDrvExRTC_ReadExRTCTimes(&t);
       },
       "rtc0",
       false,
       -2103,
       {}},
      {"set time, no node",
       [] {
         // Fields run tm_sec to tm_year, so this is 00:00:00 on day 1 of month 0+1 in year
         // 1900+100. It is a date the clock can hold, which leaves the node as the only cause of
         // failure.
         rtc_time t{0, 0, 0, 1, 0, 100, 0, 0, 0};
         return vDrvExRTC_SetExRTCTimes(&t);
       },
       "rtc0",
       true,
       -2100,
       {"vDrvExRTC_SetExRTCTimes() :open RTC file failed \r\n"}},
      {"set time refused silently",
       [] {
         rtc_time t{0, 0, 0, 1, 0, 100, 0, 0, 0};
         return vDrvExRTC_SetExRTCTimes(&t);
       },
       "rtc0",
       false,
       -2103,
       {}},
  };
  for (const FailureCase& c : cases) {
    // A failed-request row uses "fail <node> 1", so the node's first request fails. A missing row
    // uses the empty fault string and unplugs the node instead.
    panel::set_faults(c.missing ? "" : std::string("fail ") + c.node + " 1\n");
    if (c.missing) panel::device_unplug(c.node);
    const ChildRun run = in_child(c.call);
    // Plugged back at once so later rows find the node.
    if (c.missing) panel::device_plug(c.node);
    EXPECT_EQ(run.result, c.result) << c.what;
    EXPECT_EQ(diag_lines(run.out), c.lines) << c.what;
  }
}

// Platform 14 is set so that the pattern call would otherwise be allowed. The hwinfo fault then
// makes reading the machine ID fail. The failure passes up through three levels, each printing its
// own line, returns -2103, and sends nothing to the LED.
TEST_F(Peripherals, PatternWithoutPlatform) {
  panel::set_config("MACHINE_ID", kPlatform14);
  panel::set_faults("fail hwinfo 1\n");
  const ChildRun run = in_child([] { return vDrvledOnOffWithPattern(1, 1, 2, 5); });
  EXPECT_EQ(run.result, -2103);
  EXPECT_EQ(diag_lines(run.out),
            (Lines{"vDrvHWINFO_GetMachineID() :Failed to IOCtrl for MachineID. \n",
                   "vDrvHWINFO_GetPlatformID() :Failed to Get Machine ID. \n",
                   "vDrvledOnOffWithPattern() :Failed to Get Machine ID. \n"}));
  EXPECT_TRUE(panel::requests_on("led").empty());
  // Plain on/off takes a platform that cannot be read as one without
  // patterns, and still switches.
  const ChildRun plain = in_child([] { return vDrvledOnOff(1, 1); });
  EXPECT_EQ(plain.result, 0);
  EXPECT_EQ(panel::requests_on("led"), Lines{"0x4c02 colour=1 period=0 pattern=0"});
}

// Formats an rtc_time as YYYY-MM-DD HH:MM:SS, adding 1900 to tm_year and 1 to the zero-based
// tm_mon. For example, tm_year 130 and tm_mon 4 print as 2030-05.
std::string iso(const rtc_time& t) {
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// The RTC keeps its own time. Setting it to 2030 leaves the machine's clock where it was, and a
// later read counts on from the set time.
TEST_F(Peripherals, ClockOfItsOwn) {
  const std::time_t machine_before = std::time(nullptr);
  const ChildRun set = in_child([] {
    // rtc_time fields run tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, so 9, 8, 7, 6, 4, 130
    // is 07:08:09 on day 6 of month 4+1 in year 1900+130.
    rtc_time t{9, 8, 7, 6, 4, 130, 0, 0, 0};  // 2030-05-06 07:08:09
    return vDrvExRTC_SetExRTCTimes(&t);
  });
  EXPECT_EQ(set.result, 0);
  EXPECT_EQ(panel::requests_on("rtc0"), Lines{"0x4024700a 2030-05-06 07:08:09"});
  // The clock runs from the set time; a loaded machine may take a while.
  const ChildRun read = in_child([] {
    rtc_time t{};
    // Returning -1 and -2 separates a failed read and a wrong date or hour from a real result, so
    // any non-negative result can only be an elapsed time.
    if (vDrvExRTC_ReadExRTCTimes(&t) != 0) return -1;
    if (t.tm_year != 130 || t.tm_mon != 4 || t.tm_mday != 6 || t.tm_hour != 7) return -2;
    // Seconds since the set time. A read at 07:08:39 gives (8-8)*60 + 39-9 = 30, inside the 0 to
    // 60 bounds below. A read that has reached hour 8 returns -2 instead.
    return (t.tm_min - 8) * 60 + t.tm_sec - 9;
  });
  EXPECT_GE(read.result, 0);
  EXPECT_LE(read.result, 60);
  // The machine's own clock is not the RTC's.
  const std::time_t machine_after = std::time(nullptr);
  EXPECT_GE(machine_after, machine_before);
  // Had setting the RTC moved the machine's clock to 2030, this difference would run to years of
  // seconds rather than staying under 600.
  EXPECT_LT(machine_after - machine_before, 600);
  // A test sets the RTC directly: a clock that stands at a given time.
  panel::set_config("RTC_TIME", "1000000000");  // 2001-09-09 01:46:40
  panel::set_config("RTC_SET_AT", "0");
  panel::log_clear();
  const ChildRun fixed = in_child([] {
    rtc_time t{};
    return vDrvExRTC_ReadExRTCTimes(&t) == 0 && iso(t) == "2001-09-09 01:46:40" ? 0 : 1;
  });
  EXPECT_EQ(fixed.result, 0);
  // The single logged read carries the time the simulated clock held, the same one the child
  // formatted.
  EXPECT_EQ(panel::requests_on("rtc0"), Lines{"0x80247009 2001-09-09 01:46:40"});
  // A time the clock cannot hold is the driver's to refuse.
  const ChildRun bad = in_child([] {
    // tm_mon 1 is February and tm_year 120 is 2020. Day 31 is past February's last day, so the
    // call must come back with -2103 from the driver rather than a library refusal code.
    rtc_time t{0, 0, 0, 31, 1, 120, 0, 0, 0};  // 31 February
    return vDrvExRTC_SetExRTCTimes(&t);
  });
  EXPECT_EQ(bad.result, -2103);
}

}  // namespace
