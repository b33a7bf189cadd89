/* Clocks and dates. */
#ifndef VERIDAZAV_CLOCK_H
#define VERIDAZAV_CLOCK_H

#include "common.h"

VY_EXTERN_C_BEGIN

/* Broken-down local date and time. */
typedef struct VySystemTime {
    int32_t year;      /* years since 2000 */
    int32_t month;     /* 1..12 */
    int32_t day;       /* 1..31 */
    int32_t reserved1; /* not read; cleared when the record is filled */
    int32_t hour;      /* 0..23 */
    int32_t minute;    /* 0..59 */
    int32_t second;    /* 0..60 */
    int32_t reserved2; /* not read; cleared when the record is filled */
} VySystemTime;

/* Packed date and time, least significant bit first: second (6 bits), minute (6), hour (5),
   day (5), month (4), year since 2000 (6). */
typedef uint32_t VyHeadDateTime;

VY_API uint64_t VerIdAzav_Time_getNowUs(void);
VY_API uint64_t VerIdAzav_Time_getNowMs(void);
VY_API uint64_t VerIdAzav_Time_getUsSinceBoot(void);
VY_API uint64_t VerIdAzav_Time_getMsSinceBoot(void);
VY_API int64_t VerIdAzav_Time_getSecondsSinceBoot(void);

VY_API int32_t VerIdAzav_Time_printDate(void);
VY_API char *VerIdAzav_Time_getDateString(char *pBuf, uint32_t size);
VY_API char *VerIdAzav_Time_getYMDHMSString(char *pBuf, uint32_t size);
VY_API char *VerIdAzav_Time_getYMDString(char *pBuf, uint32_t size);
VY_API char *VerIdAzav_Time_getHMSString(char *pBuf, uint32_t size);

VY_API int64_t VerIdAzav_Time_VySystemTime2Sec(const VySystemTime *pstSystemTime);
VY_API int32_t VerIdAzav_Time_sec2VySystemTime(VySystemTime *pstSystemTime, int64_t sec);
VY_API int64_t VerIdAzav_Time_VyHeadDateTime2Sec(VyHeadDateTime headDateTime);
VY_API int32_t VerIdAzav_Time_getZoneMinutes(void);

VY_EXTERN_C_END

#endif /* VERIDAZAV_CLOCK_H */
