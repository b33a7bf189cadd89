// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/alloc_failure.hpp"

namespace string_test
{

const ModuleLines kLog("vycomm_string.cpp");

// Copies the stored strings so that they can be compared as a vector. It reads no pointer when
// count is 0, but every counted slot must hold a string: a null slot, as a failed add leaves
// behind, must not be passed through here.
std::vector<std::string> fields(const StringMgr &mgr)
{
    std::vector<std::string> v;
    for (int32_t i = 0; i < mgr.count; ++i)
        v.emplace_back(mgr.ppString[i]);
    return v;
}

// ---------------------------------------------------------------- split

struct SplitCase {
    const char *src;
    const char *delim;
    std::vector<std::string> expected;
};

// Fields lose the blanks around them, and the first empty field ends the split: "a,,b" gives only
// "a", and ",a" gives nothing yet still returns 0. A delimiter is matched at its leftmost
// position, so "a:::b" split at "::" leaves ":b" as the second field.
TEST(StringSplit, FieldsTable)
{
    const SplitCase cases[] = {
        {"a, b ,c", ",", {"a", "b", "c"}},
        {"a::b", "::", {"a", "b"}},
        {"a", ",", {"a"}},
        {"a,,b", ",", {"a"}},
        {",a", ",", {}},
        {"a,", ",", {"a"}},
        {"  a,b", ",", {"a", "b"}},
        {"a:::b", "::", {"a", ":b"}},
        {"\tk = v \r\n", "=", {"k", "v"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        // The manager starts with a meaningless count and pointer, so split must overwrite both
        // without reading or freeing them. A caller that reuses a manager therefore has to destroy
        // its old contents first.
        StringMgr mgr = {99, reinterpret_cast<char **>(1)};
        auto cap = capture([&] { EXPECT_EQ(VerIdAzav_String_split(c.src, c.delim, &mgr), 0); });
        EXPECT_EQ(cap.err, "");
        EXPECT_EQ(fields(mgr), c.expected);
        if (mgr.count == 0) { // an empty result holds no array that nobody would free
            EXPECT_EQ(mgr.ppString, nullptr);
        }
        // Destroying has to work for the empty result too, where there is no array.
        VerIdAzav_String_destroyStringMgr(&mgr);
        EXPECT_EQ(mgr.count, 0);
    }
}

// Separates two kinds of refusal: a bad argument leaves the manager as it was, while a text that
// turns out to be blank resets it to empty. Both return -1. It also checks the longest accepted
// text and the first one beyond it.
TEST(StringSplit, RefusalsAndLengthLimit)
{
    StringMgr mgr = {5, nullptr};
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_String_split(nullptr, ",", &mgr), -1); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_String_split",
                                         "if (!pSrcStr || !pDelimiter || !pstStringMgr)\n"));
    EXPECT_EQ(mgr.count, 5); // untouched on argument errors
    c = capture([&] { EXPECT_EQ(VerIdAzav_String_split("a", "", &mgr), -1); });
    EXPECT_NE(c.err, "");

