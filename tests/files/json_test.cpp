// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include <json-c/json.h>

#include "support/alloc_failure.hpp"
#include "support/tempdir.hpp"

namespace json_test
{

const ModuleLines kLog("vycomm_json.cpp");
const ModuleLines kFileLog("vycomm_file.cpp");
// Prefilled into output arrays so that a slot nobody wrote can be told from a converted 0 and from
// 0xFFFFFFFF, which object extraction stores for a refused member.
const uint32_t kUnwritten = 0xA5A5A5A5u;

// The number in the line is json-c's json_type of the value that was found, while the name is the
// type that was wanted. The numbers used below are 0 null, 1 boolean, 2 double, 3 int, 4 object, 5
// array and 6 string, so typeErr(f, 3, "string") describes an integer met where text was needed.
std::string typeErr(const std::string &func, int type, const char *expected)
{
    return kLog.err(func, "if (pstJsonObj->o_type:" + std::to_string(type) + " != json_type_" +
                              expected + ") <Error>!\n");
}

using Callback = std::function<int32_t(json_object *)>;

// pArg must point to a live Callback, because it is dereferenced without a check. A test may pass
// trampoline with a null argument only where the parse fails before the callback is reached. The
// return value travels back out through the parser.
int32_t trampoline(json_object *pstRoot, void *pArg)
{
    return (*static_cast<Callback *>(pArg))(pstRoot);
}

// Parses a copy of text (NUL-terminated after its bytes) and runs fn on the root.
int32_t withJson(const std::string &text, const Callback &fn)
{
    // The parser takes a writable buffer and restores scrambled text inside it, so it gets a
    // private copy and the caller's text stays as it was. Both locals live until the parse call
    // returns, which is as long as the callback needs them.
    std::string buf = text;
    Callback cb = fn;
    return VerIdAzav_Json_parseBuffer(buf.data(), (int32_t)buf.size(), trampoline, &cb);
}

// The tree in json-c's plain form, or "" when the buffer does not parse.
std::string treeOfBuffer(std::string &buf)
{
    // Stays empty when the parser fails, because the callback that fills it is then not run. The
    // buffer is taken by reference, so the caller can inspect the bytes afterwards.
    std::string tree;
    Callback cb = [&](json_object *o) {
        // json-c owns the returned characters and ties them to the object, so they are copied into
        // tree before the callback ends.
        tree = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
        return 0;
    };
    VerIdAzav_Json_parseBuffer(buf.data(), (int32_t)buf.size(), trampoline, &cb);
    return tree;
}

std::string treeOfFile(const std::string &path)
{
    // Works like treeOfBuffer, but through the file entry point; an empty string again means that
    // the callback did not run.
    std::string tree;
    Callback cb = [&](json_object *o) {
        tree = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
        return 0;
    };
    VerIdAzav_Json_parse(path.c_str(), trampoline, &cb);
    return tree;
}

// Exact inverses of the two stored forms.
std::string scrambleRotate(const std::string &plain)
{
    // Byte i turns right by (i + 1) % 8 places, counted from the first byte after the marker, so
    // every eighth byte stays unchanged. For '[' = 0x5B at i = 0, one place gives 0xAD. The
    // uint8_t cast matters: std::rotr needs an unsigned type, and the width must be 8 bits.
    std::string s = plain;
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = (char)std::rotr((uint8_t)s[i], (int)((i + 1) % 8));
    return "VYFV1001" + s;
}

std::string scrambleShift(const std::string &plain)
{
    std::string s = plain;
    // Counts just the bytes that are changed, so the shift runs 1, 2, 3, 0 over those and ignores
    // spaces, control bytes, quotes and backslashes in between. Counting the skipped bytes too
    // would put every later byte out of step with the reader.
    uint32_t k = 0;
    for (char &c : s) {
        // Without the cast, bytes above 0x7F would be negative where char is signed and would be
        // skipped as if they were control bytes.
        const uint8_t p = (uint8_t)c;
        if (p <= 0x20 || p == 0x22 || p == 0x5C)
            continue;
        const uint8_t d = (uint8_t)(++k % 4);
        // The shift moves away from 0x5C on both sides, so a changed byte stays on its own side
        // and the reader can tell from it whether to add or subtract. '[' (0x5B) with d = 1
        // becomes 'Z' (0x5A), and ']' (0x5D) with d = 1 becomes '^' (0x5E). A '#' (0x23) with d =
        // 1 would become a quote, which the check below rejects.
        const unsigned out = p > 0x5C ? p + d : p - d;
        // The form cannot hold every byte: the result must be counted again by the reader.
        EXPECT_TRUE(out <= 0xFF && out > 0x20 && out != 0x22 && out != 0x5C) << c;
        c = (char)out;
    }
    return "VYFV1002" + s;
}

// Mixes spaces, quotes and an escaped backslash, which the shifted form leaves alone, with
// characters just below 0x5C ('Z', '[') and just above it (']', '^', '_'), where the direction of
// the shift changes. Text added here must also pass the range check in scrambleShift.
const char kSample[] = "{\"name\": \"eth0\", \"ip\": \"10.0.0.2\", \"list\": [1, 2, 30],"
                       " \"path\": \"a\\\\b\", \"on\": true, \"sub\": {\"k~\": \"Zz{}|[]^_`\"}}";

TEST(JsonLoad, PlainAndMarkedFilesGiveTheSameTree)
{
    TempDir dir;
    writeFile(dir.file("plain.json"), kSample);
    writeFile(dir.file("marked.json"), std::string("XXXXXXXX") + kSample);
    writeFile(dir.file("rotated.json"), scrambleRotate(kSample));
    writeFile(dir.file("shifted.json"), scrambleShift(kSample));
    const std::string tree = treeOfFile(dir.file("plain.json"));
    // Stops the test if even the plain file fails to parse; otherwise four failures would all give
    // "" and compare as equal.
    ASSERT_NE(tree, "");
    EXPECT_NE(tree.find("\"k~\":\"Zz{}|[]^_`\""), std::string::npos) << tree;
    for (const char *name : {"marked.json", "rotated.json", "shifted.json"})
        EXPECT_EQ(treeOfFile(dir.file(name)), tree) << name;
}

// The parser changes the caller's buffer: the text is restored and the eight marker bytes become
// 'X'. That overwrite is what keeps the second pass from decoding the text again, so both the tree
// and the bytes are compared after each parse.
TEST(JsonLoad, ScrambledBuffersAreRestoredInPlaceOnce)
{
    std::string plain;
    {
        std::string buf = kSample;
        plain = treeOfBuffer(buf);
    }
    for (auto scramble : {scrambleRotate, scrambleShift}) {
        std::string buf = scramble(kSample);
        EXPECT_EQ(treeOfBuffer(buf), plain);
        EXPECT_EQ(buf, std::string("XXXXXXXX") + kSample);
        // The marker was overwritten: a second parse reads the same bytes as plain text.
        EXPECT_EQ(treeOfBuffer(buf), plain);
        EXPECT_EQ(buf, std::string("XXXXXXXX") + kSample);
    }
}

// The stored bytes are written out here instead of coming from the scramble helpers, so an error
// shared by a helper and the reader would still show.
TEST(JsonLoad, StoredFormsByHand)
{
    // '[7]' rotated right by 1, 2, 3 places.
    std::string rotated = "VYFV1001\xAD\xCD\xAB";
    EXPECT_EQ(treeOfBuffer(rotated), "[7]");
    EXPECT_EQ(rotated, "XXXXXXXX[7]");
    // '[7, "a"]': '[' +1, '7' +2, ',' +3, 'a' +0, ']' -1; space and quotes stay and do not count.
    std::string shifted = "VYFV1002Z5) \"a\"^";
    EXPECT_EQ(treeOfBuffer(shifted), "[7,\"a\"]");
    EXPECT_EQ(shifted, "XXXXXXXX[7, \"a\"]");
    // Shorter than a marker, or an unknown marker: the whole buffer is the text.
    std::string shortBuf = "[1]";
    EXPECT_EQ(treeOfBuffer(shortBuf), "[1]");
    // At 11 bytes this is longer than a marker and therefore reaches the marker comparison. If its
    // first eight bytes were dropped as a marker, just three spaces would remain and the parse
    // would fail.
    std::string other = "   [1,2]   ";
    EXPECT_EQ(treeOfBuffer(other), "[1,2]");
}

TEST(JsonLoad, ResultsAndFailures)
{
    EXPECT_EQ(withJson("{\"a\":1}", [](json_object *) { return 42; }), 42);
    std::string buf = "[1]";
    EXPECT_EQ(VerIdAzav_Json_parseBuffer(buf.data(), 3, nullptr, nullptr), 0);

    TempDir dir;
    writeFile(dir.file("empty.json"), "");
    writeFile(dir.file("bad.json"), "{\"a\":");
    const std::string missing = dir.file("missing.json");
    struct Case {
        std::function<int32_t()> call;
        std::string err;
    } cases[] = {
        {[] { return VerIdAzav_Json_parse(nullptr, trampoline, nullptr); },
         kLog.err("VerIdAzav_Json_parse", "if (!pJsonFile)!\n")},
        {[&] { return VerIdAzav_Json_parse(dir.file("empty.json").c_str(), nullptr, nullptr); },
         kLog.err("VerIdAzav_Json_parse", "Invalid fileSize: 0!\n") +
             kLog.err("VerIdAzav_Json_parse", "in " + dir.file("empty.json") + ": empty file\n")},
        {[&] { return VerIdAzav_Json_parse(missing.c_str(), nullptr, nullptr); },
         kFileLog.err("VerIdAzav_File_getSize", "open() Failed, " + missing + "!\n") +
             kLog.err("VerIdAzav_Json_parse", "Invalid fileSize: -1!\n") +
             kLog.err("VerIdAzav_Json_parse", "in " + missing + ": " + strerror(ENOENT) + "\n")},
        {[&] { return VerIdAzav_Json_parse(dir.file("bad.json").c_str(), nullptr, nullptr); },
         kLog.err("VerIdAzav_Json_parseBuffer", "json_tokener_parse() Failed!\n") +
             kLog.err("VerIdAzav_Json_parse", "in " + dir.file("bad.json") +
                                                  ", line 1: unexpected end of data (offset 5)\n")},
        {[] { return VerIdAzav_Json_parseBuffer(nullptr, 0, nullptr, nullptr); },
         kLog.err("VerIdAzav_Json_parseBuffer", "if (!pBuf)!\n")},
    };
    for (const Case &c : cases) {
        int32_t res = 0;
        auto out = capture([&] { res = c.call(); });
        EXPECT_EQ(res, -1);
        EXPECT_EQ(normalize(out.err), c.err);
    }
}

// A text that does not parse: the fixed line, then where json-c stopped (line, its reason, the
// offset from the start of the file or buffer, a marker counted), for a file and for a buffer.
TEST(JsonLoad, ParseFailuresSayWhere)
{
    TempDir dir;
    struct Case {
        const char *text;
        std::string where;
    } cases[] = {
        {"XXXXXXXX{\n  \"a\": 1,\n  \"b\" 2\n}\n",
         "line 3: object property name separator ':' expected (offset 26)"},
        {"[1,\n2,\n}", "line 3: unexpected character (offset 7)"},
        {"{\"a\":[1,2}", "line 1: array value separator ',' expected (offset 9)"},
        {"\"a\x1b[2J", "line 1: unexpected end of data (offset 6)"}, // json-c stops past the end
        {"null", "line 1: the value is null (offset 4)"}, // no tree: fails as it always did
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.text);
        const std::string path = dir.file("bad.json");
        writeFile(path, tc.text);
        auto out =
            capture([&] { EXPECT_EQ(VerIdAzav_Json_parse(path.c_str(), nullptr, nullptr), -1); });
        const std::string fixed =
            kLog.err("VerIdAzav_Json_parseBuffer", "json_tokener_parse() Failed!\n");
        EXPECT_EQ(normalize(out.err),
                  fixed + kLog.err("VerIdAzav_Json_parse", "in " + path + ", " + tc.where + "\n"));
        std::string buf = tc.text;
        out = capture([&] {
            EXPECT_EQ(VerIdAzav_Json_parseBuffer(buf.data(), static_cast<int32_t>(buf.size()),
                                                 nullptr, nullptr),
                      -1);
        });
        EXPECT_EQ(normalize(out.err), fixed + kLog.err("VerIdAzav_Json_parseBuffer",
                                                       "in <buffer>, " + tc.where + "\n"));
    }
}

