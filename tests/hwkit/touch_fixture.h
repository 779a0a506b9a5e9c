// The touch tests' panel: a platform-12 machine whose touch driver starts
// idle, with no faults and an empty log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel.h"

namespace hwkit_test {

constexpr const char* kPlatform12 = "0x04010C80";

class Touch : public testing::Test {
 protected:
  void SetUp() override {
    panel::set_faults("");
    panel::set_config("MACHINE_ID", kPlatform12);
    panel::set_config("HWINFO_TP_TYPE", "0");
    panel::set_config("DSSTS_RESULT", "0");
    panel::set_config("DSSTS_SCANNING", "0");
    panel::set_config("DSSTS_CALIBRATING", "0");
    panel::set_config("DSSTS_CALIB", "");
    panel::log_clear();
  }
  void TearDown() override { panel::set_faults(""); }

  static std::vector<std::string> dssts_requests() { return panel::requests_on("dssts"); }
};

}  // namespace hwkit_test
