// JSON loading (markers, both stored forms restored in place) and every extractor on the root.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <veridazav.h>

namespace
{

int32_t extractAll(struct json_object *pstRoot, void *)
{
    uint32_t aValue[64];
    VerIdAzav_JsonArray_getU32(pstRoot, aValue, 64);
    VerIdAzav_JsonArray_getHex(pstRoot, aValue, 64);
    VerIdAzav_JsonArray_getU32Mix(pstRoot, aValue, 64);

    ValU32Mgr stVal;
    VerIdAzav_JsonObj_getValuesU32(pstRoot, &stVal);
    VerIdAzav_JsonObj_freeValueU32Mgr(&stVal);
    VerIdAzav_JsonObj_getValuesHex(pstRoot, &stVal);
    VerIdAzav_JsonObj_freeValueU32Mgr(&stVal);
    VerIdAzav_JsonObj_getValuesU32Mix(pstRoot, &stVal);
    VerIdAzav_JsonObj_freeValueU32Mgr(&stVal);

    ObjValU32Mgr stObjVal;
    VerIdAzav_JsonArray_getObjValuesU32(pstRoot, &stObjVal);
    VerIdAzav_JsonArray_freeObjValueU32Mgr(&stObjVal);
    VerIdAzav_JsonArray_getObjValuesHex(pstRoot, &stObjVal);
    VerIdAzav_JsonArray_freeObjValueU32Mgr(&stObjVal);
    VerIdAzav_JsonArray_getObjValuesU32Mix(pstRoot, &stObjVal);
    VerIdAzav_JsonArray_freeObjValueU32Mgr(&stObjVal);

    ArrayMgr stArray;
    VerIdAzav_JsonArrayMgr_getU32(pstRoot, &stArray);
    VerIdAzav_JsonArrayMgr_free(&stArray);
    VerIdAzav_JsonArrayMgr_getHex(pstRoot, &stArray);
    VerIdAzav_JsonArrayMgr_free(&stArray);
    VerIdAzav_JsonArrayMgr_getU32Mix(pstRoot, &stArray);
    VerIdAzav_JsonArrayMgr_free(&stArray);

    KeyValueU32Mgr stKv;
    VerIdAzav_JsonObj_getKeyValuesU32(pstRoot, &stKv);
    VerIdAzav_JsonObj_freeKeyValueU32Mgr(&stKv);
    VerIdAzav_JsonObj_getKeyValuesHex(pstRoot, &stKv);
    VerIdAzav_JsonObj_freeKeyValueU32Mgr(&stKv);
    VerIdAzav_JsonObj_getKeyValuesU32Mix(pstRoot, &stKv);
    VerIdAzav_JsonObj_freeKeyValueU32Mgr(&stKv);

    KeyU32ValueU32Mgr stKk;
    VerIdAzav_JsonObj_getKeyU32ValuesU32(pstRoot, &stKk);
    VerIdAzav_JsonObj_freeKeyU32ValueU32Mgr(&stKk);
    VerIdAzav_JsonObj_getKeyU32ValuesHex(pstRoot, &stKk);
    VerIdAzav_JsonObj_freeKeyU32ValueU32Mgr(&stKk);
    VerIdAzav_JsonObj_getKeyU32ValuesU32Mix(pstRoot, &stKk);
    VerIdAzav_JsonObj_freeKeyU32ValueU32Mgr(&stKk);

    StringMgr stStr;
    VerIdAzav_JsonArray_getStrings(pstRoot, &stStr);
    VerIdAzav_String_destroyStringMgr(&stStr);
    VerIdAzav_JsonObj_getStrings(pstRoot, &stStr);
    VerIdAzav_String_destroyStringMgr(&stStr);

    ObjStrMgr stObjStr;
    VerIdAzav_JsonArray_getObjStrings(pstRoot, &stObjStr);
    VerIdAzav_JsonArray_freeObjStringMgr(&stObjStr);

    KeyU32ValueStringMgr stKs;
    VerIdAzav_JsonObj_getKeyU32ValuesString(pstRoot, &stKs);
    VerIdAzav_JsonObj_freeKeyU32ValueStringMgr(&stKs);

    KeyValueStringMgr stKvs;
    VerIdAzav_JsonObj_getKeyValuesString(pstRoot, &stKvs);
    VerIdAzav_JsonObj_freeKeyValueStringMgr(&stKvs);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    VerIdAzav_Debug_setLevel(0); // log lines are covered by the unit tests
    char *pBuf = (char *)malloc(size + 1);
    if (!pBuf)
        return 0;
    memcpy(pBuf, data, size);
    pBuf[size] = '\0';
    VerIdAzav_Json_parseBuffer(pBuf, (int32_t)size, extractAll, nullptr);
    // A restored buffer parses again as plain text.
    VerIdAzav_Json_parseBuffer(pBuf, (int32_t)size, extractAll, nullptr);
    free(pBuf);
    return 0;
}
