/* SPDX-License-Identifier: MIT */
/**
 * @file json_extract.h
 * @brief JSON configuration files: loading (plain or scrambled behind an 8-byte marker) and
 * extraction of common shapes into flat, owned structures.
 *
 * The parser and value tree are json-c's: VerIdAzav_Json_parse and VerIdAzav_Json_parseBuffer
 * hand the root value to a callback for the time of the call, and the extractors turn values of
 * that tree into result structures that the caller allocates (zero-filled or not) and releases
 * with the matching free operation. Members of an object are taken in the file's order, which is
 * the order of every result array. Types are named by json-c's numbers (null 0, boolean 1,
 * double 2, int 3, object 4, array 5, string 6).
 *
 * Number kinds: the suffix of a numeric extractor selects how a value becomes an unsigned 32-bit
 * number (strings and integers keep their low 32 bits). U32: a string is read as decimal, an
 * integer as it is, true and false give 1 and 0. Hex: a string is read as hexadecimal (an
 * optional "0x"); anything else is refused. U32Mix: a string starting with "0x"/"0X" (3 bytes or
 * more) is hexadecimal, other strings decimal; integers and booleans as for U32. A refused value is
 * logged with its type; it gives 0xFFFFFFFF as an object member and leaves its slot unwritten as an
 * array element. Values of other types (null, double, object, array) are refused by every kind. The
 * string extractors store an empty string, after an error line with the type, for a member or
 * element that is not a string.
 *
 * Failures are logged as error lines and reported by the result (-1 unless stated). Member names
 * and texts of the input shown in a log line are escaped: every control byte but the tab (and
 * the line break in the debug line that shows the whole text) as "\xHH", so that a file cannot
 * write to the terminal; all other bytes are shown as they are. Extractors
 * touch only the tree and the caller's result: calls on different trees and results may run in
 * parallel threads; a tree or result is not to be shared between threads without a lock.
 *
 * Example: the (name, text) pairs of a configuration file.
 * @code
 * static int32_t readPairs(struct json_object *pstRoot, void *pArg)
 * {
 *     return VerIdAzav_JsonObj_getKeyValuesString(pstRoot, (KeyValueStringMgr *)pArg);
 * }
 *
 * KeyValueStringMgr stNet;
 * if (VerIdAzav_Json_parse("/data/net.json", readPairs, &stNet) == 0) {
 *     VerIdAzav_JsonObj_printKeyValueStringMgr("net", &stNet);
 *     VerIdAzav_JsonObj_freeKeyValueStringMgr(&stNet);
 * }
 * @endcode
 */
#ifndef VERIDAZAV_JSON_EXTRACT_H
#define VERIDAZAV_JSON_EXTRACT_H

#include "common.h"
#include "string_util.h"

VY_EXTERN_C_BEGIN

struct json_object;

/** @brief Unsigned 32-bit numbers, one per member or element. */
typedef struct ValU32Mgr {
    int32_t count;    /**< numbers in pValue */
    uint32_t *pValue; /**< heap array of count numbers, or null */
} ValU32Mgr;

/** @brief One ValU32Mgr per element of an array of objects. */
typedef struct ObjValU32Mgr {
    int32_t count;             /**< entries in pstValueU32Mgr */
    ValU32Mgr *pstValueU32Mgr; /**< heap array of count entries, or null */
} ObjValU32Mgr;

/** @brief One StringMgr per element of an array of objects. */
typedef struct ObjStrMgr {
    int32_t count;         /**< entries in pObjStrMgr */
    StringMgr *pObjStrMgr; /**< heap array of count entries, or null */
} ObjStrMgr;

/** @brief A named list of numbers: one member of an object whose members are arrays. */
typedef struct ArrayU32 {
    char *pKey;       /**< heap copy of the member name */
    int32_t count;    /**< numbers in pValue (0 when the member could not be converted) */
    uint32_t *pValue; /**< heap array of count numbers, or null */
} ArrayU32;

