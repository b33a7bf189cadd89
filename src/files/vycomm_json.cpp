// SPDX-License-Identifier: MIT
// JSON files: loading behind the 8-byte markers (both stored forms restored in place) and
// extraction of json-c values into flat results that own their memory; each number family is one
// template over the kind. Printed file-local names: ObjToU32, ArrayToU32,
// JsonArray_toHexOrU32, JsonObj_getValuesU32OrHex, JsonArray_getObjValuesU32OrHex,
// JsonArrayMgr_getU32OrHex, UxArray_parse, JsonObj_getKeyValuesU32OrHex,
// JsonObj_getKeyU32ValuesU32OrHex.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>

#include <json-c/json_object.h>
#include <json-c/json_object_iterator.h>
#include <json-c/json_tokener.h>

#include "internal/log.hpp"
#include "internal/raii.hpp"
#include "internal/text.hpp"
#include "veridazav/file.h"
#include "veridazav/json_extract.h"
#include "veridazav/print_buffer.h"
#include "veridazav/string_util.h"

namespace
{

// The name json-c gives a type in the type error lines.
const char *typeName(json_type eType)
{
    switch (eType) {
    case json_type_array:
        return "array";
    case json_type_object:
        return "object";
    default:
        return "string";
    }
}

// Logs, as pFunc's error line, that pObj is not of the type eWant.
void logTypeError(const char *pFunc, json_object *pObj, json_type eWant)
{
    VY_LOG_ERR_AT(pFunc, "if (pstJsonObj->o_type:%d != json_type_%s) <Error>!\n",
                  static_cast<int>(json_object_get_type(pObj)), typeName(eWant));
}

// Whether pObj has the type eWant; otherwise its type error is logged as pFunc's.
bool hasType(const char *pFunc, json_object *pObj, json_type eWant)
{
    if (json_object_get_type(pObj) == eWant)
        return true;
    logTypeError(pFunc, pObj, eWant);
    return false;
}

// The string text of a member or element for the string extractors: a value that is not a
// string is logged with its type (as pFunc's) and read as the empty string.
void stringOf(const char *pFunc, json_object *pstValue, const char **ppText, int32_t *pTextLen)
{
    if (json_object_get_type(pstValue) == json_type_string) {
        *ppText = json_object_get_string(pstValue);
        *pTextLen = json_object_get_string_len(pstValue);
        return;
    }
    logTypeError(pFunc, pstValue, json_type_string);
    *ppText = "";
    *pTextLen = 0;
}

// The three markers are bare 8-character arrays with no terminating NUL, so they may only be
// compared and copied with an explicit length, never with strcmp or strlen.
constexpr char kPlainMarker[8] = {'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'};
constexpr char kScrambled1Marker[8] = {'V', 'Y', 'F', 'V', '1', '0', '0', '1'};
constexpr char kScrambled2Marker[8] = {'V', 'Y', 'F', 'V', '1', '0', '0', '2'};
// Must stay equal to the size of the marker arrays, since memcmp and memcpy read that many bytes
// from them.
constexpr int32_t kMarkerLen = 8;

// Keeps a null pointer away from %s, strlen and atoi, where it would be undefined. The result is
// borrowed and may be a literal, so it must not be freed; atoi reads the substitute as 0.
const char *nameOrNull(const char *p)
{
    return p ? p : "NULL";
}

// Walks the members of an object in insertion order.
class MemberIter
{
  public:
    // pstObj must really be a JSON object, because json-c reads its member table here without a
    // usable fallback for other types. The extractors run JSON_GUARD_TYPE first. The object must
    // not gain or lose members while the walk is running.
    explicit MemberIter(json_object *pstObj)
        : it_(json_object_iter_begin(pstObj)), end_(json_object_iter_end(pstObj))
    {
    }
    bool done() const { return json_object_iter_equal(&it_, &end_); }
    void next() { json_object_iter_next(&it_); }
    // Borrowed from the object: the name is valid only as long as the member exists, which is why
    // results that outlive the parse take copies.
    const char *name() const { return json_object_iter_peek_name(&it_); }
    // A JSON null member comes back as a null pointer. json_object_get_type accepts that and
    // reports json_type_null, so such a value takes the refused path and needs no check of its
    // own.
    json_object *value() const { return json_object_iter_peek_value(&it_); }

  private:
    json_object_iterator it_;
    json_object_iterator end_;
};

// A key that appears twice in the parsed text counts once, because json-c replaces the value of an
// existing key. {"a":1,"a":2} therefore gives 1 member with the value 2.
int32_t memberCount(json_object *pstObj)
{
    return json_object_object_length(pstObj);
}

int32_t elementCount(json_object *pstArray)
{
    // json-c reports the length as size_t while the result structures count in int32_t. Clamping
    // before the cast keeps a huge length from turning negative and being mistaken for an empty
    // array.
    return static_cast<int32_t>(std::min<size_t>(json_object_array_length(pstArray), INT32_MAX));
}

// A zero-filled heap array of n elements, or null.
template <typename T> T *callocArray(int32_t n)
{
    // n must be positive, and the callers check that first; a negative n would become an enormous
    // size_t. calloc itself refuses a product that overflows. The zero fill matters beyond
    // tidiness: cleanup after a partial fill relies on unfilled entries having null pointers and
    // zero counts.
    return static_cast<T *>(calloc(static_cast<size_t>(n), sizeof(T)));
}

// Heap copy of len bytes of pText plus a NUL, or null.
char *copyText(const char *pText, size_t len)
{
    // The extra byte holds the NUL, already zero from calloc. It also makes a zero-length copy a
    // real one-byte block, so null means out of memory and never an empty text. The caller frees
    // the copy.
    char *pCopy = static_cast<char *>(calloc(1, len + 1));
    if (pCopy && len)
        memcpy(pCopy, pText, len);
    return pCopy;
}

// First method: byte i after the marker was rotated right by (i + 1) mod 8; rotate it back.
void descrambleRotate(uint8_t *p, int32_t n)
{
    // The amount runs 1, 2, ... 7, 0 and then repeats, so the byte at index 7 is left as it is.
    // For example, 0x81 at index 0 is rotated left by 1 and becomes 0x03. The index counts from
    // the first byte after the marker, so p must point there.
    for (int32_t i = 0; i < n; ++i)
        p[i] = std::rotl(p[i], (i + 1) % 8);
}

// Second method: every byte other than space and controls, '"' and '\' was shifted by the
// running count of such bytes mod 4, away from '\'; shift it back.
void descrambleShift(uint8_t *p, int32_t n)
{
    // Counts only the bytes that were shifted. A skipped byte does not advance it, so inserting or
    // dropping a space leaves the decoding of what follows unchanged.
    uint32_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t b = p[i];
        // These bytes are stored unshifted and are passed over before the counter moves. Testing
        // them after the increment would put every following byte out of step.
        if (b <= 0x20 || b == 0x22 || b == 0x5C)
            continue;
        // The pre-increment gives the first counted byte a shift of 1, then 2, 3, 0 and again 1.
        // The fourth counted byte is thus unchanged.
        const uint8_t d = static_cast<uint8_t>(++k % 4);
        // Bytes above 0x5C were moved up and come down; those below were moved down and go up. The
        // stored text bd becomes ab: 0x62 - 1 = 0x61 and 0x64 - 2 = 0x62. A stored 0 as first
        // counted byte becomes 1, since 0x30 + 1 = 0x31.
        p[i] = static_cast<uint8_t>(b > 0x5C ? b - d : b + d);
    }
}