// Bytes of the file shown in a line are escaped: a hostile file cannot write to the terminal.
TEST(JsonLoad, ControlBytesOfTheInputAreShownEscaped)
{
    TempDir dir;
    const std::string path = dir.file("hostile.json");
    writeFile(path, "{\"\x1b]0;pwn\x07\":[1],\r\n\t\"b\":[2]}");
    LogLevelGuard level(0xFFFFFFFFu, 1);
    ArrayMgr st = {};
    auto out = capture([&] {
        VerIdAzav_Json_parse(
            path.c_str(),
            [](json_object *pRoot, void *pArg) {
                return VerIdAzav_JsonArrayMgr_getU32(pRoot, static_cast<ArrayMgr *>(pArg));
            },
            &st);
    });
    VerIdAzav_JsonArrayMgr_free(&st);
    EXPECT_EQ(normalize(out.out),
              kLog.dbg("VerIdAzav_Json_parse", "Json Parsing:" + path + ".\n") +
                  kLog.dbg("VerIdAzav_Json_parseBuffer",
                           "Json Parsing:{\"\\x1b]0;pwn\\x07\":[1],\\x0d\n\t\"b\":[2]}.\n") +
                  kLog.dbg("JsonArrayMgr_getU32OrHex", "Key at index 0 is [\\x1b]0;pwn\\x07]\n") +
                  kLog.dbg("JsonArrayMgr_getU32OrHex", "Key at index 1 is [b]\n"));

    // The line that says where shows a path escaped as well.
    out = capture([&] { VerIdAzav_Json_parse(dir.file("gone\x1b[2J").c_str(), nullptr, nullptr); });
    EXPECT_NE(normalize(out.err).find("in " + dir.file("gone\\x1b[2J") + ": " + strerror(ENOENT)),
              std::string::npos);
}

