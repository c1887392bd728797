/*
 * Maps the type bits of a stat mode to a phrase for messages; the permission bits play no part.
 */
#include "FileKind.h"

#include <sys/stat.h>

namespace engine {

std::string nonRegularFileKind(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    // A symbolic link's mode, as lstat reports it, ends here, so the result is still not empty.
    return "not a regular file";
}

} // namespace engine
