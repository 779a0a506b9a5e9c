// The touch device (tp_*) and the touch manager (vDrvTPMgr_*) of
// libhwkit.so.1 against the simulator's /dev/dssts, /dev/hwinfo, the NOR
// flash and the EEPROM. Runs as a whole inside panelsim; every case runs in
// a child process, so the process-wide touch state starts fresh each time.
#include <libhwkit.h>

#include "child_run.h"
#include "touch_fixture.h"
#include "panel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using hwkit_test::ChildRun;
using hwkit_test::diag_lines;
using hwkit_test::in_child;
using Lines = std::vector<std::string>;

using hwkit_test::kPlatform12;
using hwkit_test::Touch;

// tp_init in the same child, then the operation; its own lines follow
// tp_init's one line.
int after_init(const std::function<int()>& op) {
  // Returning 100 when tp_init fails keeps an init failure apart from the 0 and -1 results the
  // cases expect from the operation itself.
  if (tp_init() != 0) return 100;
  return op();
}

// One row per touch request; the ADC, TPC and before-init tests all walk the same table, each
// reading different fields of it.
struct RequestCase {
  const char* what;
  std::function<int()> op;
  const char* adc_line;  // "" when the operation prints none
  const char* request;   // as the simulator logs it; "" for none
  bool tpc_line;         // TPC mode refuses with the "Invalid" line
};

// A fixed calibration record. point_words is filled at a stride of 6 with 4 words per group, so
// j=1, k=2 gives point_words[8] = 102. The simulator logs only x, y and the two setting bytes,
// while DriverStateFollowsTheRequests compares the whole record byte for byte.
tp_calib_data sample_record() {
  tp_calib_data r{};
  r.x = 2;
  r.y = 2;
  r.setting[0] = 0x11;
  r.setting[1] = 0x22;
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 4; ++k) r.point_words[6 * j + k] = static_cast<uint16_t>(100 * j + k);
  return r;
}

const std::vector<RequestCase>& request_cases() {
  // Built once per process. The lambdas build their arguments inside, so each child makes its own
  // record, report or move data.
  static const std::vector<RequestCase> cases{
      {"scan start", tp_scan_start, "tp_scan_start() :ADC Mode, Start scan ........\n", "0x5301",
       true},
      {"scan stop", tp_scan_stop, "tp_scan_stop() :ADC Mode, Stop scan ..........\n", "0x5302",
       true},
      {"calibration start", tp_calib_start, "tp_calib_start() :ADC Mode, start to calibration.\n",
       "0x5304", true},
      {"calibration stop", tp_calib_stop, "tp_calib_stop() :ADC Mode \n", "0x5305", true},
      {"calibration record",
       [] {
         const tp_calib_data r = sample_record();
         return tp_change_calib(&r);
       },
       "tp_change_calib() :ADC Mode.\n", "0x5303 x=2 y=2 setting=0x11,0x22", true},
      {"last report",
       [] {
         tp_last_report r{};
         return tp_lastreport_get(&r);
       },
       "tp_lastreport_get() :Touch type is ADC.\n", "0x5306", false},
      {"report reset", tp_lastreport_reset, "tp_lastreport_reset() :Touch type is ADC.\n", "0x5307",
       false},
      {"move data",
       [] {
         const tp_move_data m{{1, -2, 3, 4}};
         return tp_movedata_set(&m);
       },
       "tp_movedata_set() :Touch type is ADC.\n", "0x5308 move=1,-2,3,4", false},
      {"scan mode", [] { return tp_scanmode_set(3); }, "", "0x5309 mode=3", false},
  };
  return cases;
}

// Each case runs init plus the request in a fresh child and must return 0, print tp_init's ADC
// line and then the request's own line, and leave exactly one logged request on dssts.
TEST_F(Touch, AdcPanelPassesEveryRequest) {
  for (const RequestCase& c : request_cases()) {
    panel::log_clear();
    const ChildRun run = in_child([&c] { return after_init(c.op); });
    EXPECT_EQ(run.result, 0) << c.what;
    Lines want{"tp_init() : ADC Mode.\n"};
    // An empty adc_line, as for scan mode, adds no second line.
    if (*c.adc_line) want.push_back(c.adc_line);
    EXPECT_EQ(diag_lines(run.out), want) << c.what;
    EXPECT_EQ(dssts_requests(), Lines{c.request}) << c.what;
  }
}