/** @brief One ArrayU32 per member of an object. */
typedef struct ArrayMgr {
    int32_t count;      /**< entries in pstArray */
    ArrayU32 *pstArray; /**< heap array of count entries, or null */
} ArrayMgr;

/** @brief A member name and its number. */
typedef struct KeyValueU32 {
    char *pKey;     /**< heap copy of the member name */
    uint32_t value; /**< the converted member value */
} KeyValueU32;

/** @brief (member name, number) pairs. */
typedef struct KeyValueU32Mgr {
    int32_t count;          /**< entries in pstKeyVal */
    KeyValueU32 *pstKeyVal; /**< heap array of count entries, or null */
} KeyValueU32Mgr;

/** @brief A numeric member name and its number. */
typedef struct KeyU32ValueU32 {
    uint32_t key;   /**< atoi of the member name */
    uint32_t value; /**< the converted member value */
} KeyU32ValueU32;

/** @brief (numeric member name, number) pairs. */
typedef struct KeyU32ValueU32Mgr {
    int32_t count;             /**< entries in pstKeyVal */
    KeyU32ValueU32 *pstKeyVal; /**< heap array of count entries, or null */
} KeyU32ValueU32Mgr;

/** @brief A numeric member name and its string. */
typedef struct KeyU32ValueString {
    uint32_t key; /**< atoi of the member name */
    char *pValue; /**< heap copy of the member's string */
} KeyU32ValueString;

/** @brief (numeric member name, string) pairs. */
typedef struct KeyU32ValueStringMgr {
    int32_t count;                /**< entries in pstKeyVal */
    KeyU32ValueString *pstKeyVal; /**< heap array of count entries, or null */
} KeyU32ValueStringMgr;

/** @brief A member name and its string. */
typedef struct KeyValueString {
    char *pKey;   /**< heap copy of the member name */
    char *pValue; /**< heap copy of the member's string */
} KeyValueString;

/** @brief (member name, string) pairs. */
typedef struct KeyValueStringMgr {
    int32_t count;             /**< entries in pstKeyVal */
    KeyValueString *pstKeyVal; /**< heap array of count entries, or null */
} KeyValueStringMgr;

/**
 * @brief Parse callback: receives the root value while the tree exists.
 * @param pstJsonObj root value, owned by the tree; no reference to it may be kept after return.
 * @param pArg the caller's argument, passed through.
 * @return any result; VerIdAzav_Json_parse and VerIdAzav_Json_parseBuffer return it.
 */
typedef int32_t (*JsonParseFuncPtr)(struct json_object *pstJsonObj, void *pArg);

/**
 * @brief Reads a whole JSON file (plain, or behind one of the markers "XXXXXXXX", "VYFV1001",
 * "VYFV1002") and parses it as VerIdAzav_Json_parseBuffer does.
 * @param pJsonFile path of the file; must not be null.
 * @param pParseFuncPtr callback run with the root value (may be null: the parse is only checked).
 * @param pArg passed to the callback.
 * @return the callback's result (0 without callback), or -1 when the file is missing, empty or
 * unreadable or the text is not JSON; each failure is logged as an error line. An error line
 * that cannot name the file is followed by one that does (the path escaped as the texts are): a
 * missing, empty or oversized file logs "Invalid fileSize: <n>!", then "in <path>: <reason>"
 * (the errno text, "empty file", "not a regular file", "cannot be read" or "too large");
 * a text that is not JSON logs VerIdAzav_Json_parseBuffer's "json_tokener_parse() Failed!",
 * then "in <path>, line <n>: <json-c's reason> (offset <byte>)": the line (from 1) and the byte
 * (from 0, a marker counted) where json-c's parser stopped.
 * Blocks on file I/O; thread-safe.
 */
VY_API int32_t VerIdAzav_Json_parse(const char *pJsonFile, JsonParseFuncPtr pParseFuncPtr,
                                    void *pArg);