// Integer or boolean value cut to 32 bits.
uint32_t intToU32(json_object *pstValue)
{
    if (json_object_get_type(pstValue) == json_type_boolean)
        return json_object_get_boolean(pstValue) ? 1u : 0u;
    const int64_t v = json_object_get_int64(pstValue);
    // json_object_get_int64 saturates here, so the low bits of a larger value would be lost.
    // Reading it again as unsigned keeps them: 18446744073709551614 gives 0xFFFFFFFE instead of
    // 0xFFFFFFFF. A value of exactly INT64_MAX gives the same result either way.
    if (v == INT64_MAX) // json-c keeps values above INT64_MAX as unsigned
        return static_cast<uint32_t>(json_object_get_uint64(pstValue));
    // Keeps the low 32 bits without a range error: -1 becomes 0xFFFFFFFF and 4294967297 becomes 1.
    return static_cast<uint32_t>(static_cast<uint64_t>(v));
}

// A string by the kind; read with 64 bits and cut to the low 32, the same on every target.
template <eStringType K> uint32_t stringToU32(const char *pStr)
{
    // strtoull stops at the first character that does not fit the base and reports nothing here,
    // so text without a leading number gives 0. With base 10, "12ab" gives 12 and "0x1F" gives 0;
    // with base 16, "0x1F" and "1F" both give 31. A value too large for 64 bits saturates and is
    // cut to 0xFFFFFFFF.
    if constexpr (K == STRING_TYPE_DEC)
        return static_cast<uint32_t>(strtoull(pStr, nullptr, 10));
    else if constexpr (K == STRING_TYPE_HEX)
        return static_cast<uint32_t>(strtoull(pStr, nullptr, 16));
    else
        return VerIdAzav_String_toU32(pStr, STRING_TYPE_MIX);
}

// Converts one value by the kind; false (nothing written) for a type the kind refuses: Hex takes
// strings only, the others strings, integers and booleans.
template <eStringType K> bool valueToU32(json_object *pstValue, uint32_t *pOut)
{
    // A null pstValue is allowed and lands in the default branch, together with doubles, arrays
    // and objects. Callers depend on the output staying untouched in that case.
    switch (json_object_get_type(pstValue)) {
    case json_type_string:
        *pOut = stringToU32<K>(json_object_get_string(pstValue));
        return true;
    case json_type_int:
    case json_type_boolean:
        // A bare JSON number was already read as decimal by the parser, so for Hex the value 10 is
        // refused while "10" gives 16. The test is made at compile time, once per kind.
        if constexpr (K == STRING_TYPE_HEX)
            return false;
        *pOut = intToU32(pstValue);
        return true;
    default:
        return false;
    }
}

// One member value; a refused one is logged with its type and gives 0xFFFFFFFF.
template <eStringType K> uint32_t ObjToU32(json_object *pstJsonObj)
{
    uint32_t value = 0;
    if (!valueToU32<K>(pstJsonObj, &value)) {
        logTypeError(__func__, pstJsonObj, json_type_string);
        return 0xFFFFFFFFu;
    }
    return value;
}

// Up to n elements into pValue; a null element ends the walk, a refused one is logged and its
// slot left unwritten. Returns the positions passed.
template <eStringType K> int32_t ArrayToU32(json_object *pstJsonArray, int32_t n, uint32_t *pValue)
{
    int32_t i = 0;
    for (; i < n; ++i) {
        json_object *pstJsonObj = json_object_array_get_idx(pstJsonArray, static_cast<size_t>(i));
        if (!pstJsonObj)
            break;
        if (!valueToU32<K>(pstJsonObj, &pValue[i]))
            logTypeError(__func__, pstJsonObj, json_type_string);
    }
    return i;
}

template <eStringType K>
int32_t JsonArray_toHexOrU32(json_object *pstJsonObj, uint32_t *pValue, int32_t valCountMax)
{
    if (!hasType(__func__, pstJsonObj, json_type_array))
        return -1;
    VY_GUARD(!pValue, "if (!pValue)!\n", -1);
    const int32_t arrayCount = elementCount(pstJsonObj);
    int32_t n = arrayCount;
    if (arrayCount > valCountMax) {
        VY_LOG_ERR("arrayCount:%d > valCountMax:%d!\n", arrayCount, valCountMax);
        n = valCountMax;
    }
    return ArrayToU32<K>(pstJsonObj, n, pValue);
}

template <eStringType K>
int32_t JsonObj_getValuesU32OrHex(json_object *pstJsonObj, ValU32Mgr *pstValU32Mgr)
{
    VY_GUARD(!pstValU32Mgr, "if (!pstValU32Mgr)!\n", -1);
    pstValU32Mgr->count = 0;
    pstValU32Mgr->pValue = nullptr;
    if (!hasType(__func__, pstJsonObj, json_type_object))
        return -1;
    const int32_t valCount = memberCount(pstJsonObj);
    if (valCount <= 0) {
        VY_LOG_ERR("Invalid valCount:%d <= 0!\n", valCount);
        return -1;
    }
    uint32_t *pValue = callocArray<uint32_t>(valCount);
    if (!pValue) {
        VY_LOG_ERR("calloc pstValU32Mgr->pValue Failed, valCount:%d!\n", valCount);
        return -1;
    }
    int32_t i = 0;
    for (MemberIter m(pstJsonObj); !m.done() && i < valCount; m.next(), ++i)
        pValue[i] = ObjToU32<K>(m.value());
    pstValU32Mgr->count = valCount;
    pstValU32Mgr->pValue = pValue;
    return 0;
}