TEST_F(Touch, TpcPanelRefusesEveryRequest) {
  // A touch type of "1" puts tp_init into TPC mode, where every request returns -1 and none
  // reaches dssts.
  panel::set_config("HWINFO_TP_TYPE", "1");
  for (const RequestCase& c : request_cases()) {
    panel::log_clear();
    const ChildRun run = in_child([&c] { return after_init(c.op); });
    EXPECT_EQ(run.result, -1) << c.what;
    Lines want{"tp_init() : TPC Mode.\n"};
    if (c.tpc_line) {
      // Derives the refusal from the ADC line's function name: "tp_scan_start() :ADC Mode, ..."
      // becomes "tp_scan_start" + "() :Invalid for TPC Mode.\n".
      const std::string line = c.adc_line;
      want.push_back(line.substr(0, line.find('(')) + "() :Invalid for TPC Mode.\n");
    }
    EXPECT_EQ(diag_lines(run.out), want) << c.what;
    EXPECT_TRUE(dssts_requests().empty()) << c.what;
  }
  // The node is open in TPC mode too, and the mode is exported.
  const ChildRun state = in_child([] {
    if (tp_init() != 0) return -1;
    // Packs two facts into one result: the expected 1 needs G_tpc_type to be 0 and the descriptor
    // open, whereas type 1 with an open descriptor would give 11.
    return G_tpc_type * 10 + (G_dssts_fd >= 0 ? 1 : 0);
  });
  EXPECT_EQ(state.result, 1);
}

TEST_F(Touch, RequestsBeforeInitFailOnNoDescriptor) {
  for (const RequestCase& c : request_cases()) {
    panel::log_clear();
    const ChildRun run = in_child([&c] {
      // Checks that the child starts with the process-wide defaults; 100 marks a child that did
      // not start fresh.
      if (G_tpc_type != 1 || G_dssts_fd != -1) return 100;  // initial values
      return c.op();
    });
    EXPECT_EQ(run.result, -1) << c.what;
    // Without init, each request still prints the line it prints in ADC mode but fails with -1 and
    // sends nothing.
    const Lines want = *c.adc_line ? Lines{c.adc_line} : Lines{};
    EXPECT_EQ(diag_lines(run.out), want) << c.what;
    EXPECT_TRUE(dssts_requests().empty()) << c.what;
  }
}

TEST_F(Touch, DriverResultsAndRefusals) {
  panel::set_config("DSSTS_RESULT", "1");
  // A driver result of 1 still counts as success.
  EXPECT_EQ(in_child([] { return after_init(tp_scan_start); }).result, 0) << "result 1 is success";
  panel::set_config("DSSTS_RESULT", "0");
  // The injected dssts fault makes the request fail with -1.
  panel::set_faults("fail dssts 1\n");
  EXPECT_EQ(in_child([] { return after_init(tp_scan_start); }).result, -1);
  panel::set_faults("");
  panel::log_clear();
  const ChildRun null_calib =
      in_child([] { return after_init([] { return tp_change_calib(nullptr); }); });
  EXPECT_EQ(null_calib.result, 0);
  EXPECT_EQ(diag_lines(null_calib.out),
            (Lines{"tp_init() : ADC Mode.\n", "tp_change_calib() :ADC Mode.\n"}));
  EXPECT_TRUE(dssts_requests().empty());
  const ChildRun null_report =
      in_child([] { return after_init([] { return tp_lastreport_get(nullptr); }); });
  const ChildRun null_move =
      in_child([] { return after_init([] { return tp_movedata_set(nullptr); }); });
  EXPECT_EQ(null_report.result, -1);
  EXPECT_EQ(null_move.result, -1);
  EXPECT_EQ(diag_lines(null_report.out), Lines{"tp_init() : ADC Mode.\n"});
  EXPECT_EQ(diag_lines(null_move.out), Lines{"tp_init() : ADC Mode.\n"});
  EXPECT_TRUE(dssts_requests().empty());
}