TEST(JsonLoad, DebugLinesNameThePathAndTheText)
{
    TempDir dir;
    const std::string path = dir.file("a.json");
    // The file carries a marker, yet the expected second line shows just "[1]": the text is logged
    // from behind the marker, after the form has been recognised.
    writeFile(dir.file("a.json"), "XXXXXXXX[1]");
    LogLevelGuard level(0xFFFFFFFFu, 1);
    auto out = capture([&] { VerIdAzav_Json_parse(path.c_str(), nullptr, nullptr); });
    EXPECT_EQ(normalize(out.out),
              kLog.dbg("VerIdAzav_Json_parse", "Json Parsing:" + path + ".\n") +
                  kLog.dbg("VerIdAzav_Json_parseBuffer", "Json Parsing:[1].\n"));
}

// ---------------------------------------------------------------- numbers

using ArrayFn = int32_t (*)(json_object *, uint32_t *, int32_t);

// One array goes through three conversions. Plain U32 reads "0x1F" as decimal and stops at the
// 'x', giving 0. Hex reads "10" as 16 but refuses the integer 20 and leaves its slot untouched.
// Mix picks the base from the prefix, giving 10 and 31. The result is 3 each time, because it
// counts the elements walked, including refused ones.
TEST(JsonNumbers, ArrayKinds)
{
    struct Case {
        ArrayFn fn;
        std::vector<uint32_t> values;
        std::string err;
    } cases[] = {
        {VerIdAzav_JsonArray_getU32, {10, 20, 0}, ""},
        {VerIdAzav_JsonArray_getHex, {16, kUnwritten, 31}, typeErr("ArrayToU32", 3, "string")},
        {VerIdAzav_JsonArray_getU32Mix, {10, 20, 31}, ""},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> values(4, kUnwritten);
        int32_t res = 0;
        auto out = capture([&] {
            withJson("[\"10\", 20, \"0x1F\"]", [&](json_object *o) {
                res = c.fn(o, values.data(), 4);
                return 0;
            });
        });
        EXPECT_EQ(res, 3);
        EXPECT_EQ(std::vector<uint32_t>(values.begin(), values.begin() + 3), c.values);
        // The capacity passed is 4 but the array has three elements, so the slot behind them must
        // keep its fill.
        EXPECT_EQ(values[3], kUnwritten);
        EXPECT_EQ(normalize(out.err), c.err);
    }
}

TEST(JsonNumbers, ArrayLimitsNullEndAndWrongInput)
{
    uint32_t values[6];
    std::fill(values, values + 6, kUnwritten);
    auto out = capture([&] {
        // Five elements against a capacity of 3: the surplus is reported, the first three are
        // still converted, and the result is the number that fitted, not an error code.
        withJson("[1, 2, 3, 4, 5]", [&](json_object *o) {
            EXPECT_EQ(VerIdAzav_JsonArray_getU32(o, values, 3), 3);
            return 0;
        });
    });
    EXPECT_EQ(normalize(out.err),
              kLog.err("JsonArray_toHexOrU32", "arrayCount:5 > valCountMax:3!\n"));
    EXPECT_EQ(values[2], 3u);
    EXPECT_EQ(values[3], kUnwritten);

    out = capture([&] {
        // A null element ends the walk, so the 9 behind it is not read and the result is 1. A
        // capacity of 0 gives 0 together with the capacity message.
        withJson("[7, null, 9]", [&](json_object *o) {
            EXPECT_EQ(VerIdAzav_JsonArray_getU32Mix(o, values, 6), 1);
            EXPECT_EQ(VerIdAzav_JsonArray_getU32(o, values, 0), 0);
            return 0;
        });
        // An empty array gives 0 and no message here, unlike the extractors that build a result
        // struct, which return -1 for it.
        withJson("[]", [&](json_object *o) {
            EXPECT_EQ(VerIdAzav_JsonArray_getHex(o, values, 6), 0);
            return 0;
        });
        // An object root and a null pointer both give -1. The null pointer is reported as type 0,
        // since json-c represents JSON null as a null pointer.
        withJson("{\"a\":[1]}", [&](json_object *o) {
            EXPECT_EQ(VerIdAzav_JsonArray_getU32(o, values, 6), -1);
            EXPECT_EQ(VerIdAzav_JsonArray_getU32(nullptr, values, 6), -1);
            return 0;
        });
    });
    EXPECT_EQ(values[0], 7u);
    EXPECT_EQ(normalize(out.err),
              kLog.err("JsonArray_toHexOrU32", "arrayCount:3 > valCountMax:0!\n") +
                  typeErr("JsonArray_toHexOrU32", 4, "array") +
                  typeErr("JsonArray_toHexOrU32", 0, "array"));
}

TEST(JsonNumbers, ObjectValuesAndIntegerCuts)
{
    // Starts with a stale count of 7, so the later check for 2 proves that the extractor sets the
    // count itself.
    ValU32Mgr st = {7, nullptr};
    auto out = capture([&] {
        withJson("{\"x\":\"ff\",\"y\":3}", [&](json_object *o) {
            EXPECT_EQ(VerIdAzav_JsonObj_getValuesHex(o, &st), 0);
            return 0;
        });
    });
    ASSERT_EQ(st.count, 2);
    EXPECT_EQ(st.pValue[0], 255u);
    // A refused member does not fail the call: the result stays 0 and the slot becomes 0xFFFFFFFF,
    // so later values keep their positions.
    EXPECT_EQ(st.pValue[1], 0xFFFFFFFFu);
    EXPECT_EQ(normalize(out.err), typeErr("ObjToU32", 3, "string"));
    EXPECT_EQ(VerIdAzav_JsonObj_freeValueU32Mgr(&st), 0);
    EXPECT_EQ(st.count, 0);
    EXPECT_EQ(st.pValue, nullptr);

    // Integers keep their low 32 bits: 4294967297 is 2^32 + 1 and gives 1, and
    // 18446744073709551614 is 2^64 - 2 and gives 0xFFFFFFFE. Text is cut the same way, so
    // "4294967298" gives 2. The integer -1 gives 0xFFFFFFFF, the value also stored for a refused
    // member, so the two differ just by the logged error.
    withJson("{\"a\":\"12\",\"b\":true,\"c\":false,\"d\":4294967297,\"e\":-1,"
             "\"f\":18446744073709551614,\"g\":\"0x10\",\"h\":\"010\",\"i\":\"4294967298\"}",
             [&](json_object *o) {
                 EXPECT_EQ(VerIdAzav_JsonObj_getValuesU32(o, &st), 0);
                 EXPECT_EQ(
                     std::vector<uint32_t>(st.pValue, st.pValue + st.count),
                     (std::vector<uint32_t>{12, 1, 0, 1, 0xFFFFFFFFu, 0xFFFFFFFEu, 0, 10, 2}));
                 VerIdAzav_JsonObj_freeValueU32Mgr(&st);
                 EXPECT_EQ(VerIdAzav_JsonObj_getValuesU32Mix(o, &st), 0);
                 EXPECT_EQ(st.pValue[6], 16u);
                 EXPECT_EQ(st.pValue[7], 10u); // a leading 0 is not octal
                 VerIdAzav_JsonObj_freeValueU32Mgr(&st);
                 return 0;
             });
}