/**
 * @brief Parses a JSON buffer, restoring a scrambled text in place first.
 *
 * A buffer starting with "XXXXXXXX" holds plain JSON after the marker; one starting with
 * "VYFV1001" or "VYFV1002" holds a scrambled text, which is restored in place, and the marker is
 * overwritten with "XXXXXXXX" (so the same buffer parses as plain text again). Any other buffer
 * (or one shorter than 8 bytes) is plain JSON as a whole.
 * @param pBuf writable text, NUL-terminated after its len bytes; modified when scrambled.
 * @param len bytes of text in pBuf.
 * @param pParseFuncPtr callback run with the root value (may be null).
 * @param pArg passed to the callback.
 * @return the callback's result (0 without callback), or -1 without a buffer or when the text is
 * not JSON: the error line "json_tokener_parse() Failed!", then "in <buffer>, line <n>: <json-c's
 * reason> (offset <byte>)", the line (from 1) and the byte of pBuf (from 0, a marker counted)
 * where json-c's parser stopped. Thread-safe for distinct buffers.
 */
VY_API int32_t VerIdAzav_Json_parseBuffer(char *pBuf, int32_t len, JsonParseFuncPtr pParseFuncPtr,
                                          void *pArg);

/**
 * @brief Converts the elements of an array into the caller's numbers (U32 kind).
 * @param pstJsonObj the array (borrowed); anything else is an error.
 * @param pValue destination of at least valCountMax numbers; refused elements leave their slot
 * unwritten.
 * @param valCountMax most elements converted; a longer array is cut after an error line.
 * @return the number of positions passed (elements converted or refused; a JSON null element ends
 * the walk), or -1 when the input is not an array or pValue is missing.
 */
VY_API int32_t VerIdAzav_JsonArray_getU32(struct json_object *pstJsonObj, uint32_t *pValue,
                                          int32_t valCountMax);
/** @brief As VerIdAzav_JsonArray_getU32 with the Hex kind: non-string elements are refused. */
VY_API int32_t VerIdAzav_JsonArray_getHex(struct json_object *pstJsonObj, uint32_t *pValue,
                                          int32_t valCountMax);
/** @brief As VerIdAzav_JsonArray_getU32 with the U32Mix kind ("0x" strings hexadecimal). */
VY_API int32_t VerIdAzav_JsonArray_getU32Mix(struct json_object *pstJsonObj, uint32_t *pValue,
                                             int32_t valCountMax);

/**
 * @brief The member values of an object as numbers (U32 kind), names dropped.
 * @param pstJsonObj the object (borrowed).
 * @param pstValU32Mgr result, cleared first; free it with VerIdAzav_JsonObj_freeValueU32Mgr.
 * @return 0, or -1 (after an error line) when the result is missing, the input is not an object
 * or has no member, or memory runs out (the result is then empty).
 */
VY_API int32_t VerIdAzav_JsonObj_getValuesU32(struct json_object *pstJsonObj,
                                              ValU32Mgr *pstValU32Mgr);
/** @brief As VerIdAzav_JsonObj_getValuesU32 with the Hex kind (refused values 0xFFFFFFFF). */
VY_API int32_t VerIdAzav_JsonObj_getValuesHex(struct json_object *pstJsonObj,
                                              ValU32Mgr *pstValU32Mgr);
/** @brief As VerIdAzav_JsonObj_getValuesU32 with the U32Mix kind. */
VY_API int32_t VerIdAzav_JsonObj_getValuesU32Mix(struct json_object *pstJsonObj,
                                                 ValU32Mgr *pstValU32Mgr);

/**
 * @brief One ValU32Mgr per element of an array of objects, each made as
 * VerIdAzav_JsonObj_getValuesU32 makes it.
 * @param pstJsonObj the array (borrowed).
 * @param pstObjValU32Mgr result, cleared first; free it with
 * VerIdAzav_JsonArray_freeObjValueU32Mgr.
 * @return 0, or -1 (after an error line) when the input is not a non-empty array or an element
 * fails; the result is then empty.
 */
