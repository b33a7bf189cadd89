// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "support/alloc_failure.hpp"

namespace keyvalue_test
{

// Exercises the ordered key/value set: adding with trimming, exact lookup, changing a value,
// freeing, the length limit and failed allocations. The fixture owns one set that starts zeroed
// and is freed after each test. Its helpers pass writable copies of literals to the library, and
// at() reads the stored pairs directly, so the tests see text, length and pointer. Builds with
// VY_FAIL_ALLOC add tests that make a chosen allocation fail and check that the set is as it was
// before.
const ModuleLines kLog("vycomm_keyvalue.cpp");
// Failed text copies are logged from the string module, so the allocation tests expect lines of
// two modules.
const ModuleLines kStringLog("vycomm_string.cpp");

class KeyValueMgrTest : public ::testing::Test
{
  protected:
    // This also runs after tests that have freed the set already, so it relies on free being
    // repeatable.
    void TearDown() override { EXPECT_EQ(VerIdAzav_KeyValueMgr_free(&set_), 0); }

    int32_t add(const char *key, const char *value)
    {
        // Add cuts the caller's text in place, so a string literal must not reach it. Null stays
        // null and is not turned into an empty string.
        std::string k = key ? key : "", v = value ? value : "";
        return VerIdAzav_KeyValueMgr_add(&set_, key ? k.data() : nullptr,
                                         value ? v.data() : nullptr);
    }
    int32_t modify(const char *key, const char *value)
    {
        // The key must not be null here, since a std::string is built from it; only the value may
        // be.
        std::string k = key, v = value ? value : "";
        return VerIdAzav_KeyValueMgr_modifyValue(&set_, k.data(), value ? v.data() : nullptr);
    }
    const KeyValue &at(int i) const { return set_.pstKeyValue[i]; }