// json-c keeps members in insertion order, and the names z, a, m are deliberately unsorted so that
// a sorting container would be noticed.
TEST(JsonNumbers, KeyedResultsKeepFileOrder)
{
    KeyValueU32Mgr kv;
    KeyU32ValueU32Mgr kk;
    withJson("{\"z\":1,\"a\":\"2\",\"m\":3}", [&](json_object *o) {
        EXPECT_EQ(VerIdAzav_JsonObj_getKeyValuesU32(o, &kv), 0);
        return 0;
    });
    // The names are read after withJson has returned, so a result must stay valid beyond the parse
    // call.
    ASSERT_EQ(kv.count, 3);
    std::vector<std::string> keys;
    for (int i = 0; i < kv.count; ++i)
        keys.push_back(std::string(kv.pstKeyVal[i].pKey) + "=" +
                       std::to_string(kv.pstKeyVal[i].value));
    EXPECT_EQ(keys, (std::vector<std::string>{"z=1", "a=2", "m=3"}));
    VerIdAzav_JsonObj_freeKeyValueU32Mgr(&kv);
    EXPECT_EQ(kv.pstKeyVal, nullptr);

    // Names become numbers too. A name without digits gives key 0, which cannot be told from a
    // real "0" member. The value "0x8" is 0 when read as decimal here and 8 in the Hex variant
    // below.
    withJson("{\"1\":\"5\",\"17\":7,\"x\":\"0x8\"}", [&](json_object *o) {
        EXPECT_EQ(VerIdAzav_JsonObj_getKeyU32ValuesU32(o, &kk), 0);
        return 0;
    });
    ASSERT_EQ(kk.count, 3);
    EXPECT_EQ(kk.pstKeyVal[0].key, 1u);
    EXPECT_EQ(kk.pstKeyVal[0].value, 5u);
    EXPECT_EQ(kk.pstKeyVal[1].key, 17u);
    EXPECT_EQ(kk.pstKeyVal[1].value, 7u);
    EXPECT_EQ(kk.pstKeyVal[2].key, 0u); // atoi of a name without digits
    EXPECT_EQ(kk.pstKeyVal[2].value, 0u);
    VerIdAzav_JsonObj_freeKeyU32ValueU32Mgr(&kk);
    withJson("{\"1\":\"5\",\"17\":\"0x8\"}", [&](json_object *o) {
        EXPECT_EQ(VerIdAzav_JsonObj_getKeyU32ValuesHex(o, &kk), 0);
        EXPECT_EQ(kk.pstKeyVal[1].value, 8u);
        VerIdAzav_JsonObj_freeKeyU32ValueU32Mgr(&kk);
        return 0;
    });
}

// Each member keeps its slot even if it holds no usable array, so slot i matches member i. A
// string member and an empty array are both logged and then stored with their name, count 0 and a
// null value pointer, while the call still returns 0. Users must check the count before reading
// values.
TEST(JsonNumbers, ArrayMgrKeepsMembersItCannotConvert)
{
    ArrayMgr st;
    LogLevelGuard level(0xFFFFFFFFu, 1);
    auto out = capture([&] {
        withJson("{\"a\":[1,2],\"b\":\"x\",\"c\":[]}", [&](json_object *o) {
            EXPECT_EQ(VerIdAzav_JsonArrayMgr_getU32(o, &st), 0);
            return 0;
        });
    });
    EXPECT_EQ(normalize(out.err), typeErr("UxArray_parse", 6, "array") +
                                      kLog.err("UxArray_parse", "arrayCount:0 <= 0 <Error>!\n"));
    const std::string f = "JsonArrayMgr_getU32OrHex";
    // Searched for as one joined block, so the three lines must follow each other directly and in
    // index order, while other debug output may stand before or after them.
    EXPECT_NE(normalize(out.out).find(kLog.dbg(f, "Key at index 0 is [a]\n") +
                                      kLog.dbg(f, "Key at index 1 is [b]\n") +
                                      kLog.dbg(f, "Key at index 2 is [c]\n")),
              std::string::npos);
    ASSERT_EQ(st.count, 3);
    EXPECT_STREQ(st.pstArray[0].pKey, "a");
    ASSERT_EQ(st.pstArray[0].count, 2);
    EXPECT_EQ(st.pstArray[0].pValue[0], 1u);
    EXPECT_EQ(st.pstArray[0].pValue[1], 2u);
    for (int i : {1, 2}) {
        EXPECT_STREQ(st.pstArray[i].pKey, i == 1 ? "b" : "c");
        EXPECT_EQ(st.pstArray[i].count, 0);
        EXPECT_EQ(st.pstArray[i].pValue, nullptr);
    }
    VerIdAzav_JsonArrayMgr_free(&st);
    EXPECT_EQ(st.count, 0);

    // A member whose walk ends at once (null first) converts to nothing; Hex keeps the slots of
    // refused integers zero.
    out = capture([&] {
        // For "n" the leading null stops the walk at 0 elements, which is logged and stored as an
        // empty slot. For "h" the text "a" gives 10 and the integer 2 is refused, yet the count
        // stays 2 and the refused slot reads 0. With a caller's own array that slot would keep its
        // old content.
        withJson("{\"n\":[null,1],\"h\":[\"a\",2]}", [&](json_object *o) {
            EXPECT_EQ(VerIdAzav_JsonArrayMgr_getHex(o, &st), 0);
            return 0;
        });
    });
    EXPECT_EQ(normalize(out.err),
              kLog.err("UxArray_parse", "res: 0 <= 0!\n") + typeErr("ArrayToU32", 3, "string"));
    EXPECT_EQ(st.pstArray[0].count, 0);
    ASSERT_EQ(st.pstArray[1].count, 2);
    EXPECT_EQ(st.pstArray[1].pValue[0], 10u);
    EXPECT_EQ(st.pstArray[1].pValue[1], 0u);
    VerIdAzav_JsonArrayMgr_free(&st);
}

TEST(JsonNumbers, ArrayOfObjects)
{
    ObjValU32Mgr st;
    withJson("[{\"a\":1,\"b\":\"0x10\"},{\"c\":\"7\"}]", [&](json_object *o) {
        EXPECT_EQ(VerIdAzav_JsonArray_getObjValuesU32Mix(o, &st), 0);
        return 0;
    });
    ASSERT_EQ(st.count, 2);
    ASSERT_EQ(st.pstValueU32Mgr[0].count, 2);
    EXPECT_EQ(st.pstValueU32Mgr[0].pValue[1], 16u);
    ASSERT_EQ(st.pstValueU32Mgr[1].count, 1);
    EXPECT_EQ(st.pstValueU32Mgr[1].pValue[0], 7u);
    VerIdAzav_JsonArray_freeObjValueU32Mgr(&st);
    EXPECT_EQ(st.count, 0);
    EXPECT_EQ(st.pstValueU32Mgr, nullptr);

    auto out = capture([&] {
        // Two levels of strictness meet here. The integer inside the first object is logged but
        // tolerated, whereas the element 5 is not an object and fails the whole call. The values
        // already gathered from the first object are dropped, leaving an empty result.
        withJson("[{\"a\":1},5]", [&](json_object *o) {
            EXPECT_EQ(VerIdAzav_JsonArray_getObjValuesHex(o, &st), -1);
            return 0;
        });
    });
    EXPECT_EQ(st.count, 0);
    EXPECT_EQ(st.pstValueU32Mgr, nullptr);
    EXPECT_EQ(normalize(out.err),
              typeErr("ObjToU32", 3, "string") + typeErr("JsonObj_getValuesU32OrHex", 3, "object"));
}