VY_API int32_t VerIdAzav_JsonArray_getObjValuesU32(struct json_object *pstJsonObj,
                                                   ObjValU32Mgr *pstObjValU32Mgr);
/** @brief As VerIdAzav_JsonArray_getObjValuesU32 with the Hex kind. */
VY_API int32_t VerIdAzav_JsonArray_getObjValuesHex(struct json_object *pstJsonObj,
                                                   ObjValU32Mgr *pstObjValU32Mgr);
/** @brief As VerIdAzav_JsonArray_getObjValuesU32 with the U32Mix kind. */
VY_API int32_t VerIdAzav_JsonArray_getObjValuesU32Mix(struct json_object *pstJsonObj,
                                                      ObjValU32Mgr *pstObjValU32Mgr);

/**
 * @brief One named number list per member of an object whose members are arrays (U32 kind).
 *
 * A member that is not a non-empty array (or converts to nothing) keeps its name with count 0
 * and no numbers, after an error line; it does not fail the call.
 * @param pstJsonObj the object (borrowed).
 * @param pstArrayMgr result, cleared first; free it with VerIdAzav_JsonArrayMgr_free.
 * @return 0, or -1 (after an error line) when the result is missing, the input is not an object,
 * has no member, or memory for the entries runs out.
 */
VY_API int32_t VerIdAzav_JsonArrayMgr_getU32(struct json_object *pstJsonObj, ArrayMgr *pstArrayMgr);
/** @brief As VerIdAzav_JsonArrayMgr_getU32 with the Hex kind. */
VY_API int32_t VerIdAzav_JsonArrayMgr_getHex(struct json_object *pstJsonObj, ArrayMgr *pstArrayMgr);
/** @brief As VerIdAzav_JsonArrayMgr_getU32 with the U32Mix kind. */
VY_API int32_t VerIdAzav_JsonArrayMgr_getU32Mix(struct json_object *pstJsonObj,
                                                ArrayMgr *pstArrayMgr);

/**
 * @brief (member name, number) pairs of an object (U32 kind).
 * @param pstJsonObj the object (borrowed).
 * @param pstKeyValMgr result, cleared first; free it with VerIdAzav_JsonObj_freeKeyValueU32Mgr.
 * @return 0, or -1 (after an error line) as VerIdAzav_JsonObj_getValuesU32.
 */
VY_API int32_t VerIdAzav_JsonObj_getKeyValuesU32(struct json_object *pstJsonObj,
                                                 KeyValueU32Mgr *pstKeyValMgr);
/** @brief As VerIdAzav_JsonObj_getKeyValuesU32 with the Hex kind. */
VY_API int32_t VerIdAzav_JsonObj_getKeyValuesHex(struct json_object *pstJsonObj,
                                                 KeyValueU32Mgr *pstKeyValMgr);
/** @brief As VerIdAzav_JsonObj_getKeyValuesU32 with the U32Mix kind. */
VY_API int32_t VerIdAzav_JsonObj_getKeyValuesU32Mix(struct json_object *pstJsonObj,
                                                    KeyValueU32Mgr *pstKeyValMgr);

/**
 * @brief (atoi of the member name, number) pairs of an object with decimal member names (U32
 * kind); a name without leading digits gives key 0.
 * @param pstJsonObj the object (borrowed).
 * @param pstKeyValMgr result, cleared first; free it with
 * VerIdAzav_JsonObj_freeKeyU32ValueU32Mgr.
 * @return 0, or -1 (after an error line) as VerIdAzav_JsonObj_getValuesU32.
 */
VY_API int32_t VerIdAzav_JsonObj_getKeyU32ValuesU32(struct json_object *pstJsonObj,
                                                    KeyU32ValueU32Mgr *pstKeyValMgr);
/** @brief As VerIdAzav_JsonObj_getKeyU32ValuesU32 with the Hex kind. */
VY_API int32_t VerIdAzav_JsonObj_getKeyU32ValuesHex(struct json_object *pstJsonObj,
                                                    KeyU32ValueU32Mgr *pstKeyValMgr);
