/* Key/value set. */
#ifndef VERIDAZAV_KEYVALUE_H
#define VERIDAZAV_KEYVALUE_H

#include "common.h"
#include "packet.h"

VY_EXTERN_C_BEGIN

/* A growable array of key/value text pairs in insertion order; zero-filled before first use.
 * Keys are heap copies (never null); a value is a heap copy or null for a pair without value. */
typedef struct KeyValueMgr {
    int32_t count;
    KeyValue *pstKeyValue;
} KeyValueMgr;

/* Trims key and value in the caller's texts, then stores copies (a null or empty key as "NULL");
 * 0, or -1 when memory runs out. */
VY_API int32_t VerIdAzav_KeyValueMgr_add(KeyValueMgr *pstKeyValueMgr, char *pKey, char *pValue);
/* The value of the first pair whose key equals pKey exactly, or null. Owned by the set. */
VY_API char *VerIdAzav_KeyValueMgr_getValue(const KeyValueMgr *pstKeyValueMgr, const char *pKey);
/* Replaces the value of the first pair with the key (adds the pair when there is none). A null
 * pValue changes nothing; when the new copy cannot be made the old value is kept and -1 returned.
 */
VY_API int32_t VerIdAzav_KeyValueMgr_modifyValue(KeyValueMgr *pstKeyValueMgr, char *pKey,
                                                 char *pValue);
/* Always 0; frees every copy and the array and leaves the set empty. */
VY_API int32_t VerIdAzav_KeyValueMgr_free(KeyValueMgr *pstKeyValueMgr);

VY_EXTERN_C_END

#endif /* VERIDAZAV_KEYVALUE_H */