// Every extractor on an empty object and an empty array.
TEST(JsonEmpty, EveryExtractorRefusesEmptyInput)
{
    const std::string noMembers = "Invalid valCount:0 <= 0!\n";
    struct Case {
        const char *name;
        std::function<int32_t(json_object *)> fn;
        std::string onObject; // expected error for '{}'
        std::string onArray;  // expected error for '[]'
    };
    // The lambdas stored in cases refer to these structs by reference, so they must be declared
    // outside the table and outlive the loop at the end.
    ValU32Mgr v;
    ObjValU32Mgr ov;
    ArrayMgr am;
    KeyValueU32Mgr kv;
    KeyU32ValueU32Mgr kk;
    StringMgr sm;
    ObjStrMgr os;
    KeyU32ValueStringMgr ks;
    KeyValueStringMgr kvs;
    std::vector<Case> cases;
    // Registers an extractor that wants an object: "{}" must give emptyText and "[]" a type error
    // with type 5. func is the name that appears in the log, which for the number extractors is
    // one function shared by the U32, Hex and Mix entries.
    auto obj = [&](const char *name, std::function<int32_t(json_object *)> fn,
                   const std::string &func, const std::string &emptyText) {
        cases.push_back({name, fn, kLog.err(func, emptyText), typeErr(func, 5, "object")});
    };
    // The mirror image for extractors that want an array: "{}" is now the wrong type, 4, and "[]"
    // is the empty input.
    auto arr = [&](const char *name, std::function<int32_t(json_object *)> fn,
                   const std::string &func) {
        cases.push_back({name, fn, typeErr(func, 4, "array"), kLog.err(func, noMembers)});
    };
    const std::string values = "JsonObj_getValuesU32OrHex";
    obj(
        "getValuesU32", [&](json_object *o) { return VerIdAzav_JsonObj_getValuesU32(o, &v); },
        values, noMembers);
    obj(
        "getValuesHex", [&](json_object *o) { return VerIdAzav_JsonObj_getValuesHex(o, &v); },
        values, noMembers);
    obj(
        "getValuesU32Mix", [&](json_object *o) { return VerIdAzav_JsonObj_getValuesU32Mix(o, &v); },
        values, noMembers);
    const std::string mgr = "JsonArrayMgr_getU32OrHex";
    obj(
        "ArrayMgr_getU32", [&](json_object *o) { return VerIdAzav_JsonArrayMgr_getU32(o, &am); },
        mgr, "arrayCount:0 <= 0!\n");
    obj(
        "ArrayMgr_getHex", [&](json_object *o) { return VerIdAzav_JsonArrayMgr_getHex(o, &am); },
        mgr, "arrayCount:0 <= 0!\n");
    obj(
        "ArrayMgr_getU32Mix",
        [&](json_object *o) { return VerIdAzav_JsonArrayMgr_getU32Mix(o, &am); }, mgr,
        "arrayCount:0 <= 0!\n");
    const std::string keyed = "JsonObj_getKeyValuesU32OrHex";
    obj(
        "getKeyValuesU32",
        [&](json_object *o) { return VerIdAzav_JsonObj_getKeyValuesU32(o, &kv); }, keyed,
        noMembers);
    obj(
        "getKeyValuesHex",
        [&](json_object *o) { return VerIdAzav_JsonObj_getKeyValuesHex(o, &kv); }, keyed,
        noMembers);
    obj(
        "getKeyValuesU32Mix",
        [&](json_object *o) { return VerIdAzav_JsonObj_getKeyValuesU32Mix(o, &kv); }, keyed,
        noMembers);
    const std::string numKeyed = "JsonObj_getKeyU32ValuesU32OrHex";
    obj(
        "getKeyU32ValuesU32",
        [&](json_object *o) { return VerIdAzav_JsonObj_getKeyU32ValuesU32(o, &kk); }, numKeyed,
        noMembers);
    obj(
        "getKeyU32ValuesHex",
        [&](json_object *o) { return VerIdAzav_JsonObj_getKeyU32ValuesHex(o, &kk); }, numKeyed,
        noMembers);
    obj(
        "getKeyU32ValuesU32Mix",
        [&](json_object *o) { return VerIdAzav_JsonObj_getKeyU32ValuesU32Mix(o, &kk); }, numKeyed,
        noMembers);
    obj(
        "JsonObj_getStrings", [&](json_object *o) { return VerIdAzav_JsonObj_getStrings(o, &sm); },
        "VerIdAzav_JsonObj_getStrings", noMembers);
    obj(
        "getKeyU32ValuesString",
        [&](json_object *o) { return VerIdAzav_JsonObj_getKeyU32ValuesString(o, &ks); },
        "VerIdAzav_JsonObj_getKeyU32ValuesString", noMembers);
    obj(
        "getKeyValuesString",
        [&](json_object *o) { return VerIdAzav_JsonObj_getKeyValuesString(o, &kvs); },
        "VerIdAzav_JsonObj_getKeyValuesString", noMembers);
    const std::string objValues = "JsonArray_getObjValuesU32OrHex";
    arr(
        "getObjValuesU32",
        [&](json_object *o) { return VerIdAzav_JsonArray_getObjValuesU32(o, &ov); }, objValues);
    arr(
        "getObjValuesHex",
        [&](json_object *o) { return VerIdAzav_JsonArray_getObjValuesHex(o, &ov); }, objValues);
    arr(
        "getObjValuesU32Mix",
        [&](json_object *o) { return VerIdAzav_JsonArray_getObjValuesU32Mix(o, &ov); }, objValues);
    arr(
        "JsonArray_getStrings",
        [&](json_object *o) { return VerIdAzav_JsonArray_getStrings(o, &sm); },
        "VerIdAzav_JsonArray_getStrings");
    arr(
        "getObjStrings", [&](json_object *o) { return VerIdAzav_JsonArray_getObjStrings(o, &os); },
        "VerIdAzav_JsonArray_getObjStrings");
    // 15 object extractors and 5 array extractors. A row that is added or lost must be matched
    // here.
    ASSERT_EQ(cases.size(), 20u);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *text : {"{}", "[]"}) {
            int32_t res = 0;
            auto out = capture([&] {
                withJson(text, [&](json_object *o) {
                    res = c.fn(o);
                    return 0;
                });
            });
            EXPECT_EQ(res, -1) << text;
            // The first character of the text selects the column of the expected error.
            EXPECT_EQ(normalize(out.err), text[0] == '{' ? c.onObject : c.onArray) << text;
        }
    }
    // Nothing was handed out.
    EXPECT_EQ(v.pValue, nullptr);
    EXPECT_EQ(am.pstArray, nullptr);
    EXPECT_EQ(sm.ppString, nullptr);
    EXPECT_EQ(os.pObjStrMgr, nullptr);
    EXPECT_EQ(kvs.pstKeyVal, nullptr);
}

