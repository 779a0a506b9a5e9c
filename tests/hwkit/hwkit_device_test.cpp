// libhwkit.so.1 against the simulator's /dev/hwinfo and /dev/reset. Runs as
// a whole inside panelsim; every case calls the library in a child process,
// so that fault counters and a board reset stay with that case.
#include <libhwkit.h>

#include "child_run.h"
#include "panel.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

using namespace hwkit_test;

namespace {

// SetUp empties the simulator's fault list, sets a machine ID with known decodings and clears the
// command logs. TearDown empties the faults again, so a fault injected by one case cannot reach
// the next one.
class Device : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(panel::state_dir() + "/faults", std::ios::trunc);
    panel::set_config("MACHINE_ID", "0x04010C80");
    panel::log_clear();
  }
  void TearDown() override { std::ofstream(panel::state_dir() + "/faults", std::ios::trunc); }

  // The "system" log holds the shell commands the library ran, here the module loads.
  static std::vector<std::string> commands() { return panel::log_lines("system"); }
};

struct IdentityCase {
  const char* machine_id;
  int platform;
  int brand;
  int lcd;
};

TEST_F(Device, IdentityFromMachineId) {
  const std::array<IdentityCase, 5> cases{{
      {"0x04010C80", 12, 4, 1},
      {"0x0C010C80", 12, 4, 2},
      {"0x0C510E04", 14, 0, 2},
      {"0x05FF0E04", 14, 0, 0},
      {"0x04000C00", 12, 0, -2111},
  }};
  for (const IdentityCase& c : cases) {
    panel::set_config("MACHINE_ID", c.machine_id);
    panel::log_clear();
    // Each query runs in its own child process; the ID 0x04000C00 still decodes platform 12 and
    // brand 0, while its LCD type is -2111.
    EXPECT_EQ(in_child(vDrvHWINFO_GetPlatformID).result, c.platform) << c.machine_id;
    EXPECT_EQ(in_child(vDrvHWINFO_Getbrand).result, c.brand) << c.machine_id;
    const ChildRun lcd = in_child(vDrvHWINFO_GetLCDType);
    EXPECT_EQ(lcd.result, c.lcd) << c.machine_id;
    EXPECT_EQ(lcd.out, "") << c.machine_id;  // an unlisted ID prints nothing
    // Nothing is cached: one machine-ID request per call.
    EXPECT_EQ(panel::log_lines("ioctl"), std::vector<std::string>(3, "hwinfo 0x4801"))
        << c.machine_id;
  }
}

TEST_F(Device, MissingHwinfoNode) {
  // With an empty /dev the open fails: the inner reader prints its line ending in \r\n, and the
  // caller passes -2100 up with its own line ending in \n.
  const ChildRun platform = in_child(vDrvHWINFO_GetPlatformID, true);
  EXPECT_EQ(platform.result, -2100);
  EXPECT_EQ(diag_lines(platform.out),
            (std::vector<std::string>{"vDrvHWINFO_GetMachineID() :open HWINFO file failed \r\n",
                                      "vDrvHWINFO_GetPlatformID() :Failed to Get Machine ID. \n"}));
  const ChildRun init = in_child(vSysDrv_platformDriverInit, true);
  EXPECT_EQ(init.result, -2100);
  // The size is checked first, so that indexing [1] cannot go past the end.
  ASSERT_EQ(diag_lines(init.out).size(), 2u);
  EXPECT_EQ(diag_lines(init.out)[1], "vSysDrv_platformDriverInit() :Failed to Get Machine ID. \n");
  EXPECT_TRUE(commands().empty()) << "no module is loaded without an identity";
  const ChildRun tp = in_child(vDrvHWINFO_tpType, true);
  EXPECT_EQ(tp.result, -2100);
  EXPECT_EQ(diag_lines(tp.out),
            std::vector<std::string>{"vDrvHWINFO_tpType() :open HWINFO file failed \r\n"});
}