    // The text passes the argument and length checks and is refused only once trimming leaves
    // nothing, by which time the manager has been cleared.
    c = capture([&] { EXPECT_EQ(VerIdAzav_String_split(" \t \n", ",", &mgr), -1); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_String_split", "pSrcOrg is NULL!\n"));
    EXPECT_EQ(mgr.count, 0);
    EXPECT_EQ(mgr.ppString, nullptr);

    // 4095 characters is the longest text allowed. With the delimiter at index 10, the second
    // field has 4095 - 11 = 4084 characters.
    std::string big(4095, 'x');
    big[10] = ',';
    EXPECT_EQ(VerIdAzav_String_split(big.c_str(), ",", &mgr), 0);
    ASSERT_EQ(mgr.count, 2);
    EXPECT_EQ(strlen(mgr.ppString[1]), 4084u);
    VerIdAzav_String_destroyStringMgr(&mgr);

    // One more character makes 4096 and crosses the limit.
    big.push_back('x');
    c = capture([&] { EXPECT_EQ(VerIdAzav_String_split(big.c_str(), ",", &mgr), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_String_split", "Invalid len: 4096, must be[1, 4095]\n"));
    // An empty text is caught by the length check, so its message differs from the one for a blank
    // text.
    c = capture([&] { EXPECT_EQ(VerIdAzav_String_split("", ",", &mgr), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_String_split", "Invalid len: 0, must be[1, 4095]\n"));
}

// Printing gives one header line with the name and the count, then one line per field. All of them
// depend on the same log level bit.
TEST(StringSplit, PrintGatedByContentBit)
{
    StringMgr mgr = {0, nullptr};
    ASSERT_EQ(VerIdAzav_String_split("one;two", ";", &mgr), 0);
    auto c = capture([&] { VerIdAzav_String_printStringMgr("set", &mgr); });
    EXPECT_EQ(c.out, contentLine("34", "@set, VerIdAzav_String_printStringMgr: 2\n") +
                         contentLine("34", "\t#0, one.\n") + contentLine("34", "\t#1, two.\n"));
    {
        // Clears just that bit and leaves the others set, so silence here proves that this bit
        // alone controls the output. The braces limit the guard to this one call.
        LogLevelGuard g(0xFFFFFFFFu & ~0x20000u, 1);
        c = capture([&] { VerIdAzav_String_printStringMgr("set", &mgr); });
        EXPECT_EQ(c.out, "");
    }
    VerIdAzav_String_destroyStringMgr(&mgr);
}

// ---------------------------------------------------------------- numbers

struct NumCase {
    // The type is kept as an int and cast at the call.
    const char *str;
    int type;
    uint32_t expected;
};

// In the mixed mode a leading 0 does not mean octal, so "010" is 10, and only 0x or 0X selects
// hex. Parsing stops at the first character that does not fit, so "0x1F" read as decimal is 0, and
// text without digits is 0 rather than an error.
TEST(StringNumber, ToU32Table)
{
    // The wide rows show the cut to 32 bits: 8589934593 is 2 * 2^32 + 1 and gives 1. A minus sign
    // negates before the cut, so -4294967295, which is -2^32 + 1, gives 1 as well.
    const NumCase cases[] = {
        {"010", STRING_TYPE_MIX, 10},
        {"0x1F", STRING_TYPE_MIX, 31},
        {"0X1f", STRING_TYPE_MIX, 31},
        {"0x", STRING_TYPE_MIX, 0},
        {"0x1F", STRING_TYPE_DEC, 0},
        {"1F", STRING_TYPE_HEX, 31},
        {"0x1F", STRING_TYPE_HEX, 31},
        {"  42abc", STRING_TYPE_DEC, 42},
        {"", STRING_TYPE_DEC, 0},
        {"zz", STRING_TYPE_HEX, 0},
        // Values past 32 bits keep their low 32 bits on every target.
        {"4294967296", STRING_TYPE_DEC, 0},
        {"8589934593", STRING_TYPE_DEC, 1},
        {"0x123456789", STRING_TYPE_MIX, 0x23456789u},
        {"FFFFFFFFFF", STRING_TYPE_HEX, 0xFFFFFFFFu},
        {"-4294967295", STRING_TYPE_DEC, 1},
        {"-1", STRING_TYPE_DEC, 0xFFFFFFFFu},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.str) + " type " + std::to_string(c.type));
        EXPECT_EQ(VerIdAzav_String_toU32(c.str, static_cast<eStringType>(c.type)), c.expected);
    }
    EXPECT_EQ(VerIdAzav_String_toU64("0x123456789", STRING_TYPE_MIX), 0x123456789ull);
    // The largest 64-bit value is also what a failed call returns, so the result alone cannot tell
    // the two apart. The same holds for "-1" in the 32-bit table.
    EXPECT_EQ(VerIdAzav_String_toU64("18446744073709551615", STRING_TYPE_DEC), ~0ull);
}

// A null string fails silently and an unknown type is logged, but both return a value with all
// bits set.
TEST(StringNumber, Failures)
{
    auto c = capture([] {
        EXPECT_EQ(VerIdAzav_String_toU32(nullptr, STRING_TYPE_DEC), 0xFFFFFFFFu);
        EXPECT_EQ(VerIdAzav_String_toU64(nullptr, STRING_TYPE_DEC), ~0ull);
    });
    EXPECT_EQ(c.err, "");
    c = capture([] { EXPECT_EQ(VerIdAzav_String_toU32("1", (eStringType)3), 0xFFFFFFFFu); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_String_toU32", "Invalid eStringType: 3!\n"));
    c = capture([] { EXPECT_EQ(VerIdAzav_String_toU64("1", (eStringType)-1), ~0ull); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_String_toU64", "Invalid eStringType: -1!\n"));
}

// Converts hex text to bytes and back. Decoding is lenient, since odd or invalid digits do not
// fail as long as at least one pair is present; encoding refuses to start when the buffer is too
// small.
TEST(StringHex, ToAndFromArray)
{
    uint8_t a[4] = {0};
    // Three digits make one whole pair, so the last digit is dropped. The result is 1 and the
    // difference from the array size is only reported as information.
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_String_toArrayU8("abc", a, 4), 1); });
    EXPECT_EQ(a[0], 0xAB);
    EXPECT_EQ(normalize(c.out),
              kLog.info("VerIdAzav_String_toArrayU8", "if (count: 1 != size: 4)!\n"));

    uint8_t b[2] = {0};
    // Eight characters would make four bytes, but the array size limits the result to two. Upper
    // and lower case digits may be mixed.
    EXPECT_EQ(VerIdAzav_String_toArrayU8("01fFg0zz", b, 2), 2); // converts only what fits
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[1], 0xFF);
    uint8_t d[2] = {0};
    // Each pair is judged by itself: "7g" gives 7 and "z0" gives 0, and both still count as
    // converted.
    EXPECT_EQ(VerIdAzav_String_toArrayU8("7gz0", d, 2), 2); // leading hex digits, else 0
    EXPECT_EQ(d[0], 7);
    EXPECT_EQ(d[1], 0);

    // A single digit makes no pair, so the count is 0 and the call fails.
    c = capture([&] { EXPECT_EQ(VerIdAzav_String_toArrayU8("a", a, 4), -1); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_String_toArrayU8", "if (count <= 0)\n"));
    c = capture([&] { EXPECT_EQ(VerIdAzav_String_toArrayU8(nullptr, a, 4), -1); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_String_toArrayU8", "if (!pString)\n"));

    const uint8_t bytes[2] = {0x0A, 0xFF};
    char out[5];
    memset(out, 'X', sizeof out);
    // Two bytes need four digits and a terminator, five in total, so a size of 4 is refused before
    // anything is written.
    c = capture([&] { EXPECT_EQ(VerIdAzav_String_fromArrayU8(bytes, 2, out, 4), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_String_fromArrayU8", "No Enough Space, size: 5 > strLen: 4.\n"));
    EXPECT_EQ(out[0], 'X');
    // The return value counts the digits without the terminator.
    EXPECT_EQ(VerIdAzav_String_fromArrayU8(bytes, 2, out, 5), 4);
    EXPECT_STREQ(out, "0aff");
}

// ---------------------------------------------------------------- classes and enums

TEST(StringClass, FindFirstAndDigital)
{
    // An empty string counts as all digits because no character contradicts it. Callers that need
    // a number must test for emptiness themselves.
    EXPECT_EQ(VerIdAzav_String_isDigital(""), VY_TRUE);
    EXPECT_EQ(VerIdAzav_String_isDigital("0123"), VY_TRUE);
    EXPECT_EQ(VerIdAzav_String_isDigital("12a"), VY_FALSE);
    EXPECT_EQ(VerIdAzav_String_isDigital(nullptr), VY_FALSE);
    EXPECT_EQ(VerIdAzav_String_findFirstDigit("ab3c4"), 2);
    // The z comes after three ASCII characters and two high bytes, so its index is 5: positions
    // are counted in bytes, not in characters.
    EXPECT_EQ(VerIdAzav_String_findFirstLetter("12-\xC3\xA9z"), 5); // bytes >= 0x80 are no letter
    EXPECT_EQ(VerIdAzav_String_findFirstAlphaNumeric(" -_9"), 3);
    EXPECT_EQ(VerIdAzav_String_findFirstDigit("abc"), -1);
    EXPECT_EQ(VerIdAzav_String_findFirstLetter(nullptr), -1);
}

// Text is looked up without regard to case, and the table need not be sorted.
TEST(StringEnum, LookupBothWays)
{
    const EnumStrEntry table[] = {{7, "Seven"}, {3, "three"}, {9, "nine"}};
    EXPECT_EQ(VerIdAzav_String_toEnum("THREE", table, 3), 3u);
    EXPECT_EQ(VerIdAzav_String_toEnum("seven", table, 3), 7u);
    // The value returned for an unknown text is 3, which equals the table size but is also the
    // value of "three". Only the log line distinguishes the miss.
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_String_toEnum("four", table, 3), 3u); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_String_toEnum", "Invalid pStr:four.\n"));
    EXPECT_STREQ(VerIdAzav_String_enum2Str(9, table, 3), "nine");
    // A miss returns the text "NULL" and not a null pointer, so the result can be printed
    // directly.
    c = capture([&] { EXPECT_STREQ(VerIdAzav_String_enum2Str(4, table, 3), "NULL"); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_String_enum2Str", "Invalid enumValue: 4.\n"));
}

// ---------------------------------------------------------------- trimming and replacing

TEST(StringTrim, InPlaceForms)
{
    // The control character 0x01 counts as space along with blank and tab, so four bytes are
    // skipped.
    char a[] = " \t\x01 ab c\r\n ";
    EXPECT_EQ(VerIdAzav_String_trimLeftSpace(a), a + 4);
    EXPECT_STREQ(a, " \t\x01 ab c\r\n "); // unchanged by the left trim
    EXPECT_STREQ(VerIdAzav_String_trimLeftRightSpace(a), "ab c");

    char b[] = "\xA0x\xA0"; // bytes >= 0x80 are not space
    EXPECT_STREQ(VerIdAzav_String_trimLeftRightSpace(b), "\xA0x\xA0");
    // This form also removes spaces between the letters, not only those at the ends.
    char c[] = " a b\tc\n";
    EXPECT_STREQ(VerIdAzav_String_trimSpace(c), "abc");
    char d[] = "   ";
    EXPECT_STREQ(VerIdAzav_String_trimRightSpace(d), "");
    EXPECT_EQ(VerIdAzav_String_trimLeftSpace(nullptr), nullptr);

    // Closes the gaps left by zero bytes within the first six bytes; the two Z bytes lie beyond
    // the given length.
    char t[8] = {'a', 0, 'b', 0, 0, 'c', 'Z', 'Z'};
    EXPECT_EQ(VerIdAzav_String_trimTerminator(t, 6), t);
    EXPECT_STREQ(t, "abc");
    EXPECT_EQ(VerIdAzav_String_trimTerminator(t, 0), nullptr);
    // The terminator replaces the Q, so a buffer passed here needs room for len + 1 bytes.
    char full[4] = {'x', 'y', 'z', 'Q'}; // terminator written just after len bytes
    EXPECT_STREQ(VerIdAzav_String_trimTerminator(full, 3), "xyz");

    // When nothing alphanumeric is left, trimming both sides returns null, while trimming the
    // right side alone returns an empty string. The dot inside "a1.b" stays, since only the ends
    // are cut.
    char n1[] = "--", n2[] = "--", n3[] = "-_a1.b-!";
    EXPECT_EQ(VerIdAzav_String_trimLeftRightNonAlphaNumeric(n1), nullptr);
    EXPECT_STREQ(VerIdAzav_String_trimRightNonAlphaNumeric(n2), "");
    EXPECT_STREQ(VerIdAzav_String_trimLeftRightNonAlphaNumeric(n3), "a1.b");
    EXPECT_EQ(VerIdAzav_String_trimLeftNonAlphaNumeric(nullptr), nullptr);
}

TEST(StringReplace, SpaceAndChars)
{
    // The ends are trimmed first, then only the first space of the inner run is replaced; the
    // other two remain.
    char a[] = "  a   b  ";
    EXPECT_STREQ(VerIdAzav_String_replaceSpace(a, '_'), "a_  b");
    // Blank text has nothing left after trimming and returns null, so the result must be checked
    // before use.
    char b[] = " \t ";
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_String_replaceSpace(b, '_'), nullptr); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_String_replaceSpace", "pStr is NULL!\n"));
    EXPECT_EQ(VerIdAzav_String_replaceSpace(nullptr, '_'), nullptr);

    char buf[5] = {'a', 0, 'a', 'b', 'a'};
    // The length governs and not the terminator: the scan passes the zero at index 1, changes the
    // a at index 2 and stops before index 4.
    VerIdAzav_String_replaceChars(buf, 4, 'a', 'x');
    EXPECT_EQ(std::string(buf, 5), std::string("x\0xba", 5));
    VerIdAzav_String_replaceChars(buf, 5, 0, '-');
    EXPECT_EQ(std::string(buf, 5), "x-xba");
}

// The result is a new heap string that the caller frees. Matches are taken from left to right
// without overlap, so in "aaa" the first "aa" is replaced and the last a is kept.
TEST(StringReplace, Strings)
{
    struct Case {
        const char *src;
        int32_t len;
        const char *from, *to, *expected;
    } cases[] = {
        {"aaa", 3, "aa", "b", "ba"},
        {"a.b.c", 5, ".", "::", "a::b::c"},
        {"a.b.c", 3, ".", "", "ab"}, // only the first lenSrc bytes
        {"xyxy", 4, "xy", "xy", "xyxy"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.src);
        char *p = VerIdAzav_String_replaceStrings(k.src, k.len, k.from, k.to);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p, k.expected);
        free(p);
    }
    // Without a match the result is null and not a copy of the source, so a caller has to go on
    // with its own string.
    auto c =
        capture([] { EXPECT_EQ(VerIdAzav_String_replaceStrings("aaa", 3, "zz", "b"), nullptr); });
    EXPECT_EQ(normalize(c.out),
              kLog.warn("VerIdAzav_String_replaceStrings", "Not Find matched string: zz\n"));
    // The length given, 1, is compared with the pattern, not the real length of the string.
    c = capture([] { EXPECT_EQ(VerIdAzav_String_replaceStrings("ab", 1, "ab", "c"), nullptr); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_String_replaceStrings", "Too short pStr: ab vs matched: ab\n"));
    c = capture([] { EXPECT_EQ(VerIdAzav_String_replaceStrings("ab", 2, "", "c"), nullptr); });
    EXPECT_EQ(c.out + c.err, "");
}

// ---------------------------------------------------------------- copies and growable sets

TEST(StringCopy, SourceDefaultAndFailure)
{
    char *p = nullptr;
    EXPECT_EQ(VerIdAzav_String_copy(&p, "src", "def"), 0);
    EXPECT_STREQ(p, "src");
    free(p);
    EXPECT_EQ(VerIdAzav_String_copy(&p, "", "def"), 0);
    EXPECT_STREQ(p, "def");
    free(p);
    p = reinterpret_cast<char *>(0x1);
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_String_copy(&p, nullptr, ""), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_String_copy", "Must Input Valid Source or Default String!\n"));
    EXPECT_EQ(p, reinterpret_cast<char *>(0x1));
}

// Covers the three ways a set grows: a fixed capacity, one slot at a time, and several slots per
// step.
TEST(StringPreAlloc, FixedUniqueAndGrowth)
{
    StringMgrPreAlloc fixed = {};
    fixed.bFixedSize = 1;
    // In fixed mode the step is the whole capacity. The third add still returns 0 although its
    // string is dropped, so success does not mean that the string was stored.
    fixed.stepCount = 2;
    for (const char *s : {"a", "b", "c"})
        EXPECT_EQ(VerIdAzav_String_StringMgrPreAlloc_add(&fixed, s, 0), 0);
    EXPECT_EQ(fixed.countMax, 2);
    EXPECT_EQ(fields(fixed.stStringMgr), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(VerIdAzav_String_StringMgrPreAlloc_destroy(&fixed), 0);
    EXPECT_EQ(fixed.countMax, 0);
    EXPECT_EQ(fixed.stStringMgr.count, 0);
    EXPECT_EQ(fixed.stStringMgr.ppString, nullptr);
    // Destroying an already empty set is allowed.
    EXPECT_EQ(VerIdAzav_String_StringMgrPreAlloc_destroy(&fixed), 0);

    StringMgrPreAlloc grow = {};
    grow.stepCount = 0; // grows one slot at a time
    // The last argument asks for unique entries, so the second "a" is skipped while still
    // returning 0. Empty and null strings are both stored as the text "NULL", and the one added
    // with flag 0 appears although an equal entry exists.
    EXPECT_EQ(VerIdAzav_String_StringMgrPreAlloc_add(&grow, "a", 1), 0);
    EXPECT_EQ(VerIdAzav_String_StringMgrPreAlloc_add(&grow, "a", 1), 0);
    EXPECT_EQ(VerIdAzav_String_StringMgrPreAlloc_add(&grow, "", 1), 0);
    EXPECT_EQ(VerIdAzav_String_StringMgrPreAlloc_add(&grow, nullptr, 0), 0);
    EXPECT_EQ(VerIdAzav_String_StringMgrPreAlloc_add(&grow, "b", 1), 0);
    EXPECT_EQ(fields(grow.stStringMgr), (std::vector<std::string>{"a", "NULL", "NULL", "b"}));
    EXPECT_EQ(grow.countMax, 4);
    VerIdAzav_String_StringMgrPreAlloc_destroy(&grow);

    StringMgrPreAlloc step = {};
    // Seven strings with a step of 3 raise the capacity from 3 to 6 to 9, which leaves two slots
    // unused.
    step.stepCount = 3;
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(VerIdAzav_String_StringMgrPreAlloc_add(&step, std::to_string(i).c_str(), 0), 0);
    EXPECT_EQ(step.countMax, 9);
    EXPECT_EQ(step.stStringMgr.count, 7);
    EXPECT_EQ(step.stStringMgr.ppString[7], nullptr); // unused slots stay empty
    EXPECT_STREQ(step.stStringMgr.ppString[6], "6");
    VerIdAzav_String_StringMgrPreAlloc_destroy(&step);
    // Refilled after destroy.
    EXPECT_EQ(VerIdAzav_String_StringMgrPreAlloc_add(&step, "again", 0), 0);
    // Capacity is 3 again after one add, so destroy keeps the configured step.
    EXPECT_EQ(step.countMax, 3);
    VerIdAzav_String_StringMgrPreAlloc_destroy(&step);
}

#ifdef VY_FAIL_ALLOC
// Runs fn with the allocation after the first `succeed` ones failing.
template <typename F> void withFailingAllocation(int succeed, F fn)
{
    // The counter is global, so fn should contain only the call under test. It is used inside
    // capture, so that what capture allocates beforehand is not counted. A fatal assertion in the
    // lambda leaves only the lambda, so the reset to -1 is still reached.
    g_allocsBeforeFailure = succeed;
    fn();
    g_allocsBeforeFailure = -1;
}

TEST(StringAllocation, FailuresLoseNothingHeld)
{
    // A field whose copy fails is tried once more as the last field.
    StringMgr mgr = {0, nullptr};
    // Two allocations succeed and the third, the copy of field 0, fails. The retry stores "a" and
    // the split ends there with status 0, so "b" and "c" are lost and only the log tells of it.
    auto c = capture([&] {
        withFailingAllocation(2, [&] { EXPECT_EQ(VerIdAzav_String_split("a,b,c", ",", &mgr), 0); });
    });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_String_split",
                                         "malloc pstStringMgr->ppString[i] Failed, 0/3, len:1!\n"));
    EXPECT_EQ(fields(mgr), (std::vector<std::string>{"a"}));
    VerIdAzav_String_destroyStringMgr(&mgr);

    // A failed growth leaves the set as it was.
    StringMgrPreAlloc set = {};
    // With a step of 1 the first add fills the set, so the next one has to grow it.
    set.stepCount = 1;
    ASSERT_EQ(VerIdAzav_String_StringMgrPreAlloc_add(&set, "a", 0), 0);
    c = capture([&] {
        withFailingAllocation(
            0, [&] { EXPECT_EQ(VerIdAzav_String_StringMgrPreAlloc_add(&set, "b", 0), -1); });
    });
    // Two slots of one pointer each.
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_String_StringMgrPreAlloc_add",
                       "realloc failed, size: " + std::to_string(2 * sizeof(char *)) + ".\n"));
    EXPECT_EQ(set.countMax, 1);
    EXPECT_EQ(fields(set.stStringMgr), (std::vector<std::string>{"a"}));

    // A failed copy keeps its slot counted and empty.
    c = capture([&] {
        // One allocation now succeeds, so the growth goes through and the copy of "b" fails.
        withFailingAllocation(
            1, [&] { EXPECT_EQ(VerIdAzav_String_StringMgrPreAlloc_add(&set, "b", 0), -1); });
    });
    // The inner function logs first, then its caller. The length 2 is one letter plus the
    // terminator.
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_String_copy", "calloc pDstStr Failed, len: 2\n") +
                  kLog.err("VerIdAzav_String_StringMgrPreAlloc_add",
                           "VerIdAzav_String_copy Failed, pStrAdd: b\n"));
    EXPECT_EQ(set.stStringMgr.count, 2);
    EXPECT_EQ(set.stStringMgr.ppString[1], nullptr);
    // The unique search walks over the null slot left by the failure and must not read through it.
    // The new string goes behind that slot and does not fill it.
    EXPECT_EQ(VerIdAzav_String_StringMgrPreAlloc_add(&set, "c", 1), 0);
    EXPECT_STREQ(set.stStringMgr.ppString[2], "c");
    VerIdAzav_String_StringMgrPreAlloc_destroy(&set);
}
#endif

// ---------------------------------------------------------------- wildcards

TEST(StringMatchAll, Table)
{
    struct Case {
        const char *str, *pattern;
        int expected;
    } cases[] = {
        {"abc", "a*", VY_TRUE},     {"abc", "a?c", VY_TRUE},   {"", "*?", VY_TRUE},
        {"abcbd", "*bd", VY_FALSE}, {"abc", "abc", VY_TRUE},   {"abc", "ab", VY_FALSE},
        {"ab", "abc", VY_FALSE},    {"xaby", "*ab*", VY_TRUE}, {"a*c", "a*c", VY_TRUE},
        {"aXXc", "a*c", VY_TRUE},   {"aXXd", "a*c", VY_FALSE}, {"", "", VY_TRUE},
        {"a", "", VY_FALSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.str) + " ~ " + c.pattern);
        EXPECT_EQ(VerIdAzav_String_matchAll(c.str, c.pattern), c.expected);
    }
    EXPECT_EQ(VerIdAzav_String_matchAll(nullptr, "*"), VY_FALSE);
    EXPECT_EQ(VerIdAzav_String_matchAll("a", nullptr), VY_FALSE);
}

// Here the pattern needs to match only the start of the string, and the matched length is
// reported. For "ab*cd" on "abXYcdef" that is 2 + 2 + 2 = 6, and a trailing star extends the match
// to the end of the string.
TEST(StringMatchBegin, Table)
{
    struct Case {
        const char *str, *pattern;
        int expected;
        uint32_t len;
    } cases[] = {
        {"abcdef", "abc", VY_TRUE, 3},
        {"abcdef", "a*", VY_TRUE, 6},
        {"abXYcdef", "ab*cd", VY_TRUE, 6},
        {"ab", "abc", VY_FALSE, 0},
        {"ab", "ab*", VY_TRUE, 2},
        {"", "*", VY_TRUE, 0},
        {"", "?", VY_TRUE, 1},
        {"", "a", VY_FALSE, 0},
        {"abc", "a?c", VY_TRUE, 3},
        {"abc", "x", VY_FALSE, 0},
        {"abXc", "ab*d", VY_FALSE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.str) + " ~ " + c.pattern);
        // The preset 77 shows that the length is also written on failure, where it must become 0.
        uint32_t len = 77;
        EXPECT_EQ(VerIdAzav_String_matchBegin(c.str, c.pattern, &len), c.expected);
        EXPECT_EQ(len, c.len);
    }
}

// Searches for a pattern anywhere in a text, both given with explicit lengths. The fifth
// initializer switches wildcards on, and matchEnd receives the index just after the match.
TEST(StringMatch, ExactAndWildcardSearch)
{
    StringMatch m = {"xxabcx", 6, "abc", 3, 0, 0};
    // "abc" occupies indexes 2 to 4, so the end is 5, and the x at that index provides the byte
    // that must follow a match.
    EXPECT_EQ(VerIdAzav_String_match(&m), VY_TRUE);
    EXPECT_EQ(m.matchEnd, 5u);
    m = {"xxabc", 5, "abc", 3, 0, 0};
    EXPECT_EQ(VerIdAzav_String_match(&m), VY_FALSE); // a trailing byte must follow the match
    m = {"abc", 3, "abc", 3, 0, 0};
    EXPECT_EQ(VerIdAzav_String_match(&m), VY_FALSE);

    // "ab" starts at index 2 and "cd" ends at index 7, so the reported end is 8.
    m = {"--ab12cd--", 10, "ab*cd", 5, 1, 0};
    EXPECT_EQ(VerIdAzav_String_match(&m), VY_TRUE);
    EXPECT_EQ(m.matchEnd, 8u);
    m = {"--xbc", 5, "?bc", 3, 1, 0}; // the first pattern byte is literal
    EXPECT_EQ(VerIdAzav_String_match(&m), VY_FALSE);
    // The length field is 0, so the text counts as empty whatever the pointer refers to.
    m = {"abc", 0, "a", 1, 0, 0};
    EXPECT_EQ(VerIdAzav_String_match(&m), VY_FALSE);
    EXPECT_EQ(VerIdAzav_String_match(nullptr), VY_FALSE);
}

} // namespace string_test