// ---------------------------------------------------------------- strings

TEST(JsonStrings, ExtractorsAndPrint)
{
    KeyValueStringMgr kv;
    withJson("{\"ip\":\"10.0.0.2\",\"mask\":\"255.0.0.0\"}", [&](json_object *o) {
        EXPECT_EQ(VerIdAzav_JsonObj_getKeyValuesString(o, &kv), 0);
        return 0;
    });
    ASSERT_EQ(kv.count, 2);
    EXPECT_STREQ(kv.pstKeyVal[0].pKey, "ip");
    EXPECT_STREQ(kv.pstKeyVal[0].pValue, "10.0.0.2");
    EXPECT_STREQ(kv.pstKeyVal[1].pKey, "mask");
    EXPECT_STREQ(kv.pstKeyVal[1].pValue, "255.0.0.0");
    auto out = capture([&] { VerIdAzav_JsonObj_printKeyValueStringMgr("net", &kv); });
    EXPECT_EQ(out.out,
              contentLine("34", "@net->VerIdAzav_JsonObj_printKeyValueStringMgr, count:2!\n") +
                  contentLine("34", " Key: ip; Value: 10.0.0.2.\n") +
                  contentLine("34", " Key: mask; Value: 255.0.0.0.\n"));
    VerIdAzav_JsonObj_freeKeyValueStringMgr(&kv);
    EXPECT_EQ(kv.count, 0);

    StringMgr sm;
    // The empty string in the middle counts as an item of its own, so "b c" is found at index 2.
    withJson("[\"a\",\"\",\"b c\"]", [&](json_object *o) {
        EXPECT_EQ(VerIdAzav_JsonArray_getStrings(o, &sm), 0);
        return 0;
    });
    ASSERT_EQ(sm.count, 3);
    EXPECT_STREQ(sm.ppString[2], "b c");
    VerIdAzav_String_destroyStringMgr(&sm);

    withJson("{\"x\":\"1\",\"y\":\"two\"}", [&](json_object *o) {
        EXPECT_EQ(VerIdAzav_JsonObj_getStrings(o, &sm), 0);
        return 0;
    });
    ASSERT_EQ(sm.count, 2);
    EXPECT_STREQ(sm.ppString[1], "two");
    VerIdAzav_String_destroyStringMgr(&sm);

    KeyU32ValueStringMgr ks;
    withJson("{\"3\":\"eth0\",\"12\":\"eth1\"}", [&](json_object *o) {
        EXPECT_EQ(VerIdAzav_JsonObj_getKeyU32ValuesString(o, &ks), 0);
        return 0;
    });
    ASSERT_EQ(ks.count, 2);
    EXPECT_EQ(ks.pstKeyVal[1].key, 12u);
    EXPECT_STREQ(ks.pstKeyVal[1].pValue, "eth1");
    // A null title is printed as "NULL". Numeric keys are printed in upper-case hex, so key 12
    // appears as 0xC.
    out = capture([&] { VerIdAzav_JsonObj_printKeyU32ValueStringMgr(nullptr, &ks); });
    EXPECT_EQ(out.out,
              contentLine("34", "@NULL->VerIdAzav_JsonObj_printKeyU32ValueStringMgr, count:2!\n") +
                  contentLine("34", " Key: 0x3; Value: eth0.\n") +
                  contentLine("34", " Key: 0xC; Value: eth1.\n"));
    VerIdAzav_JsonObj_freeKeyU32ValueStringMgr(&ks);

    ObjStrMgr os;
    withJson("[{\"a\":\"1\"},{\"b\":\"2\",\"c\":\"3\"}]", [&](json_object *o) {
        EXPECT_EQ(VerIdAzav_JsonArray_getObjStrings(o, &os), 0);
        return 0;
    });
    // One string list per object, in array order; the print numbers the lists with "#0" and "#1"
    // and then numbers the strings within each list again from 0.
    ASSERT_EQ(os.count, 2);
    ASSERT_EQ(os.pObjStrMgr[1].count, 2);
    EXPECT_STREQ(os.pObjStrMgr[1].ppString[1], "3");
    out = capture([&] { VerIdAzav_JsonArray_printObjStringMgr("ifs", &os); });
    EXPECT_EQ(out.out,
              contentLine("34", "@ifs->VerIdAzav_JsonArray_printObjStringMgr, count:2!\n") +
                  contentLine("34", "@ #0, VerIdAzav_String_printStringMgr: 1\n") +
                  contentLine("34", "\t#0, 1.\n") +
                  contentLine("34", "@ #1, VerIdAzav_String_printStringMgr: 2\n") +
                  contentLine("34", "\t#0, 2.\n") + contentLine("34", "\t#1, 3.\n"));
    VerIdAzav_JsonArray_freeObjStringMgr(&os);
    EXPECT_EQ(os.pObjStrMgr, nullptr);
}

TEST(JsonStrings, TextWithNulIsCutAtIt)
{
    StringMgr sm;
    auto out = capture([&] {
        withJson("[\"ab\\u0000cd\"]", [&](json_object *o) {
            EXPECT_EQ(VerIdAzav_JsonArray_getStrings(o, &sm), 0);
            return 0;
        });
    });
    EXPECT_EQ(normalize(out.err), kLog.err("VerIdAzav_JsonArray_getStrings",
                                           "str:ab, pstValue->o.c_string.len:5, strlen():2\n"));
    ASSERT_EQ(sm.count, 1);
    EXPECT_STREQ(sm.ppString[0], "ab");
    VerIdAzav_String_destroyStringMgr(&sm);
}

// ---------------------------------------------------------------- print of numbers

std::string hexDump(const std::string &title, const std::vector<uint32_t> &values)
{
    // Fewer than 16 values: heading, index, one piece per value, line break.
    std::string out =
        contentLine("34", "at " + title + ": size: " + std::to_string(values.size()) + "\n");
    // The index appears once, because up to 15 values fit into the first row; longer lists would
    // need further index pieces that this helper does not build.
    out += contentLine("34", "#00000000:");
    for (uint32_t v : values) {
        char buf[16];
        // The longest piece, "0xffffffff " with its NUL, takes 12 bytes and fits the buffer.
        snprintf(buf, sizeof buf, "0x%x ", v);
        out += contentLine("34", buf);
    }
    return out + contentLine("34", "\n");
}