/** @brief As VerIdAzav_JsonObj_getKeyU32ValuesU32 with the U32Mix kind. */
VY_API int32_t VerIdAzav_JsonObj_getKeyU32ValuesU32Mix(struct json_object *pstJsonObj,
                                                       KeyU32ValueU32Mgr *pstKeyValMgr);

/**
 * @brief The string elements of an array.
 * @param pstJsonObj the array (borrowed).
 * @param pstStringMgr result, cleared first; free it with VerIdAzav_String_destroyStringMgr.
 * @return 0, or -1 (after an error line) when the result is missing, the input is not a
 * non-empty array, or memory runs out (the result is then empty).
 */
VY_API int32_t VerIdAzav_JsonArray_getStrings(struct json_object *pstJsonObj,
                                              StringMgr *pstStringMgr);
/**
 * @brief The string member values of an object, names dropped.
 * @param pstJsonObj the object (borrowed).
 * @param pstStringMgr result, cleared first; free it with VerIdAzav_String_destroyStringMgr.
 * @return 0, or -1 (after an error line) as VerIdAzav_JsonObj_getValuesU32.
 */
VY_API int32_t VerIdAzav_JsonObj_getStrings(struct json_object *pstJsonObj,
                                            StringMgr *pstStringMgr);
/**
 * @brief One StringMgr per element of an array of objects, each made as
 * VerIdAzav_JsonObj_getStrings makes it.
 * @param pstJsonObj the array (borrowed).
 * @param pstObjStrMgr result, cleared first; free it with VerIdAzav_JsonArray_freeObjStringMgr.
 * @return 0, or -1 (after an error line) as VerIdAzav_JsonArray_getObjValuesU32.
 */
VY_API int32_t VerIdAzav_JsonArray_getObjStrings(struct json_object *pstJsonObj,
                                                 ObjStrMgr *pstObjStrMgr);
/**
 * @brief (atoi of the member name, string) pairs of an object.
 * @param pstJsonObj the object (borrowed).
 * @param pstKeyValMgr result, cleared first; free it with
 * VerIdAzav_JsonObj_freeKeyU32ValueStringMgr.
 * @return 0, or -1 (after an error line) as VerIdAzav_JsonObj_getValuesU32.
 */
VY_API int32_t VerIdAzav_JsonObj_getKeyU32ValuesString(struct json_object *pstJsonObj,
                                                       KeyU32ValueStringMgr *pstKeyValMgr);
/**
 * @brief (member name, string) pairs of an object.
 * @param pstJsonObj the object (borrowed).
 * @param pstKeyValMgr result, cleared first; free it with
 * VerIdAzav_JsonObj_freeKeyValueStringMgr.
 * @return 0, or -1 (after an error line) as VerIdAzav_JsonObj_getValuesU32.
 */
VY_API int32_t VerIdAzav_JsonObj_getKeyValuesString(struct json_object *pstJsonObj,
                                                    KeyValueStringMgr *pstKeyValMgr);

/**
 * @brief Prints a ValU32Mgr as content lines (level bit 0x20000, blue, no prefix): the heading
 * "@%s->VerIdAzav_JsonObj_printValueU32Mgr, count:%d!" (pName, count), then a hexadecimal dump
 * of the numbers (VerIdAzav_PrintBuffer_asHexU32(), labelled
 * "VerIdAzav_JsonObj_printValueU32Mgr()") when there are any.
 * @param pName the caller's label (null prints "NULL").
 * @param pstValU32Mgr the result (borrowed); null prints nothing.
 * Thread-safe for a result no other thread changes.
 */
