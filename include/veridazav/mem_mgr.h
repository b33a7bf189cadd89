/* Memory pool manager. */
#ifndef VERIDAZAV_MEM_MGR_H
#define VERIDAZAV_MEM_MGR_H

#include "common.h"

VY_EXTERN_C_BEGIN

VY_EXTERN_C_END

#endif /* VERIDAZAV_MEM_MGR_H */