TEST_F(Touch, DriverStateFollowsTheRequests) {
  // The report the simulated driver hands back; memcmp checks every field, including the negative
  // one.
  panel::set_config("DSSTS_REPORT", "1,2,3,-4,5,6");
  const ChildRun report = in_child([] {
    tp_last_report r{};
    if (after_init([&r] { return tp_lastreport_get(&r); }) != 0) return -1;
    const tp_last_report want{{1, 2, 3, -4, 5, 6}};
    return std::memcmp(&r, &want, sizeof r) == 0 ? 0 : 1;
  });
  EXPECT_EQ(report.result, 0);
  const ChildRun changes = in_child([] {
    const tp_calib_data r = sample_record();
    const tp_move_data m{{7, 8, 9, 10}};
    return after_init([&] {
      // Uses | rather than || so all six requests run in order, and any nonzero result still makes
      // the total nonzero.
      return tp_scan_start() | tp_calib_start() | tp_change_calib(&r) | tp_movedata_set(&m) |
             tp_scanmode_set(2) | tp_lastreport_reset();
    });
  });
  EXPECT_EQ(changes.result, 0);
  EXPECT_EQ(panel::config_value("DSSTS_SCANNING"), "1");
  EXPECT_EQ(panel::config_value("DSSTS_CALIBRATING"), "1");
  EXPECT_EQ(panel::config_value("DSSTS_SCAN_MODE"), "2");
  EXPECT_EQ(panel::config_value("DSSTS_MOVE"), "7,8,9,10");
  // The reset leaves six zeros in the driver's report.
  EXPECT_EQ(panel::config_value("DSSTS_REPORT"), "0,0,0,0,0,0");
  const tp_calib_data sent = sample_record();
  std::string hex;
  // Hex of the record's raw bytes in memory order, two lowercase digits each, so a byte 0x11
  // becomes "11".
  for (std::size_t i = 0; i < sizeof sent; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", reinterpret_cast<const unsigned char*>(&sent)[i]);
    hex += b;
  }
  EXPECT_EQ(panel::config_value("DSSTS_CALIB"), hex);
}

TEST_F(Touch, InitOpensOnce) {
  const ChildRun run = in_child([] {
    const int first = tp_init();
    const int fd = G_dssts_fd;
    const int second = tp_init();
    // The second tp_init keeps the same descriptor and only prints the "has opened" line; codes 1
    // to 4 name the step that failed.
    if (first != 0 || second != 0 || fd < 0 || G_dssts_fd != fd) return 1;
    if (tp_uninit() != 0 || G_dssts_fd != -1 || G_tpc_type != 1) return 2;
    // Calling tp_uninit with nothing open still returns 0 and changes nothing.
    if (tp_uninit() != 0 || G_dssts_fd != -1) return 3;  // nothing open: no change
    return tp_init() == 0 && G_dssts_fd >= 0 ? 0 : 4;
  });
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(diag_lines(run.out),
            (Lines{"tp_init() : ADC Mode.\n", "tp_init() :TS Device File has opened, exit. \n",
                   "tp_init() : ADC Mode.\n"}));
}

TEST_F(Touch, InitWithoutNodes) {
  panel::device_unplug("dssts");
  const ChildRun no_dssts = in_child([] { return tp_init() == -1 && G_dssts_fd < 0 ? 0 : 1; });
  // The node is plugged back before the checks, so an early failure cannot leave it missing for
  // later cases.
  panel::device_plug("dssts");
  EXPECT_EQ(no_dssts.result, 0);
  EXPECT_EQ(diag_lines(no_dssts.out), (Lines{"dssts_open() :open(/dev/dssts) failed !\n",
                                             "tp_init() :Failed to Open TS File. \n"}));
  const ChildRun no_hwinfo =
      in_child([] { return tp_init() == -1 && G_dssts_fd == -1 ? 0 : 1; }, true);
  EXPECT_EQ(no_hwinfo.result, 0);
  // No dssts line is expected, so the hwinfo failure ends tp_init before the node is opened.
  EXPECT_EQ(diag_lines(no_hwinfo.out), (Lines{"vDrvHWINFO_tpType() :open HWINFO file failed \r\n",
                                              "tp_init() :Failed to Get TP Sample Type. \n"}));
}

}  // namespace
