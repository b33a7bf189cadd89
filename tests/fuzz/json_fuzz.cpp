// SPDX-License-Identifier: MIT
// JSON loading and extraction. Checks: a marked buffer is restored in place once (its marker
// becomes the plain one) and parses again to the same tree; the bytes scrambled by the exact
// inverse of the first stored form come back as given; texts parse as json_tokener_parse parses
// them (the same texts fail, the others give the same trees); every extractor leaves a result
// that is either filled (count above 0, array present) or empty, and empty again after its free.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <bit>
#include <string>

#include <json-c/json_object.h>
#include <json-c/json_tokener.h>

#include "fuzz_input.hpp"

namespace
{

// A successful extractor filled the result; a failed one left it empty.
template <typename Mgr, typename Ptr> void checkFilled(int32_t res, const Mgr &st, Ptr p)
{
    if (res == 0)
        VY_FUZZ_CHECK(st.count > 0 && p != nullptr);
    else
        VY_FUZZ_CHECK(res == -1 && st.count == 0 && p == nullptr);
}

template <typename Mgr, typename Ptr> void checkFreed(const Mgr &st, Ptr p)
{
    VY_FUZZ_CHECK(st.count == 0 && p == nullptr);
}

int32_t extractAll(struct json_object *pstRoot, void *pArg)
{
    // The tree in json-c's plain form, for the second parse to compare.
    std::string &tree = *static_cast<std::string *>(pArg);
    tree = json_object_to_json_string_ext(pstRoot, JSON_C_TO_STRING_PLAIN);

    uint32_t aValue[64];
    for (auto fn :
         {VerIdAzav_JsonArray_getU32, VerIdAzav_JsonArray_getHex, VerIdAzav_JsonArray_getU32Mix}) {
        const int32_t res = fn(pstRoot, aValue, 64);
        VY_FUZZ_CHECK(res >= -1 && res <= 64);
    }

    ValU32Mgr stVal;
    for (auto fn : {VerIdAzav_JsonObj_getValuesU32, VerIdAzav_JsonObj_getValuesHex,
                    VerIdAzav_JsonObj_getValuesU32Mix}) {
        checkFilled(fn(pstRoot, &stVal), stVal, stVal.pValue);
        VerIdAzav_JsonObj_freeValueU32Mgr(&stVal);
        checkFreed(stVal, stVal.pValue);
    }

    ObjValU32Mgr stObjVal;
    for (auto fn : {VerIdAzav_JsonArray_getObjValuesU32, VerIdAzav_JsonArray_getObjValuesHex,
                    VerIdAzav_JsonArray_getObjValuesU32Mix}) {
        checkFilled(fn(pstRoot, &stObjVal), stObjVal, stObjVal.pstValueU32Mgr);
        VerIdAzav_JsonArray_freeObjValueU32Mgr(&stObjVal);
        checkFreed(stObjVal, stObjVal.pstValueU32Mgr);
    }

    ArrayMgr stArray;
    for (auto fn : {VerIdAzav_JsonArrayMgr_getU32, VerIdAzav_JsonArrayMgr_getHex,
                    VerIdAzav_JsonArrayMgr_getU32Mix}) {
        const int32_t res = fn(pstRoot, &stArray);
        checkFilled(res, stArray, stArray.pstArray);
        for (int32_t i = 0; res == 0 && i < stArray.count; ++i) {
            const ArrayU32 &st = stArray.pstArray[i];
            VY_FUZZ_CHECK(st.pKey != nullptr);
            VY_FUZZ_CHECK(st.count >= 0 && (st.count > 0) == (st.pValue != nullptr));
        }
        VerIdAzav_JsonArrayMgr_free(&stArray);
        checkFreed(stArray, stArray.pstArray);
    }

    KeyValueU32Mgr stKv;
    for (auto fn : {VerIdAzav_JsonObj_getKeyValuesU32, VerIdAzav_JsonObj_getKeyValuesHex,
                    VerIdAzav_JsonObj_getKeyValuesU32Mix}) {
        checkFilled(fn(pstRoot, &stKv), stKv, stKv.pstKeyVal);
        VerIdAzav_JsonObj_freeKeyValueU32Mgr(&stKv);
        checkFreed(stKv, stKv.pstKeyVal);
    }

    KeyU32ValueU32Mgr stKk;
    for (auto fn : {VerIdAzav_JsonObj_getKeyU32ValuesU32, VerIdAzav_JsonObj_getKeyU32ValuesHex,
                    VerIdAzav_JsonObj_getKeyU32ValuesU32Mix}) {
        checkFilled(fn(pstRoot, &stKk), stKk, stKk.pstKeyVal);
        VerIdAzav_JsonObj_freeKeyU32ValueU32Mgr(&stKk);
        checkFreed(stKk, stKk.pstKeyVal);
    }

    StringMgr stStr;
    for (auto fn : {VerIdAzav_JsonArray_getStrings, VerIdAzav_JsonObj_getStrings}) {
        const int32_t res = fn(pstRoot, &stStr);
        checkFilled(res, stStr, stStr.ppString);
        for (int32_t i = 0; res == 0 && i < stStr.count; ++i)
            VY_FUZZ_CHECK(stStr.ppString[i] != nullptr);
        VerIdAzav_String_destroyStringMgr(&stStr);
    }

    ObjStrMgr stObjStr;
    checkFilled(VerIdAzav_JsonArray_getObjStrings(pstRoot, &stObjStr), stObjStr,
                stObjStr.pObjStrMgr);
    VerIdAzav_JsonArray_freeObjStringMgr(&stObjStr);
    checkFreed(stObjStr, stObjStr.pObjStrMgr);

    KeyU32ValueStringMgr stKs;
    checkFilled(VerIdAzav_JsonObj_getKeyU32ValuesString(pstRoot, &stKs), stKs, stKs.pstKeyVal);
    VerIdAzav_JsonObj_freeKeyU32ValueStringMgr(&stKs);
    checkFreed(stKs, stKs.pstKeyVal);

    KeyValueStringMgr stKvs;
    checkFilled(VerIdAzav_JsonObj_getKeyValuesString(pstRoot, &stKvs), stKvs, stKvs.pstKeyVal);
    VerIdAzav_JsonObj_freeKeyValueStringMgr(&stKvs);
    checkFreed(stKvs, stKvs.pstKeyVal);
    return 0;
}

bool startsWith(const std::string &s, const char *pMarker)
{
    return s.compare(0, 8, pMarker) == 0;
}

// Parses buf (NUL-terminated after its bytes) and returns the tree, "" when it does not parse.
std::string parse(std::string &buf)
{
    std::string tree;
    VerIdAzav_Json_parseBuffer(buf.data(), static_cast<int32_t>(buf.size()), extractAll, &tree);
    return tree;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    vy::fuzz::quiet();
    const std::string input(reinterpret_cast<const char *>(data), size);

    std::string buf = input;
    const std::string tree = parse(buf);
    const bool marked =
        size >= 8 && (startsWith(input, "XXXXXXXX") || startsWith(input, "VYFV1001") ||
                      startsWith(input, "VYFV1002"));
    if (marked)
        VY_FUZZ_CHECK(startsWith(buf, "XXXXXXXX"));
    else
        VY_FUZZ_CHECK(buf == input);
    // The parse is json_tokener_parse's: the same texts parse, to the same trees.
    const char *pText = buf.c_str() + (marked ? 8 : 0);
    json_object *pstRef = json_tokener_parse(pText);
    VY_FUZZ_CHECK(tree == (pstRef ? json_object_to_json_string_ext(pstRef, JSON_C_TO_STRING_PLAIN)
                                  : std::string()));
    json_object_put(pstRef);
    // The marker was overwritten: a second parse reads the same bytes to the same tree.
    const std::string restored = buf;
    VY_FUZZ_CHECK(parse(buf) == tree);
    VY_FUZZ_CHECK(buf == restored);

    // The first stored form of the input comes back byte for byte.
    std::string scrambled = "VYFV1001" + input;
    for (size_t i = 0; i < size; ++i)
        scrambled[8 + i] = static_cast<char>(
            std::rotr(static_cast<uint8_t>(input[i]), static_cast<int>((i + 1) % 8)));
    parse(scrambled);
    VY_FUZZ_CHECK(scrambled == "XXXXXXXX" + input);
    return 0;
}