TEST(JsonPrint, NumberResults)
{
    ObjValU32Mgr ov;
    ArrayMgr am;
    KeyU32ValueU32Mgr kk;
    KeyValueU32Mgr kv;
    // Captured and thrown away, because the member "b" with text in place of an array logs a type
    // error that is no part of the printing under test.
    capture([&] {
        withJson("[{\"a\":1,\"b\":\"0x1f\"},{\"c\":2}]",
                 [&](json_object *o) { return VerIdAzav_JsonArray_getObjValuesU32Mix(o, &ov); });
        withJson("{\"a\":[1,2],\"b\":\"x\"}",
                 [&](json_object *o) { return VerIdAzav_JsonArrayMgr_getU32(o, &am); });
        withJson("{\"17\":7}",
                 [&](json_object *o) { return VerIdAzav_JsonObj_getKeyU32ValuesU32(o, &kk); });
        withJson("{\"k\":255}",
                 [&](json_object *o) { return VerIdAzav_JsonObj_getKeyValuesU32(o, &kv); });
    });
    const std::string valTitle = "VerIdAzav_JsonObj_printValueU32Mgr()";
    auto out = capture([&] { VerIdAzav_JsonArray_printObjValueU32Mgr("cfg", &ov); });
    EXPECT_EQ(out.out,
              contentLine("34", "@cfg->VerIdAzav_JsonArray_printObjValueU32Mgr, count:2!\n") +
                  contentLine("34", "@ #0->VerIdAzav_JsonObj_printValueU32Mgr, count:2!\n") +
                  hexDump(valTitle, {1, 0x1f}) +
                  contentLine("34", "@ #1->VerIdAzav_JsonObj_printValueU32Mgr, count:1!\n") +
                  hexDump(valTitle, {2}));
    out = capture([&] { VerIdAzav_JsonArrayMgr_print("arr", &am); });
    // The heading counts both members, but just "a" is listed: a slot without values is left out
    // of the print.
    EXPECT_EQ(out.out, contentLine("34", "@arr->VerIdAzav_JsonArrayMgr_print, count:2!\n") +
                           contentLine("34", " Key: a.\n") +
                           hexDump("VerIdAzav_JsonArrayMgr_print()", {1, 2}));
    out = capture([&] {
        VerIdAzav_JsonObj_printKeyU32ValueU32Mgr("kk", &kk);
        VerIdAzav_JsonObj_printKeyValueU32Mgr("kv", &kv);
    });
    EXPECT_EQ(out.out,
              contentLine("34", "@kk->VerIdAzav_JsonObj_printKeyU32ValueU32Mgr, count:1!\n") +
                  contentLine("34", " Key: 0x11; Value: 0x7.\n") +
                  contentLine("34", "@kv->VerIdAzav_JsonObj_printKeyValueU32Mgr, count:1!\n") +
                  contentLine("34", " Key: k; Value: 0xFF.\n"));
    {
        LogLevelGuard level(0x8u, 0); // content bit off: nothing printed
        out = capture([&] { VerIdAzav_JsonArray_printObjValueU32Mgr("cfg", &ov); });
        EXPECT_EQ(out.out, "");
    }
    ValU32Mgr empty = {0, nullptr};
    out = capture([&] { VerIdAzav_JsonObj_printValueU32Mgr("e", &empty); });
    // With no values there is a heading and no dump, so the null value pointer is not needed.
    EXPECT_EQ(out.out, contentLine("34", "@e->VerIdAzav_JsonObj_printValueU32Mgr, count:0!\n"));
    VerIdAzav_JsonArray_freeObjValueU32Mgr(&ov);
    VerIdAzav_JsonArrayMgr_free(&am);
    VerIdAzav_JsonObj_freeKeyU32ValueU32Mgr(&kk);
    VerIdAzav_JsonObj_freeKeyValueU32Mgr(&kv);
    // Freeing an empty or missing result changes nothing.
    EXPECT_EQ(VerIdAzav_JsonArrayMgr_free(&am), 0);
    EXPECT_EQ(VerIdAzav_JsonArrayMgr_free(nullptr), 0);
}

// ---------------------------------------------------------------- odd member types

const char kOddMembers[] = "{\"n\":null,\"d\":1.5,\"o\":{\"k\":\"1\"},\"a\":[\"1\"],\"s\":\"7\","
                           "\"i\":8,\"b\":true}";
// The 9 stands behind the null so that a walk which continued past the null would be visible in
// the results.
const char kOddElements[] = "[1.5,{\"k\":\"1\"},[\"1\"],\"7\",8,true,null,9]";

// Every extractor over every odd type, as objects, arrays and their elements.
int32_t runEveryExtractor(json_object *o)
{
    // Larger than the eight elements of kOddElements, so the capacity does not cut these walks
    // short.
    uint32_t values[16];
    ValU32Mgr v;
    ObjValU32Mgr ov;
    ArrayMgr am;
    KeyValueU32Mgr kv;
    KeyU32ValueU32Mgr kk;
    StringMgr sm;
    ObjStrMgr os;
    KeyU32ValueStringMgr ks;
    KeyValueStringMgr kvs;
    const ArrayFn arrays[] = {VerIdAzav_JsonArray_getU32, VerIdAzav_JsonArray_getHex,
                              VerIdAzav_JsonArray_getU32Mix};
    for (ArrayFn fn : arrays)
        fn(o, values, 16);
    // The comma operator runs the extraction first and the release after it. The release also runs
    // when the extraction refused its input, so each free function must cope with whatever a
    // failed call leaves in the struct.
    VerIdAzav_JsonObj_getValuesU32(o, &v), VerIdAzav_JsonObj_freeValueU32Mgr(&v);
    VerIdAzav_JsonObj_getValuesHex(o, &v), VerIdAzav_JsonObj_freeValueU32Mgr(&v);
    VerIdAzav_JsonObj_getValuesU32Mix(o, &v), VerIdAzav_JsonObj_freeValueU32Mgr(&v);
    VerIdAzav_JsonArray_getObjValuesU32(o, &ov), VerIdAzav_JsonArray_freeObjValueU32Mgr(&ov);
    VerIdAzav_JsonArray_getObjValuesHex(o, &ov), VerIdAzav_JsonArray_freeObjValueU32Mgr(&ov);
    VerIdAzav_JsonArray_getObjValuesU32Mix(o, &ov), VerIdAzav_JsonArray_freeObjValueU32Mgr(&ov);
    VerIdAzav_JsonArrayMgr_getU32(o, &am), VerIdAzav_JsonArrayMgr_free(&am);
    VerIdAzav_JsonArrayMgr_getHex(o, &am), VerIdAzav_JsonArrayMgr_free(&am);
    VerIdAzav_JsonArrayMgr_getU32Mix(o, &am), VerIdAzav_JsonArrayMgr_free(&am);
    VerIdAzav_JsonObj_getKeyValuesU32(o, &kv), VerIdAzav_JsonObj_freeKeyValueU32Mgr(&kv);
    VerIdAzav_JsonObj_getKeyValuesHex(o, &kv), VerIdAzav_JsonObj_freeKeyValueU32Mgr(&kv);
    VerIdAzav_JsonObj_getKeyValuesU32Mix(o, &kv), VerIdAzav_JsonObj_freeKeyValueU32Mgr(&kv);
    VerIdAzav_JsonObj_getKeyU32ValuesU32(o, &kk), VerIdAzav_JsonObj_freeKeyU32ValueU32Mgr(&kk);
    VerIdAzav_JsonObj_getKeyU32ValuesHex(o, &kk), VerIdAzav_JsonObj_freeKeyU32ValueU32Mgr(&kk);
    VerIdAzav_JsonObj_getKeyU32ValuesU32Mix(o, &kk), VerIdAzav_JsonObj_freeKeyU32ValueU32Mgr(&kk);
    VerIdAzav_JsonArray_getStrings(o, &sm), VerIdAzav_String_destroyStringMgr(&sm);
    VerIdAzav_JsonObj_getStrings(o, &sm), VerIdAzav_String_destroyStringMgr(&sm);
    VerIdAzav_JsonArray_getObjStrings(o, &os), VerIdAzav_JsonArray_freeObjStringMgr(&os);
    VerIdAzav_JsonObj_getKeyU32ValuesString(o, &ks),
        VerIdAzav_JsonObj_freeKeyU32ValueStringMgr(&ks);
    VerIdAzav_JsonObj_getKeyValuesString(o, &kvs), VerIdAzav_JsonObj_freeKeyValueStringMgr(&kvs);
    return 0;
}