template <eStringType K>
int32_t JsonArray_getObjValuesU32OrHex(json_object *pstJsonObj, ObjValU32Mgr *pstObjValU32Mgr)
{
    VY_GUARD(!pstObjValU32Mgr, "if (!pstObjValU32Mgr)!\n", -1);
    pstObjValU32Mgr->count = 0;
    pstObjValU32Mgr->pstValueU32Mgr = nullptr;
    if (!hasType(__func__, pstJsonObj, json_type_array))
        return -1;
    const int32_t valCount = elementCount(pstJsonObj);
    if (valCount <= 0) {
        VY_LOG_ERR("Invalid valCount:%d <= 0!\n", valCount);
        return -1;
    }
    ValU32Mgr *pstMgrs = callocArray<ValU32Mgr>(valCount);
    if (!pstMgrs) {
        VY_LOG_ERR("calloc pstObjValU32Mgr->pstValueU32Mgr Failed, valCount:%d!\n", valCount);
        return -1;
    }
    pstObjValU32Mgr->count = valCount;
    pstObjValU32Mgr->pstValueU32Mgr = pstMgrs;
    for (int32_t i = 0; i < valCount; ++i) {
        const int32_t res = JsonObj_getValuesU32OrHex<K>(
            json_object_array_get_idx(pstJsonObj, static_cast<size_t>(i)), &pstMgrs[i]);
        if (res != 0) {
            VerIdAzav_JsonArray_freeObjValueU32Mgr(pstObjValU32Mgr);
            return res;
        }
    }
    return 0;
}

// One member's array into its entry; the entry keeps count 0 and no numbers on failure.
template <eStringType K> int32_t UxArray_parse(json_object *pstJsonObj, ArrayU32 *pstArray)
{
    if (!hasType(__func__, pstJsonObj, json_type_array))
        return -1;
    const int32_t arrayCount = elementCount(pstJsonObj);
    if (arrayCount <= 0) {
        VY_LOG_ERR("arrayCount:%d <= 0 <Error>!\n", arrayCount);
        return -1;
    }
    vy::UniqueMem<uint32_t> value(callocArray<uint32_t>(arrayCount));
    if (!value.get()) {
        VY_LOG_ERR("malloc pValue Failed, arrayCount: %d!\n", arrayCount);
        return -1;
    }
    const int32_t res = ArrayToU32<K>(pstJsonObj, arrayCount, value.get());
    if (res < 1) {
        VY_LOG_ERR("res: %d <= 0!\n", res);
        return -1;
    }
    pstArray->count = res;
    pstArray->pValue = value.release();
    return 0;
}

template <eStringType K>
int32_t JsonArrayMgr_getU32OrHex(json_object *pstJsonObj, ArrayMgr *pstArrayMgr)
{
    VY_GUARD(!pstArrayMgr, "if (!pstArrayMgr)!\n", -1);
    pstArrayMgr->count = 0;
    pstArrayMgr->pstArray = nullptr;
    if (!hasType(__func__, pstJsonObj, json_type_object))
        return -1;
    const int32_t objCount = memberCount(pstJsonObj);
    if (objCount <= 0) {
        VY_LOG_ERR("arrayCount:%d <= 0!\n", objCount);
        return -1;
    }
    ArrayU32 *pstArray = callocArray<ArrayU32>(objCount);
    if (!pstArray) {
        VY_LOG_ERR("calloc pstArrayMgr->pstArray Failed, objCount: %d!\n", objCount);
        return -1;
    }
    int32_t index = 0;
    for (MemberIter m(pstJsonObj); !m.done(); m.next(), ++index) {
        if (index >= objCount) {
            VY_LOG_ERR("if (index: %d > objCount: %d), pKey: %s!\n", index, objCount,
                       vy::Escaped(nameOrNull(m.name())).c_str());
            break;
        }
        VY_LOG_DBG("Key at index %d is [%s]\n", index, vy::Escaped(nameOrNull(m.name())).c_str());
        VerIdAzav_String_copy(&pstArray[index].pKey, m.name(), "NULL");
        UxArray_parse<K>(m.value(), &pstArray[index]);
    }
    pstArrayMgr->count = index;
    pstArrayMgr->pstArray = pstArray;
    return 0;
}

template <eStringType K>
int32_t JsonObj_getKeyValuesU32OrHex(json_object *pstJsonObj, KeyValueU32Mgr *pstKeyValMgr)
{
    VY_GUARD(!pstKeyValMgr, "if (!pstKeyValMgr)!\n", -1);
    pstKeyValMgr->count = 0;
    pstKeyValMgr->pstKeyVal = nullptr;
    if (!hasType(__func__, pstJsonObj, json_type_object))
        return -1;
    const int32_t valCount = memberCount(pstJsonObj);
    if (valCount <= 0) {
        VY_LOG_ERR("Invalid valCount:%d <= 0!\n", valCount);
        return -1;
    }
    KeyValueU32 *pstKeyVal = callocArray<KeyValueU32>(valCount);
    if (!pstKeyVal) {
        VY_LOG_ERR("calloc pstKeyValMgr->pstKeyVal Failed, valCount:%d!\n", valCount);
        return -1;
    }
    pstKeyValMgr->count = valCount;
    pstKeyValMgr->pstKeyVal = pstKeyVal;
    int32_t i = 0;
    for (MemberIter m(pstJsonObj); !m.done() && i < valCount; m.next(), ++i) {
        const char *pKey = nameOrNull(m.name());
        pstKeyVal[i].pKey = copyText(pKey, strlen(pKey));
        if (!pstKeyVal[i].pKey) {
            VY_LOG_ERR("calloc pstKeyVal->pKey Failed, %d/%d, pKey: %s!\n", i, valCount,
                       vy::Escaped(pKey).c_str());
            VerIdAzav_JsonObj_freeKeyValueU32Mgr(pstKeyValMgr);
            return -1;
        }
        pstKeyVal[i].value = ObjToU32<K>(m.value());
    }
    return 0;
}

template <eStringType K>
int32_t JsonObj_getKeyU32ValuesU32OrHex(json_object *pstJsonObj, KeyU32ValueU32Mgr *pstKeyValMgr)
{
    VY_GUARD(!pstKeyValMgr, "if (!pstKeyValMgr)!\n", -1);
    pstKeyValMgr->count = 0;
    pstKeyValMgr->pstKeyVal = nullptr;
    if (!hasType(__func__, pstJsonObj, json_type_object))
        return -1;
    const int32_t valCount = memberCount(pstJsonObj);
    if (valCount <= 0) {
        VY_LOG_ERR("Invalid valCount:%d <= 0!\n", valCount);
        return -1;
    }
    KeyU32ValueU32 *pstKeyVal = callocArray<KeyU32ValueU32>(valCount);
    if (!pstKeyVal) {
        VY_LOG_ERR("calloc pstKeyValMgr->pstKeyVal Failed, valCount:%d!\n", valCount);
        return -1;
    }
    int32_t i = 0;
    for (MemberIter m(pstJsonObj); !m.done() && i < valCount; m.next(), ++i) {
        pstKeyVal[i].key = static_cast<uint32_t>(atoi(nameOrNull(m.name())));
        pstKeyVal[i].value = ObjToU32<K>(m.value());
    }
    pstKeyValMgr->count = valCount;
    pstKeyValMgr->pstKeyVal = pstKeyVal;
    return 0;
}

constexpr char kParseBuffer[] = "VerIdAzav_Json_parseBuffer";

