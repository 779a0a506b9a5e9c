// Helpers for unit tests that run inside the panel simulator: direct access
// to the emulated SRAM backing file, the run's config and its event log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace panel {

std::string state_dir();

// The SRAM as the simulator keeps it: /dev/sram is a plain file.
std::vector<std::uint8_t> sram_read(std::uint32_t offset, std::uint32_t length);
void sram_write(std::uint32_t offset, const void* data, std::uint32_t length);
void sram_fill(std::uint32_t offset, std::uint8_t value, std::uint32_t length);
std::uint32_t sram_size();
void sram_zero();

// Takes an emulated device node away (as if its driver were not loaded)
// and puts it back with its content.
void device_unplug(const std::string& name);
void device_plug(const std::string& name);

// Sets KEY=VALUE in the run's config, replacing an earlier value.
void set_config(const std::string& key, const std::string& value);
// The last value of KEY in the run's config ("" when it has none); device
// models keep their driver's state there too.
std::string config_value(const std::string& key);

// Runs fn in a forked child, which starts with fresh fault counters (the
// simulator reads DIR/faults per process). Returns fn's result as a signed
// byte, so small negative codes come back intact, or 128 + the signal.
int in_child(const std::function<int()>& fn);

// Event log: clear it, or read the lines that start with "<prefix>: ".
void log_clear();
std::vector<std::string> log_lines(const std::string& prefix);
// The device requests logged on one node ("ioctl: NODE ..."), without the
// node's name.
std::vector<std::string> requests_on(const std::string& node);

// Replaces the run's fault lines (DIR/faults); "" clears them.
void set_faults(const std::string& lines);

}  // namespace panel