TEST(JsonOddTypes, EveryExtractorOverEveryType)
{
    TempDir dir;
    writeFile(dir.file("members.json"), kOddMembers);
    writeFile(dir.file("elements.json"), kOddElements);
    Callback deep = [](json_object *o) {
        runEveryExtractor(o);
        // Each member or element as the input, whatever its type.
        if (json_object_get_type(o) == json_type_object) {
            // The macro declares key and val itself. For a JSON null val is a null pointer, and
            // array elements behave the same way below, so the extractors are also called with
            // null.
            json_object_object_foreach(o, key, val)
            {
                (void)key;
                runEveryExtractor(val);
            }
        } else {
            for (size_t i = 0; i < json_object_array_length(o); ++i)
                runEveryExtractor(json_object_array_get_idx(o, i));
        }
        // An arbitrary non-zero result, which proves in the checks below that the callback ran to
        // its end for each file.
        return 7;
    };
    capture([&] {
        EXPECT_EQ(VerIdAzav_Json_parse(dir.file("members.json").c_str(), trampoline, &deep), 7);
        EXPECT_EQ(VerIdAzav_Json_parse(dir.file("elements.json").c_str(), trampoline, &deep), 7);
    });
}

TEST(JsonOddTypes, HandledByType)
{
    // Members: null, double, object, array refused with their type; strings kept as text.
    ValU32Mgr v;
    StringMgr sm;
    auto out = capture([&] {
        withJson(kOddMembers, [&](json_object *o) {
            EXPECT_EQ(VerIdAzav_JsonObj_getValuesU32(o, &v), 0);
            EXPECT_EQ(VerIdAzav_JsonObj_getStrings(o, &sm), 0);
            return 0;
        });
    });
    const uint32_t bad = 0xFFFFFFFFu;
    // In member order: null, double, object and array are refused and marked, "7" and 8 are
    // converted, and true counts as 1.
    EXPECT_EQ(std::vector<uint32_t>(v.pValue, v.pValue + v.count),
              (std::vector<uint32_t>{bad, bad, bad, bad, 7, 8, 1}));
    ASSERT_EQ(sm.count, 7);
    // Building std::string objects needs non-null pointers, so refused members must be stored as
    // real empty strings.
    const std::vector<std::string> texts(sm.ppString, sm.ppString + sm.count);
    EXPECT_EQ(texts, (std::vector<std::string>{"", "", "", "", "7", "", ""}));
    std::string expected;
    // Number extraction accepts integers and booleans and so refuses four members; string
    // extraction also refuses types 3 and 1. The errors follow the order of the members, and the
    // number pass runs first.
    for (int type : {0, 2, 4, 5})
        expected += typeErr("ObjToU32", type, "string");
    for (int type : {0, 2, 4, 5, 3, 1})
        expected += typeErr("VerIdAzav_JsonObj_getStrings", type, "string");
    EXPECT_EQ(normalize(out.err), expected);
    VerIdAzav_JsonObj_freeValueU32Mgr(&v);
    VerIdAzav_String_destroyStringMgr(&sm);

    // Elements: refused slots stay unwritten, the null element ends the walk.
    std::vector<uint32_t> values(8, kUnwritten);
    out = capture([&] {
        withJson(kOddElements, [&](json_object *o) {
            // Six elements are walked before the null at index 6. The three refused ones are
            // included in that count although their slots stay untouched, so the result is not the
            // number of values written.
            EXPECT_EQ(VerIdAzav_JsonArray_getU32(o, values.data(), 8), 6);
            return 0;
        });
    });
    EXPECT_EQ(values, (std::vector<uint32_t>{kUnwritten, kUnwritten, kUnwritten, 7, 8, 1,
                                             kUnwritten, kUnwritten}));
    EXPECT_EQ(normalize(out.err), typeErr("ArrayToU32", 2, "string") +
                                      typeErr("ArrayToU32", 4, "string") +
                                      typeErr("ArrayToU32", 5, "string"));
}

// ---------------------------------------------------------------- allocation failures

#ifdef VY_FAIL_ALLOC
TEST(JsonAlloc, FailedFillLeavesAnEmptyResult)
{
    const char text[] = "[{\"ip\":\"10.0.0.2\",\"mask\":\"255.0.0.0\"},{\"gw\":\"10.0.0.1\"}]";
    int failures = 0;
    // n is how many allocations succeed before one fails. Raising it by one per round moves the
    // failure through the extractors step by step, until a round completes both calls and ends the
    // loop; 32 is just an upper bound.
    for (int n = 0; n < 32; ++n) {
        // The stale count of 5 shows that a failed call clears the struct itself and does not
        // merely leave it alone.
        ObjStrMgr os = {5, nullptr};
        KeyValueStringMgr kv = {5, nullptr};
        int32_t resObj = 0;
        int32_t resKv = 0;
        capture([&] {
            withJson(text, [&](json_object *o) {
                // Set inside the callback, after the text has been parsed, so that the failure
                // hits the extractor and not json-c's parsing. It is set again before the second
                // call to give that call its own countdown, and -1 switches it off before control
                // returns to the parser.
                g_allocsBeforeFailure = n;
                resObj = VerIdAzav_JsonArray_getObjStrings(o, &os);
                g_allocsBeforeFailure = n;
                resKv = VerIdAzav_JsonObj_getKeyValuesString(json_object_array_get_idx(o, 0), &kv);
                g_allocsBeforeFailure = -1;
                return 0;
            });
        });
        if (resObj != 0) {
            ++failures;
            EXPECT_EQ(resObj, -1);
            EXPECT_EQ(os.count, 0);
            EXPECT_EQ(os.pObjStrMgr, nullptr);
        }
        if (resKv != 0) {
            EXPECT_EQ(kv.count, 0);
            EXPECT_EQ(kv.pstKeyVal, nullptr);
        }
        // Released in each round, whether the fill succeeded or not, since a cleared result may be
        // freed as well.
        VerIdAzav_JsonArray_freeObjStringMgr(&os);
        VerIdAzav_JsonObj_freeKeyValueStringMgr(&kv);
        if (resObj == 0 && resKv == 0)
            break;
    }
    EXPECT_GE(failures, 5); // every allocation of the extractor was made to fail once
}
#endif

} // namespace json_test
