// Descriptor mode switches of the file family. No state. File_setNonBlock is printed by its log
// lines: its name is fixed.
#include <errno.h>
#include <fcntl.h>

#include "internal/log.hpp"
#include "veridazav/file.h"

namespace
{

int32_t File_setNonBlock(int32_t fd, bool bNonBlock)
{
    int fileFlags = fcntl(fd, F_GETFL, 0);
    if (fileFlags < 0) {
        VY_LOG_ERR("fcntl<F_GETFL> Failed, fileFlags:0x%x, fd:%d, Err:%s.\n", fileFlags, fd,
                   vy::errText(errno));
        return -1;
    }
    int newFlags = bNonBlock ? (fileFlags | O_NONBLOCK) : (fileFlags & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, newFlags) < 0) {
        VY_LOG_ERR("Set Socket Non-Blocking Failed:%s\n", vy::errText(errno));
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

VY_API int32_t VerIdAzav_File_setNonBlock(int32_t fd)
{
    return File_setNonBlock(fd, true);
}

VY_API int32_t VerIdAzav_File_setBlock(int32_t fd)
{
    return File_setNonBlock(fd, false);
}

} // extern "C"
