/* SPDX-License-Identifier: MIT */
/**
 * @file clock.h
 * @brief Clocks, date texts and date conversions.
 *
 * Stateless and reentrant. Wall-clock readings count from the Unix epoch; "since boot" readings
 * come from the monotonic clock, except VerIdAzav_Time_getSecondsSinceBoot(), which reads the
 * system's uptime. Calendar conversions use local time.
 */
#ifndef VERIDAZAV_CLOCK_H
#define VERIDAZAV_CLOCK_H

#include "common.h"

VY_EXTERN_C_BEGIN

/** Broken-down local date and time. */
typedef struct VySystemTime {
    int32_t year;      /**< years since 2000 */
    int32_t month;     /**< 1..12 */
    int32_t day;       /**< 1..31 */
    int32_t reserved1; /**< not read; cleared when the record is filled */
    int32_t hour;      /**< 0..23 */
    int32_t minute;    /**< 0..59 */
    int32_t second;    /**< 0..60 */
    int32_t reserved2; /**< not read; cleared when the record is filled */
} VySystemTime;

/**
 * Packed date and time, least significant bit first: second (6 bits), minute (6), hour (5),
 * day (5), month (4), year since 2000 (6).
 */
typedef uint32_t VyHeadDateTime;

/** @brief Wall clock in microseconds since the epoch. */
VY_API uint64_t VerIdAzav_Time_getNowUs(void);
/** @brief Wall clock in milliseconds since the epoch (microseconds truncated). */
VY_API uint64_t VerIdAzav_Time_getNowMs(void);
/** @brief Monotonic clock in microseconds (0 if the clock cannot be read). */
VY_API uint64_t VerIdAzav_Time_getUsSinceBoot(void);
/** @brief Monotonic clock in milliseconds (0 if the clock cannot be read). */
VY_API uint64_t VerIdAzav_Time_getMsSinceBoot(void);
/** @brief System uptime in whole seconds, or -1 (error line) when it cannot be read. */
VY_API int64_t VerIdAzav_Time_getSecondsSinceBoot(void);

/**
 * @brief Prints the local date and time as two content lines (level bit 0x20000).
 * @return Always 0.
 */
VY_API int32_t VerIdAzav_Time_printDate(void);
/**
 * @brief Formats the local time as "YYYY/MM/DD Www hh:mm:ss".
 * @param pBuf Destination; receives at most size - 1 characters and a terminator.
 * @param size Size of the destination; 0 writes nothing.
 * @return pBuf.
 */
VY_API char *VerIdAzav_Time_getDateString(char *pBuf, uint32_t size);
/** @brief Formats the local time as "YYYY_MM_DD-hh_mm_ss"; as VerIdAzav_Time_getDateString(). */
VY_API char *VerIdAzav_Time_getYMDHMSString(char *pBuf, uint32_t size);
/** @brief Formats the local date as "YYYY_MM_DD"; as VerIdAzav_Time_getDateString(). */
VY_API char *VerIdAzav_Time_getYMDString(char *pBuf, uint32_t size);
/** @brief Formats the local time of day as "hh_mm_ss"; as VerIdAzav_Time_getDateString(). */
VY_API char *VerIdAzav_Time_getHMSString(char *pBuf, uint32_t size);

/**
 * @brief Converts a local date and time to seconds since the epoch.
 *
 * Out-of-range fields are normalised (day 32 is the first of the next month); month 0 counts
 * as January; standard time is assumed.
 * @param pstSystemTime Date and time to convert.
 * @return Seconds since the epoch, or -1 when the date cannot be represented.
 */
VY_API int64_t VerIdAzav_Time_VySystemTime2Sec(const VySystemTime *pstSystemTime);
/**
 * @brief Converts seconds since the epoch to a local date and time.
 * @param pstSystemTime Record to fill; all eight fields are cleared first. Years before 2000
 *        are stored as 0.
 * @param sec Seconds since the epoch.
 * @return 0, or -1 for a null record.
 */
VY_API int32_t VerIdAzav_Time_sec2VySystemTime(VySystemTime *pstSystemTime, int64_t sec);
/**
 * @brief Converts a packed date and time to seconds since the epoch.
 * @param headDateTime Packed word (see VyHeadDateTime); a month field of 0 counts as January.
 * @return Seconds since the epoch, or -1.
 */
VY_API int64_t VerIdAzav_Time_VyHeadDateTime2Sec(VyHeadDateTime headDateTime);
/** @brief Offset of local time from UTC in minutes, positive east of Greenwich. */
VY_API int32_t VerIdAzav_Time_getZoneMinutes(void);

VY_EXTERN_C_END

#endif /* VERIDAZAV_CLOCK_H */
