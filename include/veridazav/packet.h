/* Packet wire format and codec. */
#ifndef VERIDAZAV_PACKET_H
#define VERIDAZAV_PACKET_H

#include "common.h"

VY_EXTERN_C_BEGIN

VY_EXTERN_C_END

#endif /* VERIDAZAV_PACKET_H */