VY_API void VerIdAzav_JsonObj_printValueU32Mgr(const char *pName, const ValU32Mgr *pstValU32Mgr);
/**
 * @brief Prints an ObjValU32Mgr as content lines (level bit 0x20000, blue, no prefix): the heading
 * "@%s->VerIdAzav_JsonArray_printObjValueU32Mgr, count:%d!" (pName, count), then each element
 * as VerIdAzav_JsonObj_printValueU32Mgr() prints it, labelled " #%d" with its index.
 * @param pName the caller's label (null prints "NULL").
 * @param pstObjValU32Mgr the result (borrowed); null prints nothing.
 * Thread-safe for a result no other thread changes.
 */
VY_API void VerIdAzav_JsonArray_printObjValueU32Mgr(const char *pName,
                                                    const ObjValU32Mgr *pstObjValU32Mgr);
/**
 * @brief Prints an ArrayMgr as content lines (level bit 0x20000, blue, no prefix): the heading
 * "@%s->VerIdAzav_JsonArrayMgr_print, count:%d!" (pName, count), then " Key: %s." with the name
 * and a hexadecimal dump (labelled "VerIdAzav_JsonArrayMgr_print()") for each list that has
 * numbers.
 * @param pName the caller's label (null prints "NULL").
 * @param pstArrayMgr the result (borrowed); null prints nothing.
 * Thread-safe for a result no other thread changes.
 */
VY_API void VerIdAzav_JsonArrayMgr_print(const char *pName, const ArrayMgr *pstArrayMgr);
/**
 * @brief Prints a KeyValueU32Mgr as content lines (level bit 0x20000, blue, no prefix):
 * "@%s->VerIdAzav_JsonObj_printKeyValueU32Mgr, count:%d!" (pName, count), then
 * " Key: %s; Value: 0x%X." per pair.
 * @param pName the caller's label (null prints "NULL").
 * @param pstKeyValMgr the result (borrowed); null prints nothing.
 * Thread-safe for a result no other thread changes.
 */
VY_API void VerIdAzav_JsonObj_printKeyValueU32Mgr(const char *pName,
                                                  const KeyValueU32Mgr *pstKeyValMgr);
/**
 * @brief Prints a KeyU32ValueU32Mgr as content lines (level bit 0x20000, blue, no prefix):
 * "@%s->VerIdAzav_JsonObj_printKeyU32ValueU32Mgr, count:%d!" (pName, count), then
 * " Key: 0x%X; Value: 0x%X." per pair.
 * @param pName the caller's label (null prints "NULL").
 * @param pstKeyValMgr the result (borrowed); null prints nothing.
 * Thread-safe for a result no other thread changes.
 */
VY_API void VerIdAzav_JsonObj_printKeyU32ValueU32Mgr(const char *pName,
                                                     const KeyU32ValueU32Mgr *pstKeyValMgr);
/**
 * @brief Prints a KeyU32ValueStringMgr as content lines (level bit 0x20000, blue, no prefix):
 * "@%s->VerIdAzav_JsonObj_printKeyU32ValueStringMgr, count:%d!" (pName, count), then
 * " Key: 0x%X; Value: %s." per pair.
 * @param pName the caller's label (null prints "NULL").
 * @param pstKeyValMgr the result (borrowed); null prints nothing.
 * Thread-safe for a result no other thread changes.
 */
VY_API void VerIdAzav_JsonObj_printKeyU32ValueStringMgr(const char *pName,
                                                        const KeyU32ValueStringMgr *pstKeyValMgr);
/**
 * @brief Prints a KeyValueStringMgr as content lines (level bit 0x20000, blue, no prefix):
 * "@%s->VerIdAzav_JsonObj_printKeyValueStringMgr, count:%d!" (pName, count), then
 * " Key: %s; Value: %s." per pair.
 * @param pName the caller's label (null prints "NULL").
 * @param pstKeyValMgr the result (borrowed); null prints nothing.
 * Thread-safe for a result no other thread changes.
 */
VY_API void VerIdAzav_JsonObj_printKeyValueStringMgr(const char *pName,
                                                     const KeyValueStringMgr *pstKeyValMgr);
