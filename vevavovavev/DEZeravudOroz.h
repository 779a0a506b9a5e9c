// Program entry of the boot launcher: loads the start-up modules, reads the
// boot state and starts the panel runtime or the fallback launcher.
#pragma once

// shell_word, which quotes the launcher values, is shared with the network
// library, which builds shell commands from caller texts too.
#include "libnetconfig.h"