TEST_F(Device, RejectedMachineIdRequest) {
  // Once a hwinfo request is made to fail, the machine ID read returns -2103, and each caller
  // hands that same code up.
  panel::set_faults("fail hwinfo 1\n");
  const ChildRun lcd = in_child(vDrvHWINFO_GetLCDType);
  EXPECT_EQ(lcd.result, -2103);
  EXPECT_EQ(
      diag_lines(lcd.out),
      (std::vector<std::string>{"vDrvHWINFO_GetMachineID() :Failed to IOCtrl for MachineID. \n",
                                "vDrvHWINFO_GetLCDType() :Failed to Get Machine ID. \n"}));
  const ChildRun brand = in_child(vDrvHWINFO_Getbrand);
  EXPECT_EQ(brand.result, -2103);
  ASSERT_EQ(diag_lines(brand.out).size(), 2u);
  EXPECT_EQ(diag_lines(brand.out)[1], "vDrvHWINFO_Getbrand() :Failed to Get Machine ID. \n");
}

struct TouchCase {
  const char* type;
  int tpc;
};

TEST_F(Device, TouchTypeAndParameters) {
  panel::set_config("HWINFO_TP_PARAM1", "0xABCD");
  panel::set_config("HWINFO_TP_PARAM2", "7");
  for (const TouchCase c :
       {TouchCase{"1", 1}, TouchCase{"0", 0}, TouchCase{"2", 0}, TouchCase{"0x101", 0}}) {
    panel::set_config("HWINFO_TP_TYPE", c.type);
    EXPECT_EQ(in_child(vDrvHWINFO_tpType).result, c.tpc) << c.type;
    // The child can return only one int, so the three outputs are packed together: type 1 with
    // 0xABCD (43981) and 7 gives 1000000 + 439810 + 7 = 1439817. Only the type "1" yields 1; "0",
    // "2" and "0x101" yield 0.
    const ChildRun params = in_child([] {
      int tpc = -9, p1 = -9, p2 = -9;
      if (vDrvHWINFO_GetTPParameters(&tpc, &p1, &p2) != 0) return -1;
      return tpc * 1000000 + p1 * 10 + p2;
    });
    EXPECT_EQ(params.result, c.tpc * 1000000 + 0xABCD * 10 + 7) << c.type;
  }
  panel::log_clear();
  // Null outputs are accepted and return 0, but the block request with sel=3 is still sent once.
  EXPECT_EQ(in_child([] { return vDrvHWINFO_GetTPParameters(nullptr, nullptr, nullptr); }).result,
            0);
  EXPECT_EQ(panel::log_lines("ioctl"), std::vector<std::string>{"hwinfo 0x4800 sel=3"});
}

TEST_F(Device, RejectedInformationBlockLeavesOutputs) {
  panel::set_faults("fail hwinfo 1\n");
  const ChildRun params = in_child([] {
    int tpc = -9, p1 = -9, p2 = -9;
    const int rc = vDrvHWINFO_GetTPParameters(&tpc, &p1, &p2);
    // The outputs start as -9 sentinels, and any output written despite the failure makes the
    // child return 1 in place of the code.
    return (tpc == -9 && p1 == -9 && p2 == -9) ? rc : 1;
  });
  EXPECT_EQ(params.result, -2103);
  EXPECT_EQ(diag_lines(params.out),
            std::vector<std::string>{"vDrvHWINFO_GetTPParameters() :Failed to Get Machine ID. \n"});
}

struct ModuleCase {
  const char* machine_id;
  std::vector<std::string> commands;
};

