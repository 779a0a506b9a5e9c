// A scratch directory for harnesses that need files: made in the working
// directory (the build tree or the fuzzing run's folder), removed at exit.
#pragma once

#include <cstdlib>
#include <string>

namespace fuzz {

// Creates the directory once and returns its absolute path.
const std::string& scratch_dir();

// Writes bytes to a file of the scratch directory, replacing it; aborts on
// failure, since every later verdict would be wrong.
void write_file(const std::string& path, const void* data, std::size_t size);

}  // namespace fuzz
