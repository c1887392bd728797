#pragma once

#include <string>
#include <sys/types.h>

namespace engine {

// What a file that is not a regular file is, for messages: "a folder",
// "a FIFO", "a character device", "a block device", "a socket". Empty for a
// regular file. Opening or reading such a file may block for ever (a FIFO)
// or never end (/dev/zero), so the engine refuses each before it opens it.
std::string nonRegularFileKind(mode_t mode);

} // namespace engine