TEST_F(Device, PlatformModulesInOrder) {
  // These three modules come first and in this order on every platform; the platform-specific
  // modules are appended after them, and 0x00000B00 gets only these.
  const std::vector<std::string> common{"modprobe tessel_buzzer", "modprobe tessel_reset",
                                        "modprobe spi_sram"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = common;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::array<ModuleCase, 4> cases{{
      {"0x04010C80", with({"modprobe evdev", "modprobe ti_am335x_tsc"})},
      {"0x00000D00", with({"modprobe evdev", "modprobe ti_am335x_tsc"})},
      {"0x0C510E04", with({"modprobe tessel_eeprom", "modprobe evdev", "modprobe exflash_touch"})},
      {"0x00000B00", common},
  }};
  for (const ModuleCase& c : cases) {
    panel::set_config("MACHINE_ID", c.machine_id);
    panel::log_clear();
    EXPECT_EQ(in_child(vSysDrv_platformDriverInit).result, 0) << c.machine_id;
    EXPECT_EQ(commands(), c.commands) << c.machine_id;
  }
}

TEST_F(Device, NegativeResetArgumentNeverOpensTheNode) {
  const std::array<std::pair<int (*)(int), const char*>, 2> ops{
      {{vDrvForceWarmReset, "vDrvForceWarmReset"}, {vDrvForceColdReset, "vDrvForceColdReset"}}};
  for (const auto& [op, name] : ops) {
    // The structured bindings are copied into a named capture because a lambda cannot capture them
    // directly before C++20.
    const ChildRun run = in_child([op = op] { return op(-1); });
    EXPECT_EQ(run.result, -1003) << name;
    EXPECT_EQ(diag_lines(run.out),
              std::vector<std::string>{std::string(name) + "() : Parameters Error \n"});
  }
  // A negative argument is rejected before any device request: no ioctl is logged for either
  // reset.
  EXPECT_TRUE(panel::log_lines("ioctl").empty());
}

struct ResetCase {
  int (*op)(int);
  int arg;
  const char* request;
};

TEST_F(Device, ResetTakesTheBoardDown) {
  const std::array<ResetCase, 3> cases{{
      {vDrvForceWarmReset, 0, "0x5201"},
      {vDrvForceColdReset, 0, "0x5202"},
      {vDrvForceWarmReset, 7, "0x5201"},
  }};
  for (const ResetCase& c : cases) {
    panel::log_clear();
    const ChildRun run = in_child([&c] { return c.op(c.arg); });
    // A reset ends the child with the simulator's exit status 99 before it can write a result, so
    // returned stays false; the logs record the request code and the argument that was passed.
    EXPECT_FALSE(run.returned) << c.request;
    EXPECT_EQ(run.exit_status, 99) << c.request;  // the simulator's "board down"
    EXPECT_EQ(panel::log_lines("reset"), std::vector<std::string>{c.request});
    EXPECT_EQ(panel::log_lines("ioctl"),
              std::vector<std::string>{std::string("reset ") + c.request +
                                       " arg=" + std::to_string(c.arg)});
  }
}

TEST_F(Device, ResetFailures) {
  // When the reset request fails, both resets report through vDrvResetCommDev with -2103, and the
  // message names warm or cold.
  panel::set_faults("fail reset 1\n");
  const ChildRun warm = in_child([] { return vDrvForceWarmReset(0); });
  EXPECT_EQ(warm.result, -2103);
  EXPECT_EQ(diag_lines(warm.out),
            std::vector<std::string>{"vDrvResetCommDev() :Failed to Set Warm Reset. \n"});
  const ChildRun cold = in_child([] { return vDrvForceColdReset(3); });
  EXPECT_EQ(cold.result, -2103);
  EXPECT_EQ(diag_lines(cold.out),
            std::vector<std::string>{"vDrvResetCommDev() :Failed to Set Cold Reset. \n"});
  // The faults are cleared first, so the -2100 below comes only from the node missing in the empty
  // /dev.
  panel::set_faults("");
  const ChildRun missing = in_child([] { return vDrvForceColdReset(0); }, true);
  EXPECT_EQ(missing.result, -2100);
  EXPECT_EQ(diag_lines(missing.out),
            std::vector<std::string>{"vDrvResetCommDev() :open Reset file failed \r\n"});
}

}  // namespace
