/* SPDX-License-Identifier: MIT */
/**
 * @file mmap.h
 * Physical memory and register access through /dev/mem.
 *
 * A physical address is split into its 4096-byte page (address AND NOT 0xFFF) and the offset in
 * that page (address AND 0xFFF). The mapping operations map from the start of the page and return
 * the page's address: the caller adds the page offset to reach the byte at the physical address
 * and passes a size that covers that offset plus the bytes it needs. The register operations map
 * one page, make a single 32-bit access and unmap it again. No state and no descriptor is kept
 * between calls; every call runs on the caller's thread and may run in any threads at once. The
 * caller needs the privileges that /dev/mem requires.
 */
#ifndef VERIDAZAV_MMAP_H
#define VERIDAZAV_MMAP_H

#include "common.h"

VY_EXTERN_C_BEGIN

/** Failure value of the mapping operations: the all-ones pointer (MAP_FAILED), not null. */
#define VY_MMAP_FAILED ((void *)-1)

/**
 * Maps physical memory uncached (/dev/mem opened with O_SYNC), readable and writable, shared.
 *
 * @param phyAddr physical address; the mapping starts at its page (phyAddr AND NOT 0xFFF).
 * @param size    number of bytes mapped from the page start (include the page offset).
 * @return the address of the page start in this process, or VY_MMAP_FAILED. On failure it logs
 *         "mem dev Open Failed" when /dev/mem cannot be opened, or the mmap failure with the
 *         address, the size and the errno text. Release with VerIdAzav_Mmap_unmap().
 */
VY_API void *VerIdAzav_Mmap_map(uint64_t phyAddr, uint64_t size);

/**
 * Maps physical memory cached (/dev/mem opened without O_SYNC); otherwise as VerIdAzav_Mmap_map().
 *
 * @param phyAddr physical address; the mapping starts at its page.
 * @param size    number of bytes mapped from the page start.
 * @return the address of the page start, or VY_MMAP_FAILED (with the same error lines).
 */
VY_API void *VerIdAzav_Mmap_mapCached(uint64_t phyAddr, uint64_t size);

/**
 * Unmaps what VerIdAzav_Mmap_map() or VerIdAzav_Mmap_mapCached() returned.
 *
 * @param virtAddr the page address that the mapping operation returned.
 * @param size     the size that was mapped; 0 fails without a message.
 * @return 0, or -1; a failed munmap logs the address, the size and the errno text.
 */
VY_API int32_t VerIdAzav_Mmap_unmap(void *virtAddr, uint64_t size);

/**
 * Writes one 32-bit register: maps its page uncached, makes one 32-bit store, unmaps the page.
 *
 * @param phyAddr physical address of the register; must be 4-byte aligned (an unaligned address
 *                is refused with an error line and nothing is written).
 * @param regVal  the value stored.
 * @return 0, or -1 when the address is unaligned or the page could not be mapped (the mapping's
 *         error line, then "VerIdAzav_Mmap_map() Failed."); the register is then untouched.
 */
VY_API int32_t VerIdAzav_Mmap_writeReg(uint64_t phyAddr, uint32_t regVal);

/**
 * Reads one 32-bit register: maps its page uncached, makes one 32-bit load, unmaps the page.
 *
 * @param phyAddr physical address of the register; must be 4-byte aligned (refused otherwise).
 * @param pRegVal receives the value; must not be null (refused with an error line). Written only
 *                on success.
 * @return 0, or -1 with an error line as for VerIdAzav_Mmap_writeReg().
 */
VY_API int32_t VerIdAzav_Mmap_readReg(uint64_t phyAddr, uint32_t *pRegVal);

VY_EXTERN_C_END

#endif /* VERIDAZAV_MMAP_H */
