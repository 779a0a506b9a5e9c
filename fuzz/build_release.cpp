// The validator's compatibility check with a fuzzed "/usr/lib/build-release"
// (libconfig syntax, setting "BUILD") against a fixed description whose
// build is the installed one's neighbour. The panel's model is fixed.
#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "compatibility.h"
#include "scratch.h"

namespace {

std::string g_build_release;
kvt::JsonDoc g_description;

const char* panel_model() { return "QRVXP3100TM"; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_build_release = fuzz::scratch_dir() + "/build-release";
  g_description.reset(json_tokener_parse(R"({"models":["QRVXP3100TM"],"build":"1.2.0-3"})"));
  if (!g_description) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_file(g_build_release, data, size);
  const int rc =
      kvt::check_compatibility(g_description.get(), panel_model, g_build_release.c_str());
  if (rc < 0 || rc > 2) std::abort();
  return 0;
}