    // Zeroed fields are a valid empty set; no create call is needed before the first add.
    KeyValueMgr set_{};
};

TEST_F(KeyValueMgrTest, AddTrimsAndLooksUpExactly)
{
    char key[] = "  port \t";
    char value[] = " 80\n";
    ASSERT_EQ(VerIdAzav_KeyValueMgr_add(&set_, key, value), 0);
    EXPECT_STREQ(key + 2, "port"); // the caller's text is cut in place
    ASSERT_EQ(set_.count, 1);
    EXPECT_STREQ(at(0).pKey, "port");
    EXPECT_EQ(at(0).keyLen, 4);
    EXPECT_STREQ(at(0).pValue, "80");
    EXPECT_EQ(at(0).valueLen, 2);
    EXPECT_STREQ(VerIdAzav_KeyValueMgr_getValue(&set_, "port"), "80");
    // The searched key is neither trimmed nor folded in case, unlike the key given to add.
    EXPECT_EQ(VerIdAzav_KeyValueMgr_getValue(&set_, " port "), nullptr);
    EXPECT_EQ(VerIdAzav_KeyValueMgr_getValue(&set_, "Port"), nullptr);

    // A value of blanks only is trimmed to nothing and stored as a null pointer with length 0.
    // Looking it up then gives the same null as an absent key.
    ASSERT_EQ(add("empty", "  "), 0);
    // A null or empty key is stored as the text NULL and can be found under it. Two such pairs
    // exist after the next line, and the lookup returns the first one's value.
    ASSERT_EQ(add(nullptr, "v"), 0);
    ASSERT_EQ(add("", nullptr), 0);
    ASSERT_EQ(add("port", "81"), 0); // duplicates allowed; the first one wins
    ASSERT_EQ(set_.count, 5);
    EXPECT_EQ(at(1).pValue, nullptr);
    EXPECT_EQ(at(1).valueLen, 0);
    EXPECT_EQ(VerIdAzav_KeyValueMgr_getValue(&set_, "empty"), nullptr);
    EXPECT_STREQ(at(2).pKey, "NULL");
    EXPECT_EQ(at(2).keyLen, 4);
    EXPECT_STREQ(at(3).pKey, "NULL");
    EXPECT_STREQ(VerIdAzav_KeyValueMgr_getValue(&set_, "NULL"), "v");
    EXPECT_STREQ(VerIdAzav_KeyValueMgr_getValue(&set_, "port"), "80");
    EXPECT_EQ(VerIdAzav_KeyValueMgr_getValue(&set_, nullptr), nullptr);
    EXPECT_EQ(VerIdAzav_KeyValueMgr_getValue(nullptr, "port"), nullptr);
}

TEST_F(KeyValueMgrTest, ModifyValue)
{
    ASSERT_EQ(add("a", "1"), 0);
    ASSERT_EQ(add("b", nullptr), 0);
    char *before = at(0).pValue;
    EXPECT_EQ(modify("a", "1"), 0);
    EXPECT_EQ(at(0).pValue, before) << "an equal value keeps its copy";

    EXPECT_EQ(modify("a", " 22 "), 0); // not trimmed on this path
    EXPECT_STREQ(at(0).pValue, " 22 ");
    EXPECT_EQ(at(0).valueLen, 4);

    // A null new value changes nothing, whether or not the pair has a value.
    EXPECT_EQ(modify("a", nullptr), 0);
    EXPECT_STREQ(at(0).pValue, " 22 ");
    EXPECT_EQ(modify("b", nullptr), 0);
    EXPECT_EQ(at(1).pValue, nullptr);

    EXPECT_EQ(modify("b", "x"), 0);
    EXPECT_STREQ(at(1).pValue, "x");
    EXPECT_EQ(at(1).valueLen, 1);
    // An empty new value is stored here as the text NULL, whereas add keeps a blank value as a
    // null pointer.
    EXPECT_EQ(modify("b", ""), 0);
    EXPECT_STREQ(at(1).pValue, "NULL");

    EXPECT_EQ(modify(" c ", " 3 "), 0); // a missing key is added (trimmed) at the end
    ASSERT_EQ(set_.count, 3);
    EXPECT_STREQ(at(2).pKey, "c");
    EXPECT_STREQ(at(2).pValue, "3");
}

TEST_F(KeyValueMgrTest, FreeThenRefill)
{
    ASSERT_EQ(add("a", "1"), 0);
    ASSERT_EQ(add("b", "2"), 0);
    EXPECT_EQ(VerIdAzav_KeyValueMgr_free(&set_), 0);
    EXPECT_EQ(set_.count, 0);
    EXPECT_EQ(set_.pstKeyValue, nullptr);
    EXPECT_EQ(VerIdAzav_KeyValueMgr_free(&set_), 0);
    EXPECT_EQ(VerIdAzav_KeyValueMgr_getValue(&set_, "a"), nullptr);
    // A freed set takes new pairs without any further preparation.
    ASSERT_EQ(add("c", "3"), 0);
    EXPECT_EQ(set_.count, 1);
    EXPECT_STREQ(VerIdAzav_KeyValueMgr_getValue(&set_, "c"), "3");
    EXPECT_EQ(VerIdAzav_KeyValueMgr_free(nullptr), 0);
}

TEST_F(KeyValueMgrTest, TextsBeyondTheLengthFieldAreRefused)
{
    // The largest length accepted is 65535. A longer text is refused, not cut, and a failed first
    // add leaves no array behind.
    std::string big(70000, 'v');
    auto c = capture([&] { EXPECT_EQ(add("k", big.c_str()), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("KeyValueMgr_copyText", "Too long text: 70000 > 65535.\r\n"));
    EXPECT_EQ(set_.count, 0);
    EXPECT_EQ(set_.pstKeyValue, nullptr);
    std::string fits(65535, 'v');
    ASSERT_EQ(add("k", fits.c_str()), 0);
    EXPECT_EQ(at(0).valueLen, 65535);
    // A refused replacement leaves the old value of 65535 characters in place.
    c = capture([&] { EXPECT_EQ(modify("k", big.c_str()), -1); });
    EXPECT_EQ(at(0).valueLen, 65535);
    EXPECT_EQ(strlen(at(0).pValue), 65535u);
}

#if defined(VY_FAIL_ALLOC)

TEST_F(KeyValueMgrTest, FailedAllocationsLoseNothing)
{
    ASSERT_EQ(add("a", "1"), 0);
    KeyValue *array = set_.pstKeyValue;

    struct Case {
        int allocsBeforeFailure; // realloc of the array, then key copy, then value copy
        std::string err;
    };
    // Case 0 fails the array growth to 2 pairs, case 1 the key copy and case 2 the value copy.
    // Both copies ask for 2 bytes: one character and its terminator.
    const Case cases[] = {
        {0, kLog.err("VerIdAzav_KeyValueMgr_add", "relloc() pstKeyValue Failed: 2.\r\n")},
        {1, kStringLog.err("VerIdAzav_String_copy", "calloc pDstStr Failed, len: 2\n")},
        {2, kStringLog.err("VerIdAzav_String_copy", "calloc pDstStr Failed, len: 2\n")},
    };
    for (const Case &cs : cases) {
        char key[] = "b", value[] = "2";
        int32_t res = 0;
        auto c = capture([&] {
            // The counter is set just before the call and put back to -1 right after it, so that
            // the assertions and later calls are not hit by the failure.
            g_allocsBeforeFailure = cs.allocsBeforeFailure;
            res = VerIdAzav_KeyValueMgr_add(&set_, key, value);
            g_allocsBeforeFailure = -1;
        });
        EXPECT_EQ(res, -1) << cs.allocsBeforeFailure;
        EXPECT_EQ(normalize(c.err), cs.err);
        ASSERT_EQ(set_.count, 1);
        // Only a failed growth guarantees the same address; in the other cases the array has
        // already been reallocated and may have moved.
        if (cs.allocsBeforeFailure == 0) {
            EXPECT_EQ(set_.pstKeyValue, array);
        }
        EXPECT_STREQ(at(0).pKey, "a");
        EXPECT_STREQ(at(0).pValue, "1");
    }

    // The old value stays until its replacement exists.
    char key[] = "a", value[] = "new";
    int32_t res = 0;
    auto c = capture([&] {
        // The first allocation of a modify is the copy of the new value: 3 characters and a
        // terminator, hence len 4 in the log. The inner failure is logged before the outer one.
        g_allocsBeforeFailure = 0;
        res = VerIdAzav_KeyValueMgr_modifyValue(&set_, key, value);
        g_allocsBeforeFailure = -1;
    });
    EXPECT_EQ(res, -1);
    EXPECT_STREQ(at(0).pValue, "1");
    EXPECT_EQ(at(0).valueLen, 1);
    EXPECT_EQ(normalize(c.err),
              kStringLog.err("VerIdAzav_String_copy", "calloc pDstStr Failed, len: 4\n") +
                  kLog.err("VerIdAzav_KeyValueMgr_modifyValue",
                           "VerIdAzav_String_copy Failed pKey: a, pVal: new.\r\n"));

    char missing[] = "zz";
    c = capture([&] {
        // An absent key goes through add, whose first allocation is the array, so the error comes
        // from add and then from modify.
        g_allocsBeforeFailure = 0;
        res = VerIdAzav_KeyValueMgr_modifyValue(&set_, missing, value);
        g_allocsBeforeFailure = -1;
    });
    EXPECT_EQ(res, -1);
    EXPECT_EQ(set_.count, 1);
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_KeyValueMgr_add", "relloc() pstKeyValue Failed: 2.\r\n") +
                  kLog.err("VerIdAzav_KeyValueMgr_modifyValue",
                           "VerIdAzav_KeyValueMgr_add Failed pKey: zz, pVal: new.\r\n"));
}

TEST_F(KeyValueMgrTest, FailedFirstAddKeepsNoArray)
{
    char key[] = "k", value[] = "v";
    auto c = capture([&] {
        // The array allocation succeeds and the key copy fails. With no pair stored, the new array
        // has to be released again.
        g_allocsBeforeFailure = 1;
        EXPECT_EQ(VerIdAzav_KeyValueMgr_add(&set_, key, value), -1);
        g_allocsBeforeFailure = -1;
    });
    EXPECT_EQ(set_.count, 0);
    EXPECT_EQ(set_.pstKeyValue, nullptr);
}

#endif

} // namespace keyvalue_test