// Owner of a tokener.
struct TokenerOwner {
    explicit TokenerOwner(json_tokener *pTok) : p(pTok) {}
    TokenerOwner(const TokenerOwner &) = delete;
    TokenerOwner &operator=(const TokenerOwner &) = delete;
    ~TokenerOwner() { json_tokener_free(p); }
    json_tokener *p;
};

// VerIdAzav_Json_parseBuffer, whose lines it logs: the marker, the text restored in place, the
// parse and the callback. A text that does not parse is logged, as pFunc's, with the line that says
// where: pPath (or "<buffer>"), the line, json-c's reason and the offset of the byte it stopped at
// (from the start of the buffer, a marker counted). The parse is json_tokener_parse's, kept to get
// the tokener's error and position: a new tokener, the text read up to its terminator, any partial
// tree released on error, and a null root (the text "null") a failure as it was there.
int32_t parseJson(const char *pFunc, const char *pPath, char *pBuf, int32_t len,
                  JsonParseFuncPtr pParseFuncPtr, void *pArg)
{
    if (!pBuf) {
        VY_LOG_ERR_AT(kParseBuffer, "if (!pBuf)!\n");
        return -1;
    }
    char *pText = pBuf;
    if (len >= kMarkerLen) {
        uint8_t *pBody = reinterpret_cast<uint8_t *>(pBuf) + kMarkerLen;
        const int32_t bodyLen = len - kMarkerLen;
        if (memcmp(pBuf, kPlainMarker, kMarkerLen) == 0) {
            pText = pBuf + kMarkerLen;
        } else if (memcmp(pBuf, kScrambled1Marker, kMarkerLen) == 0) {
            memcpy(pBuf, kPlainMarker, kMarkerLen);
            descrambleRotate(pBody, bodyLen);
            pText = pBuf + kMarkerLen;
        } else if (memcmp(pBuf, kScrambled2Marker, kMarkerLen) == 0) {
            memcpy(pBuf, kPlainMarker, kMarkerLen);
            descrambleShift(pBody, bodyLen);
            pText = pBuf + kMarkerLen;
        }
    }
    VY_LOG_DBG_AT(kParseBuffer, "Json Parsing:%s.\n",
                  vy::Escaped(pText, vy::EscapeKeep::TabAndBreak).c_str());
    TokenerOwner tok(json_tokener_new());
    if (!tok.p) {
        VY_LOG_ERR_AT(kParseBuffer, "json_tokener_parse() Failed!\n");
        VY_LOG_ERR_AT(pFunc, VY_WHERE_FILE "no memory for the parser\n",
                      vy::Escaped(pPath ? pPath : "<buffer>").c_str());
        return -1;
    }
    json_object *pstRoot = json_tokener_parse_ex(tok.p, pText, -1);
    const json_tokener_error eErr = json_tokener_get_error(tok.p);
    // A text that is JSON null parses to no object, which fails as any other text does.
    if (eErr != json_tokener_success || !pstRoot) {
        json_object_put(pstRoot);
        // Within the text: in a string, json-c may count its terminator as read.
        const size_t offset = static_cast<size_t>(pText - pBuf) +
                              std::min(json_tokener_get_parse_end(tok.p), strlen(pText));
        uint32_t lineNo = 1;
        for (size_t i = 0; i < offset; ++i)
            lineNo += pBuf[i] == '\n' ? 1 : 0;
        VY_LOG_ERR_AT(kParseBuffer, "json_tokener_parse() Failed!\n");
        VY_LOG_ERR_AT(pFunc, VY_WHERE_LINE "%s (offset %llu)\n",
                      vy::Escaped(pPath ? pPath : "<buffer>").c_str(), lineNo,
                      eErr != json_tokener_success ? json_tokener_error_desc(eErr)
                                                   : "the value is null",
                      static_cast<unsigned long long>(offset));
        return -1;
    }
    const int32_t res = pParseFuncPtr ? pParseFuncPtr(pstRoot, pArg) : 0;
    json_object_put(pstRoot);
    return res;
}

} // namespace

