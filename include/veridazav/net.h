/* Network configuration. */
#ifndef VERIDAZAV_NET_H
#define VERIDAZAV_NET_H

#include "common.h"

VY_EXTERN_C_BEGIN

VY_EXTERN_C_END

#endif /* VERIDAZAV_NET_H */
