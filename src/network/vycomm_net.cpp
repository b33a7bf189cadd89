// Network helpers that are descriptor operations of other families: the socket mode switches are
// the file family's, messages included. No state.
#include "veridazav/file.h"
#include "veridazav/net.h"

extern "C" {

// Socket mode switches: the descriptor operations of the file family, messages included.
VY_API int32_t VerIdAzav_Net_setNonBlock(int32_t fd)
{
    return VerIdAzav_File_setNonBlock(fd);
}

VY_API int32_t VerIdAzav_Net_setBlock(int32_t fd)
{
    return VerIdAzav_File_setBlock(fd);
}

} // extern "C"
