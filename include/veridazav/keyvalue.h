/* SPDX-License-Identifier: MIT */
/**
 * @file keyvalue.h
 * @brief Key/value set: a growable array of key/value text pairs in insertion order.
 *
 * The caller zero-fills a KeyValueMgr before first use (there is no create) and releases it with
 * VerIdAzav_KeyValueMgr_free(). The set owns heap copies of every key and value. No lock: one
 * owner at a time. The key=value file family reads and writes these sets.
 */
#ifndef VERIDAZAV_KEYVALUE_H
#define VERIDAZAV_KEYVALUE_H

#include "common.h"
#include "packet.h"

VY_EXTERN_C_BEGIN

/**
 * A growable array of key/value text pairs in insertion order; zero-filled before first use.
 * Keys are heap copies (never null); a value is a heap copy or null for a pair without value.
 */
typedef struct KeyValueMgr {
    int32_t count;         /**< pairs in the array */
    KeyValue *pstKeyValue; /**< the pairs (heap array owned by the set), null when empty */
} KeyValueMgr;

/**
 * @brief Appends a pair: trims spaces around key and value in the caller's texts (in place), then
 * stores copies.
 * @param pstKeyValueMgr Set to append to.
 * @param pKey Key text, trimmed in place; a null or empty key is stored as "NULL".
 * @param pValue Value text, trimmed in place; may be null (a pair without value).
 * @return 0, or -1 when memory runs out (the set is unchanged).
 */
VY_API int32_t VerIdAzav_KeyValueMgr_add(KeyValueMgr *pstKeyValueMgr, char *pKey, char *pValue);
/**
 * @brief Looks up the value of the first pair whose key equals pKey exactly.
 * @return The value, owned by the set (valid until the set changes), or null when there is no such
 *         pair or it has no value.
 */
VY_API char *VerIdAzav_KeyValueMgr_getValue(const KeyValueMgr *pstKeyValueMgr, const char *pKey);
/**
 * @brief Replaces the value of the first pair with the key, or adds the pair when there is none.
 * @param pValue New value; null changes nothing.
 * @return 0; -1 when the new copy cannot be made (the old value is kept).
 */
VY_API int32_t VerIdAzav_KeyValueMgr_modifyValue(KeyValueMgr *pstKeyValueMgr, char *pKey,
                                                 char *pValue);
/**
 * @brief Frees every copy and the array and leaves the set empty (reusable).
 * @return Always 0.
 */
VY_API int32_t VerIdAzav_KeyValueMgr_free(KeyValueMgr *pstKeyValueMgr);

VY_EXTERN_C_END

#endif /* VERIDAZAV_KEYVALUE_H */
