// SPDX-License-Identifier: MIT
// A caller-owned array of key/value text pairs, grown one element at a time. Every stored text
// fits the record's 16-bit length fields. No lock. KeyValueMgr_copyText is printed by its log line.
#include <stdlib.h>
#include <string.h>

#include "internal/log.hpp"
#include "veridazav/keyvalue.h"
#include "veridazav/string_util.h"

namespace
{

constexpr size_t kMaxTextLen = 0xFFFFu; // the record's 16-bit length fields

inline const char *textOrNull(const char *p)
{
    return p ? p : "(null)";
}

// A heap copy of pText (pDefault when it is null or empty) whose length fits the record, or null.
char *KeyValueMgr_copyText(const char *pText, const char *pDefault)
{
    const char *pFrom = (pText && *pText) ? pText : pDefault;
    if (pFrom && strlen(pFrom) > kMaxTextLen) {
        VY_LOG_ERR("Too long text: %d > %d.\r\n", static_cast<int>(strlen(pFrom)),
                   static_cast<int>(kMaxTextLen));
        return nullptr;
    }
    char *pCopy = nullptr;
    if (VerIdAzav_String_copy(&pCopy, pText, pDefault) != 0)
        return nullptr;
    return pCopy;
}

KeyValue *KeyValueMgr_find(const KeyValueMgr *pstKeyValueMgr, const char *pKey)
{
    if (!pstKeyValueMgr || !pKey || !pstKeyValueMgr->pstKeyValue)
        return nullptr;
    for (int32_t i = 0; i < pstKeyValueMgr->count; ++i) {
        KeyValue *pst = &pstKeyValueMgr->pstKeyValue[i];
        if (pst->pKey && strcmp(pst->pKey, pKey) == 0)
            return pst;
    }
    return nullptr;
}

} // namespace

extern "C" {

// Trims pKey and pValue in place before copying; a missing key is stored as "NULL".
VY_API int32_t VerIdAzav_KeyValueMgr_add(KeyValueMgr *pstKeyValueMgr, char *pKey, char *pValue)
{
    VY_GUARD(!pstKeyValueMgr || pstKeyValueMgr->count < 0, "if (!pstKeyValueMgr)\r\n", -1);
    const int32_t count = pstKeyValueMgr->count;
    if (count == INT32_MAX) {
        VY_LOG_ERR("relloc() pstKeyValue Failed: %d.\r\n", count);
        return -1;
    }
    KeyValue *pNew = static_cast<KeyValue *>(
        realloc(pstKeyValueMgr->pstKeyValue, (static_cast<size_t>(count) + 1) * sizeof(KeyValue)));
    if (!pNew) {
        VY_LOG_ERR("relloc() pstKeyValue Failed: %d.\r\n", count + 1);
        return -1;
    }
    pstKeyValueMgr->pstKeyValue = pNew;
    KeyValue *pst = &pNew[count];
    memset(pst, 0, sizeof(*pst));

    pst->pKey = KeyValueMgr_copyText(VerIdAzav_String_trimLeftRightSpace(pKey), "NULL");
    const char *pVal = VerIdAzav_String_trimLeftRightSpace(pValue);
    if (pst->pKey && pVal && *pVal)
        pst->pValue = KeyValueMgr_copyText(pVal, nullptr);
    if (!pst->pKey || (pVal && *pVal && !pst->pValue)) {
        // The new element is dropped; an array that holds nothing is not kept either.
        free(pst->pKey);
        memset(pst, 0, sizeof(*pst));
        if (count == 0) {
            free(pNew);
            pstKeyValueMgr->pstKeyValue = nullptr;
        }
        return -1;
    }
    pst->keyLen = static_cast<uint16_t>(strlen(pst->pKey));
    if (pst->pValue)
        pst->valueLen = static_cast<uint16_t>(strlen(pst->pValue));
    pstKeyValueMgr->count = count + 1;
    return 0;
}

// The stored text, owned by the set.
VY_API char *VerIdAzav_KeyValueMgr_getValue(const KeyValueMgr *pstKeyValueMgr, const char *pKey)
{
    const KeyValue *pst = KeyValueMgr_find(pstKeyValueMgr, pKey);
    return pst ? pst->pValue : nullptr;
}

// Adds the pair when the key is new; a null value keeps the old one.
VY_API int32_t VerIdAzav_KeyValueMgr_modifyValue(KeyValueMgr *pstKeyValueMgr, char *pKey,
                                                 char *pValue)
{
    KeyValue *pst = KeyValueMgr_find(pstKeyValueMgr, pKey);
    if (!pst) {
        if (VerIdAzav_KeyValueMgr_add(pstKeyValueMgr, pKey, pValue) != 0) {
            VY_LOG_ERR("VerIdAzav_KeyValueMgr_add Failed pKey: %s, pVal: %s.\r\n", textOrNull(pKey),
                       textOrNull(pValue));
            return -1;
        }
        return 0;
    }
    // No new text: nothing to store, the pair keeps what it has.
    if (!pValue)
        return 0;
    if (pst->pValue && strcmp(pst->pValue, pValue) == 0)
        return 0;
    // The old value is released only once its replacement exists.
    char *pCopy = KeyValueMgr_copyText(pValue, "NULL");
    if (!pCopy) {
        VY_LOG_ERR("VerIdAzav_String_copy Failed pKey: %s, pVal: %s.\r\n", pst->pKey, pValue);
        return -1;
    }
    free(pst->pValue);
    pst->pValue = pCopy;
    pst->valueLen = static_cast<uint16_t>(strlen(pCopy));
    return 0;
}

VY_API int32_t VerIdAzav_KeyValueMgr_free(KeyValueMgr *pstKeyValueMgr)
{
    if (!pstKeyValueMgr || pstKeyValueMgr->count < 1 || !pstKeyValueMgr->pstKeyValue)
        return 0;
    for (int32_t i = 0; i < pstKeyValueMgr->count; ++i) {
        free(pstKeyValueMgr->pstKeyValue[i].pKey);
        free(pstKeyValueMgr->pstKeyValue[i].pValue);
    }
    free(pstKeyValueMgr->pstKeyValue);
    pstKeyValueMgr->pstKeyValue = nullptr;
    pstKeyValueMgr->count = 0;
    return 0;
}

} // extern "C"