/**
 * @brief Prints an ObjStrMgr as content lines (level bit 0x20000, blue, no prefix): the heading
 * "@%s->VerIdAzav_JsonArray_printObjStringMgr, count:%d!" (pName, count), then each element as
 * VerIdAzav_String_printStringMgr() prints it, labelled " #%d" with its index.
 * @param pName the caller's label (null prints "NULL").
 * @param pstObjStrMgr the result (borrowed); null prints nothing.
 * Thread-safe for a result no other thread changes.
 */
VY_API void VerIdAzav_JsonArray_printObjStringMgr(const char *pName, const ObjStrMgr *pstObjStrMgr);

/**
 * @brief Releases the numbers of a ValU32Mgr and leaves it empty (count 0, no array).
 * @param pstValU32Mgr the result; null, or one whose count is below 1 or that has no array, is left
 * unchanged.
 * @return 0.
 */
VY_API int32_t VerIdAzav_JsonObj_freeValueU32Mgr(ValU32Mgr *pstValU32Mgr);
/**
 * @brief Releases every element's numbers and the element array of an ObjValU32Mgr and leaves it
 * empty (count 0, no array).
 * @param pstObjValU32Mgr the result; null, or one whose count is below 1 or that has no array, is
 * left unchanged.
 * @return 0.
 */
VY_API int32_t VerIdAzav_JsonArray_freeObjValueU32Mgr(ObjValU32Mgr *pstObjValU32Mgr);
/**
 * @brief Releases every name, every list of numbers and the entry array of an ArrayMgr and leaves
 * it empty (count 0, no array).
 * @param pstArrayMgr the result; null, or one whose count is below 1 or that has no array, is left
 * unchanged.
 * @return 0.
 */
VY_API int32_t VerIdAzav_JsonArrayMgr_free(ArrayMgr *pstArrayMgr);
/**
 * @brief Releases every name and the pair array of a KeyValueU32Mgr and leaves it empty (count 0,
 * no array).
 * @param pstKeyValMgr the result; null, or one whose count is below 1 or that has no array, is left
 * unchanged.
 * @return 0.
 */
VY_API int32_t VerIdAzav_JsonObj_freeKeyValueU32Mgr(KeyValueU32Mgr *pstKeyValMgr);
/**
 * @brief Releases the pair array of a KeyU32ValueU32Mgr and leaves it empty (count 0, no array).
 * @param pstKeyValMgr the result; null, or one whose count is below 1 or that has no array, is left
 * unchanged.
 * @return 0.
 */
VY_API int32_t VerIdAzav_JsonObj_freeKeyU32ValueU32Mgr(KeyU32ValueU32Mgr *pstKeyValMgr);
/**
 * @brief Releases every text and the pair array of a KeyU32ValueStringMgr and leaves it empty
 * (count 0, no array).
 * @param pstKeyValMgr the result; null, or one whose count is below 1 or that has no array, is left
 * unchanged.
 * @return 0.
 */
VY_API int32_t VerIdAzav_JsonObj_freeKeyU32ValueStringMgr(KeyU32ValueStringMgr *pstKeyValMgr);
/**
 * @brief Releases every name and text and the pair array of a KeyValueStringMgr and leaves it empty
 * (count 0, no array).
 * @param pstKeyValMgr the result; null, or one whose count is below 1 or that has no array, is left
 * unchanged.
 * @return 0.
 */
VY_API int32_t VerIdAzav_JsonObj_freeKeyValueStringMgr(KeyValueStringMgr *pstKeyValMgr);
/**
 * @brief Releases every element (with VerIdAzav_String_destroyStringMgr()) and the element array of
 * an ObjStrMgr and leaves it empty (count 0, no array).
 * @param pstObjStrMgr the result; null, or one whose count is below 1 or that has no array, is left
 * unchanged.
 * @return 0.
 */
VY_API int32_t VerIdAzav_JsonArray_freeObjStringMgr(ObjStrMgr *pstObjStrMgr);

VY_EXTERN_C_END

#endif /* VERIDAZAV_JSON_EXTRACT_H */