extern "C" {

VY_API int32_t VerIdAzav_Json_parseBuffer(char *pBuf, int32_t len, JsonParseFuncPtr pParseFuncPtr,
                                          void *pArg)
{
    return parseJson(__func__, nullptr, pBuf, len, pParseFuncPtr, pArg);
}

VY_API int32_t VerIdAzav_Json_parse(const char *pJsonFile, JsonParseFuncPtr pParseFuncPtr,
                                    void *pArg)
{
    VY_GUARD(!pJsonFile, "if (!pJsonFile)!\n", -1);
    const int64_t fileSize = VerIdAzav_File_getSize(pJsonFile);
    // The text is handed on with a signed 32-bit length.
    if (fileSize <= 0 || fileSize >= INT32_MAX) {
        VY_LOG_ERR("Invalid fileSize: %d!\n",
                   static_cast<int32_t>(std::min<int64_t>(fileSize, INT32_MAX)));
        struct stat st;
        const char *pWhy = fileSize == 0 ? "empty file" : "too large";
        if (fileSize < 0 && stat(pJsonFile, &st) != 0)
            pWhy = vy::errText(errno);
        else if (fileSize < 0)
            pWhy = S_ISREG(st.st_mode) ? "cannot be read" : "not a regular file";
        VY_LOG_ERR(VY_WHERE_FILE "%s\n", vy::Escaped(pJsonFile).c_str(), pWhy);
        return -1;
    }
    const int32_t size = static_cast<int32_t>(fileSize);
    vy::UniqueMem<char> buf(static_cast<char *>(calloc(1, static_cast<size_t>(size) + 1)));
    if (!buf.get()) {
        VY_LOG_ERR("malloc() Failed: %d!\n", size + 1);
        return -1;
    }
    vy::UniqueFile file(fopen(pJsonFile, "rbe"));
    if (!file) {
        VY_LOG_ERR("fopen() Failed: %s!\n", pJsonFile);
        return -1;
    }
    const size_t res = fread(buf.get(), 1, static_cast<size_t>(size), file.get());
    if (res != static_cast<size_t>(size)) {
        VY_LOG_ERR("fread() Failed, res:%d != fileSize:%d, File: %s!\n", static_cast<int32_t>(res),
                   size, pJsonFile);
        return -1;
    }
    file.reset();
    VY_LOG_DBG("Json Parsing:%s.\n", pJsonFile);
    return parseJson(__func__, pJsonFile, buf.get(), size, pParseFuncPtr, pArg);
}

// ---------------------------------------------------------------- numeric extractors

VY_API int32_t VerIdAzav_JsonArray_getU32(json_object *pstJsonObj, uint32_t *pValue,
                                          int32_t valCountMax)
{
    return JsonArray_toHexOrU32<STRING_TYPE_DEC>(pstJsonObj, pValue, valCountMax);
}

// Hex kind: bare integers and booleans are refused, so [10] returns 1 but leaves slot 0 unwritten.
// Initialise the buffer when the input may hold such elements.
VY_API int32_t VerIdAzav_JsonArray_getHex(json_object *pstJsonObj, uint32_t *pValue,
                                          int32_t valCountMax)
{
    return JsonArray_toHexOrU32<STRING_TYPE_HEX>(pstJsonObj, pValue, valCountMax);
}

// Mixed kind: strings go to VerIdAzav_String_toU32, while integers and booleans are taken directly
// as in the decimal kind.
VY_API int32_t VerIdAzav_JsonArray_getU32Mix(json_object *pstJsonObj, uint32_t *pValue,
                                             int32_t valCountMax)
{
    return JsonArray_toHexOrU32<STRING_TYPE_MIX>(pstJsonObj, pValue, valCountMax);
}

VY_API int32_t VerIdAzav_JsonObj_getValuesU32(json_object *pstJsonObj, ValU32Mgr *pstValU32Mgr)
{
    return JsonObj_getValuesU32OrHex<STRING_TYPE_DEC>(pstJsonObj, pstValU32Mgr);
}

// With the hex kind a bare number is refused, so {"a":"1F","b":10} gives 0x1F and 0xFFFFFFFF.
VY_API int32_t VerIdAzav_JsonObj_getValuesHex(json_object *pstJsonObj, ValU32Mgr *pstValU32Mgr)
{
    return JsonObj_getValuesU32OrHex<STRING_TYPE_HEX>(pstJsonObj, pstValU32Mgr);
}

VY_API int32_t VerIdAzav_JsonObj_getValuesU32Mix(json_object *pstJsonObj, ValU32Mgr *pstValU32Mgr)
{
    return JsonObj_getValuesU32OrHex<STRING_TYPE_MIX>(pstJsonObj, pstValU32Mgr);
}

VY_API int32_t VerIdAzav_JsonArray_getObjValuesU32(json_object *pstJsonObj,
                                                   ObjValU32Mgr *pstObjValU32Mgr)
{
    return JsonArray_getObjValuesU32OrHex<STRING_TYPE_DEC>(pstJsonObj, pstObjValU32Mgr);
}

// Refused values inside an element become 0xFFFFFFFF and do not fail the call; only the shape of
// the elements and running out of memory do.
VY_API int32_t VerIdAzav_JsonArray_getObjValuesHex(json_object *pstJsonObj,
                                                   ObjValU32Mgr *pstObjValU32Mgr)
{
    return JsonArray_getObjValuesU32OrHex<STRING_TYPE_HEX>(pstJsonObj, pstObjValU32Mgr);
}

VY_API int32_t VerIdAzav_JsonArray_getObjValuesU32Mix(json_object *pstJsonObj,
                                                      ObjValU32Mgr *pstObjValU32Mgr)
{
    return JsonArray_getObjValuesU32OrHex<STRING_TYPE_MIX>(pstJsonObj, pstObjValU32Mgr);
}

VY_API int32_t VerIdAzav_JsonArrayMgr_getU32(json_object *pstJsonObj, ArrayMgr *pstArrayMgr)
{
    return JsonArrayMgr_getU32OrHex<STRING_TYPE_DEC>(pstJsonObj, pstArrayMgr);
}

// Elements refused by the hex kind read as 0, because the arrays start zero-filled: ["1F", 10]
// gives 0x1F and 0 with count 2. This differs from the 0xFFFFFFFF used for direct member values.
VY_API int32_t VerIdAzav_JsonArrayMgr_getHex(json_object *pstJsonObj, ArrayMgr *pstArrayMgr)
{
    return JsonArrayMgr_getU32OrHex<STRING_TYPE_HEX>(pstJsonObj, pstArrayMgr);
}

VY_API int32_t VerIdAzav_JsonArrayMgr_getU32Mix(json_object *pstJsonObj, ArrayMgr *pstArrayMgr)
{
    return JsonArrayMgr_getU32OrHex<STRING_TYPE_MIX>(pstJsonObj, pstArrayMgr);
}

VY_API int32_t VerIdAzav_JsonObj_getKeyValuesU32(json_object *pstJsonObj,
                                                 KeyValueU32Mgr *pstKeyValMgr)
{
    return JsonObj_getKeyValuesU32OrHex<STRING_TYPE_DEC>(pstJsonObj, pstKeyValMgr);
}

VY_API int32_t VerIdAzav_JsonObj_getKeyValuesHex(json_object *pstJsonObj,
                                                 KeyValueU32Mgr *pstKeyValMgr)
{
    return JsonObj_getKeyValuesU32OrHex<STRING_TYPE_HEX>(pstJsonObj, pstKeyValMgr);
}

VY_API int32_t VerIdAzav_JsonObj_getKeyValuesU32Mix(json_object *pstJsonObj,
                                                    KeyValueU32Mgr *pstKeyValMgr)
{
    return JsonObj_getKeyValuesU32OrHex<STRING_TYPE_MIX>(pstJsonObj, pstKeyValMgr);
}

VY_API int32_t VerIdAzav_JsonObj_getKeyU32ValuesU32(json_object *pstJsonObj,
                                                    KeyU32ValueU32Mgr *pstKeyValMgr)
{
    return JsonObj_getKeyU32ValuesU32OrHex<STRING_TYPE_DEC>(pstJsonObj, pstKeyValMgr);
}

VY_API int32_t VerIdAzav_JsonObj_getKeyU32ValuesHex(json_object *pstJsonObj,
                                                    KeyU32ValueU32Mgr *pstKeyValMgr)
{
    return JsonObj_getKeyU32ValuesU32OrHex<STRING_TYPE_HEX>(pstJsonObj, pstKeyValMgr);
}

VY_API int32_t VerIdAzav_JsonObj_getKeyU32ValuesU32Mix(json_object *pstJsonObj,
                                                       KeyU32ValueU32Mgr *pstKeyValMgr)
{
    return JsonObj_getKeyU32ValuesU32OrHex<STRING_TYPE_MIX>(pstJsonObj, pstKeyValMgr);
}

// ---------------------------------------------------------------- string extractors

VY_API int32_t VerIdAzav_JsonArray_getStrings(json_object *pstJsonObj, StringMgr *pstStringMgr)
{
    VY_GUARD(!pstStringMgr, "if (!pstStringMgr)!\n", -1);
    pstStringMgr->count = 0;
    pstStringMgr->ppString = nullptr;
    if (!hasType(__func__, pstJsonObj, json_type_array))
        return -1;
    const int32_t valCount = elementCount(pstJsonObj);
    if (valCount <= 0) {
        VY_LOG_ERR("Invalid valCount:%d <= 0!\n", valCount);
        return -1;
    }
    char **ppString = callocArray<char *>(valCount);
    if (!ppString) {
        VY_LOG_ERR("calloc pstStringMgr->ppString Failed, valCount:%d!\n", valCount);
        return -1;
    }
    pstStringMgr->count = valCount;
    pstStringMgr->ppString = ppString;
    for (int32_t i = 0; i < valCount; ++i) {
        json_object *pstValue = json_object_array_get_idx(pstJsonObj, static_cast<size_t>(i));
        const char *pText;
        int32_t textLen;
        stringOf(__func__, pstValue, &pText, &textLen);
        const int32_t strLen = static_cast<int32_t>(strlen(pText));
        if (strLen != textLen)
            VY_LOG_ERR("str:%s, pstValue->o.c_string.len:%d, strlen():%d\n",
                       vy::Escaped(pText).c_str(), textLen, strLen);
        ppString[i] = copyText(pText, static_cast<size_t>(strLen));
        if (!ppString[i]) {
            VY_LOG_ERR("calloc pstStringMgr->ppString[i] Failed, %d/%d, c_string.len:%d!\n", i,
                       valCount, textLen);
            VerIdAzav_String_destroyStringMgr(pstStringMgr);
            return -1;
        }
    }
    return 0;
}

VY_API int32_t VerIdAzav_JsonObj_getStrings(json_object *pstJsonObj, StringMgr *pstStringMgr)
{
    VY_GUARD(!pstStringMgr, "if (!pstStringMgr)!\n", -1);
    pstStringMgr->count = 0;
    pstStringMgr->ppString = nullptr;
    if (!hasType(__func__, pstJsonObj, json_type_object))
        return -1;
    const int32_t valCount = memberCount(pstJsonObj);
    if (valCount <= 0) {
        VY_LOG_ERR("Invalid valCount:%d <= 0!\n", valCount);
        return -1;
    }
    char **ppString = callocArray<char *>(valCount);
    if (!ppString) {
        VY_LOG_ERR("calloc pstStringMgr->ppString Failed, valCount:%d!\n", valCount);
        return -1;
    }
    pstStringMgr->count = valCount;
    pstStringMgr->ppString = ppString;
    int32_t i = 0;
    for (MemberIter m(pstJsonObj); !m.done() && i < valCount; m.next(), ++i) {
        const char *pText;
        int32_t textLen;
        stringOf(__func__, m.value(), &pText, &textLen);
        ppString[i] = copyText(pText, strlen(pText));
        if (!ppString[i]) {
            VY_LOG_ERR("calloc pstStringMgr->ppString[i] Failed, %d/%d, c_string.len:%d!\n", i,
                       valCount, textLen);
            VerIdAzav_String_destroyStringMgr(pstStringMgr);
            return -1;
        }
    }
    return 0;
}

VY_API int32_t VerIdAzav_JsonArray_getObjStrings(json_object *pstJsonObj, ObjStrMgr *pstObjStrMgr)
{
    VY_GUARD(!pstObjStrMgr, "if (!pstObjStrMgr)!\n", -1);
    pstObjStrMgr->count = 0;
    pstObjStrMgr->pObjStrMgr = nullptr;
    if (!hasType(__func__, pstJsonObj, json_type_array))
        return -1;
    const int32_t valCount = elementCount(pstJsonObj);
    if (valCount <= 0) {
        VY_LOG_ERR("Invalid valCount:%d <= 0!\n", valCount);
        return -1;
    }
    StringMgr *pstMgrs = callocArray<StringMgr>(valCount);
    if (!pstMgrs) {
        VY_LOG_ERR("calloc pstObjStrMgr->pObjStrMgr Failed, valCount:%d!\n", valCount);
        return -1;
    }
    pstObjStrMgr->count = valCount;
    pstObjStrMgr->pObjStrMgr = pstMgrs;
    for (int32_t i = 0; i < valCount; ++i) {
        const int32_t res = VerIdAzav_JsonObj_getStrings(
            json_object_array_get_idx(pstJsonObj, static_cast<size_t>(i)), &pstMgrs[i]);
        if (res != 0) {
            VerIdAzav_JsonArray_freeObjStringMgr(pstObjStrMgr);
            return res;
        }
    }
    return 0;
}

VY_API int32_t VerIdAzav_JsonObj_getKeyU32ValuesString(json_object *pstJsonObj,
                                                       KeyU32ValueStringMgr *pstKeyValMgr)
{
    VY_GUARD(!pstKeyValMgr, "if (!pstKeyValMgr)!\n", -1);
    pstKeyValMgr->count = 0;
    pstKeyValMgr->pstKeyVal = nullptr;
    if (!hasType(__func__, pstJsonObj, json_type_object))
        return -1;
    const int32_t valCount = memberCount(pstJsonObj);
    if (valCount <= 0) {
        VY_LOG_ERR("Invalid valCount:%d <= 0!\n", valCount);
        return -1;
    }
    KeyU32ValueString *pstKeyVal = callocArray<KeyU32ValueString>(valCount);
    if (!pstKeyVal) {
        VY_LOG_ERR("calloc pstKeyValMgr->pstKeyVal Failed, valCount:%d!\n", valCount);
        return -1;
    }
    pstKeyValMgr->count = valCount;
    pstKeyValMgr->pstKeyVal = pstKeyVal;
    int32_t i = 0;
    for (MemberIter m(pstJsonObj); !m.done() && i < valCount; m.next(), ++i) {
        const char *pText;
        int32_t textLen;
        stringOf(__func__, m.value(), &pText, &textLen);
        (void)textLen;
        pstKeyVal[i].key = static_cast<uint32_t>(atoi(nameOrNull(m.name())));
        pstKeyVal[i].pValue = copyText(pText, strlen(pText));
        if (!pstKeyVal[i].pValue) {
            VY_LOG_ERR("malloc pstKeyVal->pValue Failed, %d/%d, pValue: %s!\n", i, valCount,
                       vy::Escaped(pText).c_str());
            VerIdAzav_JsonObj_freeKeyU32ValueStringMgr(pstKeyValMgr);
            return -1;
        }
    }
    return 0;
}

VY_API int32_t VerIdAzav_JsonObj_getKeyValuesString(json_object *pstJsonObj,
                                                    KeyValueStringMgr *pstKeyValMgr)
{
    VY_GUARD(!pstKeyValMgr, "if (!pstKeyValMgr)!\n", -1);
    pstKeyValMgr->count = 0;
    pstKeyValMgr->pstKeyVal = nullptr;
    if (!hasType(__func__, pstJsonObj, json_type_object))
        return -1;
    const int32_t valCount = memberCount(pstJsonObj);
    if (valCount <= 0) {
        VY_LOG_ERR("Invalid valCount:%d <= 0!\n", valCount);
        return -1;
    }
    KeyValueString *pstKeyVal = callocArray<KeyValueString>(valCount);
    if (!pstKeyVal) {
        VY_LOG_ERR("calloc pstKeyValMgr->pstKeyVal Failed, valCount:%d!\n", valCount);
        return -1;
    }
    pstKeyValMgr->count = valCount;
    pstKeyValMgr->pstKeyVal = pstKeyVal;
    int32_t i = 0;
    for (MemberIter m(pstJsonObj); !m.done() && i < valCount; m.next(), ++i) {
        const char *pKey = nameOrNull(m.name());
        pstKeyVal[i].pKey = copyText(pKey, strlen(pKey));
        if (!pstKeyVal[i].pKey) {
            VY_LOG_ERR("malloc pstKeyVal->pKey Failed, %d/%d, pKey: %s!\n", i, valCount,
                       vy::Escaped(pKey).c_str());
            VerIdAzav_JsonObj_freeKeyValueStringMgr(pstKeyValMgr);
            return -1;
        }
        const char *pText;
        int32_t textLen;
        stringOf(__func__, m.value(), &pText, &textLen);
        (void)textLen;
        pstKeyVal[i].pValue = copyText(pText, strlen(pText));
        if (!pstKeyVal[i].pValue) {
            VY_LOG_ERR("malloc pstKeyVal->pValue Failed, %d/%d, pValue: %s!\n", i, valCount,
                       vy::Escaped(pText).c_str());
            VerIdAzav_JsonObj_freeKeyValueStringMgr(pstKeyValMgr);
            return -1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- print

VY_API void VerIdAzav_JsonObj_printValueU32Mgr(const char *pName, const ValU32Mgr *pstValU32Mgr)
{
    if (!pstValU32Mgr)
        return;
    VY_LOG_CONTENT("@%s->VerIdAzav_JsonObj_printValueU32Mgr, count:%d!\n", nameOrNull(pName),
                   pstValU32Mgr->count);
    // The header line is logged even for an empty manager; only the dump needs both a count and an
    // array.
    if (pstValU32Mgr->count > 0 && pstValU32Mgr->pValue)
        VerIdAzav_PrintBuffer_asHexU32("VerIdAzav_JsonObj_printValueU32Mgr()", pstValU32Mgr->pValue,
                                       pstValU32Mgr->count);
}

VY_API void VerIdAzav_JsonArray_printObjValueU32Mgr(const char *pName,
                                                    const ObjValU32Mgr *pstObjValU32Mgr)
{
    if (!pstObjValU32Mgr)
        return;
    VY_LOG_CONTENT("@%s->VerIdAzav_JsonArray_printObjValueU32Mgr, count:%d!\n", nameOrNull(pName),
                   pstObjValU32Mgr->count);
    if (!pstObjValU32Mgr->pstValueU32Mgr)
        return;
    for (int32_t i = 0; i < pstObjValU32Mgr->count; ++i) {
        // Wide enough for any index: a space, a hash sign, at most 10 digits and the NUL make 13
        // bytes.
        char aLabel[16];
        snprintf(aLabel, sizeof aLabel, " #%d", i);
        VerIdAzav_JsonObj_printValueU32Mgr(aLabel, &pstObjValU32Mgr->pstValueU32Mgr[i]);
    }
}

VY_API void VerIdAzav_JsonArrayMgr_print(const char *pName, const ArrayMgr *pstArrayMgr)
{
    if (!pstArrayMgr)
        return;
    VY_LOG_CONTENT("@%s->VerIdAzav_JsonArrayMgr_print, count:%d!\n", nameOrNull(pName),
                   pstArrayMgr->count);
    if (!pstArrayMgr->pstArray)
        return;
    for (int32_t i = 0; i < pstArrayMgr->count; ++i) {
        const ArrayU32 &stArray = pstArrayMgr->pstArray[i];
        // Skips members whose array could not be parsed, so fewer keys may appear than the count
        // in the header line announces.
        if (stArray.count < 1 || !stArray.pValue)
            continue;
        VY_LOG_CONTENT(" Key: %s.\n", nameOrNull(stArray.pKey));
        VerIdAzav_PrintBuffer_asHexU32("VerIdAzav_JsonArrayMgr_print()", stArray.pValue,
                                       stArray.count);
    }
}

VY_API void VerIdAzav_JsonObj_printKeyValueU32Mgr(const char *pName,
                                                  const KeyValueU32Mgr *pstKeyValMgr)
{
    if (!pstKeyValMgr)
        return;
    VY_LOG_CONTENT("@%s->VerIdAzav_JsonObj_printKeyValueU32Mgr, count:%d!\n", nameOrNull(pName),
                   pstKeyValMgr->count);
    if (!pstKeyValMgr->pstKeyVal)
        return;
    for (int32_t i = 0; i < pstKeyValMgr->count; ++i)
        VY_LOG_CONTENT(" Key: %s; Value: 0x%X.\n", nameOrNull(pstKeyValMgr->pstKeyVal[i].pKey),
                       pstKeyValMgr->pstKeyVal[i].value);
}

VY_API void VerIdAzav_JsonObj_printKeyU32ValueU32Mgr(const char *pName,
                                                     const KeyU32ValueU32Mgr *pstKeyValMgr)
{
    if (!pstKeyValMgr)
        return;
    VY_LOG_CONTENT("@%s->VerIdAzav_JsonObj_printKeyU32ValueU32Mgr, count:%d!\n", nameOrNull(pName),
                   pstKeyValMgr->count);
    if (!pstKeyValMgr->pstKeyVal)
        return;
    // Keys are shown in hex although they were read as decimal: the JSON name "10" appears as 0xA.
    for (int32_t i = 0; i < pstKeyValMgr->count; ++i)
        VY_LOG_CONTENT(" Key: 0x%X; Value: 0x%X.\n", pstKeyValMgr->pstKeyVal[i].key,
                       pstKeyValMgr->pstKeyVal[i].value);
}

VY_API void VerIdAzav_JsonObj_printKeyU32ValueStringMgr(const char *pName,
                                                        const KeyU32ValueStringMgr *pstKeyValMgr)
{
    if (!pstKeyValMgr)
        return;
    VY_LOG_CONTENT("@%s->VerIdAzav_JsonObj_printKeyU32ValueStringMgr, count:%d!\n",
                   nameOrNull(pName), pstKeyValMgr->count);
    if (!pstKeyValMgr->pstKeyVal)
        return;
    // The key is in hex here as well, next to the copied text.
    for (int32_t i = 0; i < pstKeyValMgr->count; ++i)
        VY_LOG_CONTENT(" Key: 0x%X; Value: %s.\n", pstKeyValMgr->pstKeyVal[i].key,
                       nameOrNull(pstKeyValMgr->pstKeyVal[i].pValue));
}

VY_API void VerIdAzav_JsonObj_printKeyValueStringMgr(const char *pName,
                                                     const KeyValueStringMgr *pstKeyValMgr)
{
    if (!pstKeyValMgr)
        return;
    VY_LOG_CONTENT("@%s->VerIdAzav_JsonObj_printKeyValueStringMgr, count:%d!\n", nameOrNull(pName),
                   pstKeyValMgr->count);
    if (!pstKeyValMgr->pstKeyVal)
        return;
    for (int32_t i = 0; i < pstKeyValMgr->count; ++i)
        VY_LOG_CONTENT(" Key: %s; Value: %s.\n", nameOrNull(pstKeyValMgr->pstKeyVal[i].pKey),
                       nameOrNull(pstKeyValMgr->pstKeyVal[i].pValue));
}

VY_API void VerIdAzav_JsonArray_printObjStringMgr(const char *pName, const ObjStrMgr *pstObjStrMgr)
{
    if (!pstObjStrMgr)
        return;
    VY_LOG_CONTENT("@%s->VerIdAzav_JsonArray_printObjStringMgr, count:%d!\n", nameOrNull(pName),
                   pstObjStrMgr->count);
    if (!pstObjStrMgr->pObjStrMgr)
        return;
    // The label carries the element's index, so each nested list can be matched to its place in
    // the source array.
    for (int32_t i = 0; i < pstObjStrMgr->count; ++i) {
        char aLabel[16];
        snprintf(aLabel, sizeof aLabel, " #%d", i);
        VerIdAzav_String_printStringMgr(aLabel, &pstObjStrMgr->pObjStrMgr[i]);
    }
}

// ---------------------------------------------------------------- free

VY_API int32_t VerIdAzav_JsonObj_freeValueU32Mgr(ValU32Mgr *pstValU32Mgr)
{
    // A count below 1 means there is nothing to release, so the count must still be the one the
    // extractor set; clearing it by hand first would keep the array from being freed. The manager
    // itself belongs to the caller and is not freed.
    if (!pstValU32Mgr || pstValU32Mgr->count < 1 || !pstValU32Mgr->pValue)
        return 0;
    free(pstValU32Mgr->pValue);
    // The reset makes a second call harmless and lets the same manager be filled again.
    pstValU32Mgr->pValue = nullptr;
    pstValU32Mgr->count = 0;
    return 0;
}

VY_API int32_t VerIdAzav_JsonArray_freeObjValueU32Mgr(ObjValU32Mgr *pstObjValU32Mgr)
{
    if (!pstObjValU32Mgr || pstObjValU32Mgr->count < 1 || !pstObjValU32Mgr->pstValueU32Mgr)
        return 0;
    // The nested arrays go first, while the entries that point to them still exist. Entries a
    // failed extraction never filled are skipped by the nested call.
    for (int32_t i = 0; i < pstObjValU32Mgr->count; ++i)
        VerIdAzav_JsonObj_freeValueU32Mgr(&pstObjValU32Mgr->pstValueU32Mgr[i]);
    free(pstObjValU32Mgr->pstValueU32Mgr);
    pstObjValU32Mgr->pstValueU32Mgr = nullptr;
    pstObjValU32Mgr->count = 0;
    return 0;
}

VY_API int32_t VerIdAzav_JsonArrayMgr_free(ArrayMgr *pstArrayMgr)
{
    if (!pstArrayMgr || pstArrayMgr->count < 1 || !pstArrayMgr->pstArray)
        return 0;
    // Entries without numbers still own a key, so both pointers are released regardless of the
    // entry's count; free ignores null.
    for (int32_t i = 0; i < pstArrayMgr->count; ++i) {
        free(pstArrayMgr->pstArray[i].pKey);
        free(pstArrayMgr->pstArray[i].pValue);
    }
    free(pstArrayMgr->pstArray);
    pstArrayMgr->pstArray = nullptr;
    pstArrayMgr->count = 0;
    return 0;
}

VY_API int32_t VerIdAzav_JsonObj_freeKeyValueU32Mgr(KeyValueU32Mgr *pstKeyValMgr)
{
    if (!pstKeyValMgr || pstKeyValMgr->count < 1 || !pstKeyValMgr->pstKeyVal)
        return 0;
    // Only the keys are separate blocks; the values lie inside the entries and go with the array.
    for (int32_t i = 0; i < pstKeyValMgr->count; ++i)
        free(pstKeyValMgr->pstKeyVal[i].pKey);
    free(pstKeyValMgr->pstKeyVal);
    pstKeyValMgr->pstKeyVal = nullptr;
    pstKeyValMgr->count = 0;
    return 0;
}

VY_API int32_t VerIdAzav_JsonObj_freeKeyU32ValueU32Mgr(KeyU32ValueU32Mgr *pstKeyValMgr)
{
    if (!pstKeyValMgr || pstKeyValMgr->count < 1 || !pstKeyValMgr->pstKeyVal)
        return 0;
    // Keys and values are plain numbers inside the entries, so one free releases everything.
    free(pstKeyValMgr->pstKeyVal);
    pstKeyValMgr->pstKeyVal = nullptr;
    pstKeyValMgr->count = 0;
    return 0;
}

VY_API int32_t VerIdAzav_JsonObj_freeKeyU32ValueStringMgr(KeyU32ValueStringMgr *pstKeyValMgr)
{
    if (!pstKeyValMgr || pstKeyValMgr->count < 1 || !pstKeyValMgr->pstKeyVal)
        return 0;
    // The counterpart of the string copies made during extraction; it also runs on a partly filled
    // array, where the remaining pointers are null.
    for (int32_t i = 0; i < pstKeyValMgr->count; ++i)
        free(pstKeyValMgr->pstKeyVal[i].pValue);
    free(pstKeyValMgr->pstKeyVal);
    pstKeyValMgr->pstKeyVal = nullptr;
    pstKeyValMgr->count = 0;
    return 0;
}

VY_API int32_t VerIdAzav_JsonObj_freeKeyValueStringMgr(KeyValueStringMgr *pstKeyValMgr)
{
    if (!pstKeyValMgr || pstKeyValMgr->count < 1 || !pstKeyValMgr->pstKeyVal)
        return 0;
    // Handles a pair with a key but no value yet, as left when the second copy of
    // VerIdAzav_JsonObj_getKeyValuesString fails.
    for (int32_t i = 0; i < pstKeyValMgr->count; ++i) {
        free(pstKeyValMgr->pstKeyVal[i].pKey);
        free(pstKeyValMgr->pstKeyVal[i].pValue);
    }
    free(pstKeyValMgr->pstKeyVal);
    pstKeyValMgr->pstKeyVal = nullptr;
    pstKeyValMgr->count = 0;
    return 0;
}

VY_API int32_t VerIdAzav_JsonArray_freeObjStringMgr(ObjStrMgr *pstObjStrMgr)
{
    if (!pstObjStrMgr || pstObjStrMgr->count < 1 || !pstObjStrMgr->pObjStrMgr)
        return 0;
    // Each nested StringMgr is released before the array that contains it. This also serves the
    // failure path of VerIdAzav_JsonArray_getObjStrings, where later entries are still zero.
    for (int32_t i = 0; i < pstObjStrMgr->count; ++i)
        VerIdAzav_String_destroyStringMgr(&pstObjStrMgr->pObjStrMgr[i]);
    free(pstObjStrMgr->pObjStrMgr);
    pstObjStrMgr->pObjStrMgr = nullptr;
    pstObjStrMgr->count = 0;
    return 0;
}

} // extern "C"
