/* Process services: scan, signal, run. */
#ifndef VERIDAZAV_SYSTEM_H
#define VERIDAZAV_SYSTEM_H

#include "common.h"

VY_EXTERN_C_BEGIN

VY_API int32_t VerIdAzav_System_isDigitalName(const char *pName);
/* The scan acts on the first process of the name, machine-wide; "sh" is always refused. */
VY_API int32_t VerIdAzav_System_isProcessExist(const char *pProcName);
VY_API int32_t VerIdAzav_System_killProcess(const char *pProcName);
VY_API int32_t VerIdAzav_System_killProcessUseSignal(const char *pProcName, int32_t signalNum);
VY_API int32_t VerIdAzav_System_getCurrentProcessName(char *pProcName, uint32_t size);
/* Runs a shell command and waits for it: 0 when it exited with status 0, else -1. */
VY_API int32_t VerIdAzav_System_runScript(const char *pScript);

VY_EXTERN_C_END

#endif /* VERIDAZAV_SYSTEM_H */
