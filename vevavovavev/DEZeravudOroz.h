// Program entry of the boot launcher: loads the start-up modules, reads the
// boot state and starts the panel runtime or the fallback launcher.
#pragma once
#include <cstddef>

// Makes a value safe to hand to the shell as one word. Values made only of
// characters the shell takes literally are copied unchanged (so ordinary
// command lines stay exactly as they always were); anything else is put in
// single quotes. Returns false when the result does not fit.
bool shell_word(const char* value, char* out, std::size_t size);
