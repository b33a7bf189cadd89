/* TCP and local-socket packet channel. */
#ifndef VERIDAZAV_NET_TCP_H
#define VERIDAZAV_NET_TCP_H

#include "common.h"

VY_EXTERN_C_BEGIN

VY_EXTERN_C_END

#endif /* VERIDAZAV_NET_TCP_H */
