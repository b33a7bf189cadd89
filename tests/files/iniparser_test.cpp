// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace iniparser_test
{

// The values are picked for their parsing: 0x10 and 010 test the number prefixes, "on" is no
// recognized boolean, and the quotes keep "; c" from being taken as a comment. The first section
// has 8 keys, a count the section tests depend on.
const char kIni[] = "; device settings\n"
                    "[Network]\n"
                    "IPAddr = 10.0.0.2\n"
                    "Enabled = Yes\n"
                    "Mode = on\n"
                    "Flag = false\n"
                    "Count = 0x10\n"
                    "Octal = 010\n"
                    "Ratio = 2.5\n"
                    "Quoted = \"a b ; c\"\n"
                    "\n"
                    "[Other]\n"
                    "Key = v\n";

// Global because the callback is a plain function pointer with no argument through which a test
// could pass its own storage.
std::string g_errors;

// Appends, so that several errors from one load are kept in order. Text beyond 2047 characters is
// cut, while the return value is still the full length.
int collectErrors(const char *pFormat, ...)
{
    char buf[2048];
    va_list ap;
    va_start(ap, pFormat);
    int n = vsnprintf(buf, sizeof buf, pFormat, ap);
    va_end(ap);
    g_errors += buf;
    return n;
}

// Installs the collecting error callback for one test, then restores the default.
class IniParser : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_errors.clear();
        // Installed before the load, so that errors in reading the fixture's own file are
        // collected too.
        VerIdAzav_IniParser_setErrorCallback(collectErrors);
        writeFile(dir_.file("dev.ini"), kIni);
        d_ = VerIdAzav_IniParser_load(dir_.file("dev.ini").c_str());
        ASSERT_NE(d_, nullptr);
    }
    void TearDown() override
    {
        // Also runs when SetUp stopped at its assertion with d_ still null, which freeDict
        // accepts.
        VerIdAzav_IniParser_freeDict(d_);
        VerIdAzav_IniParser_setErrorCallback(nullptr);
    }
    std::string dumped(void (*fn)(const dictionary *, FILE *))
    {
        const std::string path = dir_.file("dump.txt");
        FILE *f = fopen(path.c_str(), "w");
        fn(d_, f);
        // Closing flushes the buffered output; reading the file before that could miss part of the
        // dump.
        fclose(f);
        return readFile(path);
    }

    TempDir dir_;
    dictionary *d_ = nullptr;
};

TEST_F(IniParser, LookupsIgnoreCaseButTheDictionaryComparesExactly)
{
    EXPECT_STREQ(VerIdAzav_IniParser_getString(d_, "NETWORK:IpAddr", "def"), "10.0.0.2");
    EXPECT_STREQ(VerIdAzav_IniParser_getString(d_, "network:quoted", "def"), "a b ; c");
    EXPECT_STREQ(VerIdAzav_IniParser_getString(d_, "network:missing", "def"), "def");
    // Same key and dictionary as in the first lookup, but with no lowering of case, so the stored
    // "network:ipaddr" is not found.
    EXPECT_STREQ(VerIdAzav_Dictionary_get(d_, "NETWORK:IpAddr", "def"), "def");
    EXPECT_STREQ(VerIdAzav_Dictionary_get(d_, "network:ipaddr", "def"), "10.0.0.2");
    // A section is an entry of its own under its bare name, so it can be found without a key.
    EXPECT_EQ(VerIdAzav_IniParser_findEntry(d_, "Other"), 1);
    EXPECT_EQ(VerIdAzav_IniParser_findEntry(d_, "OTHER:KEY"), 1);
    EXPECT_EQ(VerIdAzav_IniParser_findEntry(d_, "other:none"), 0);
}

TEST_F(IniParser, NumbersAndBooleans)
{
    // The prefix selects the base: 0x10 gives 16, and 010 is octal and gives 8.
    EXPECT_EQ(VerIdAzav_IniParser_getInt(d_, "network:count", -1), 16);
    EXPECT_EQ(VerIdAzav_IniParser_getLongInt(d_, "network:octal", -1), 8);
    EXPECT_EQ(VerIdAzav_IniParser_getInt(d_, "network:absent", -7), -7);
    EXPECT_DOUBLE_EQ(VerIdAzav_IniParser_getDouble(d_, "network:ratio", 0.0), 2.5);
    EXPECT_DOUBLE_EQ(VerIdAzav_IniParser_getDouble(d_, "network:absent", 1.25), 1.25);
    // Only the first character decides.
    EXPECT_EQ(VerIdAzav_IniParser_getBoolean(d_, "network:enabled", 9), 1);
    EXPECT_EQ(VerIdAzav_IniParser_getBoolean(d_, "network:flag", 9), 0);
    // "on" starts with 'o', which decides neither way, so the caller's 9 comes back unchanged.
    EXPECT_EQ(VerIdAzav_IniParser_getBoolean(d_, "network:mode", 9), 9);
    EXPECT_EQ(VerIdAzav_IniParser_getBoolean(d_, "network:absent", 9), 9);
    EXPECT_EQ(VerIdAzav_IniParser_getBoolean(d_, "network:count", 9), 0); // "0x10" starts with 0
}

// An entry without value (a section, or one set without value) reads as missing: iniparser 4.1
// itself would read it through a null pointer.
TEST_F(IniParser, EntriesWithoutValueGiveTheDefault)
{
    ASSERT_EQ(VerIdAzav_IniParser_set(d_, "Other:Bare", nullptr), 0);
    for (const char *key : {"network", "NETWORK", "other:bare"}) {
        SCOPED_TRACE(key);
        // The key exists and its stored value is null, so getString returns that null and not
        // "def". The numeric and boolean getters give their defaults instead.
        EXPECT_EQ(VerIdAzav_IniParser_getString(d_, key, "def"), nullptr);
        EXPECT_EQ(VerIdAzav_IniParser_getInt(d_, key, -3), -3);
        EXPECT_EQ(VerIdAzav_IniParser_getLongInt(d_, key, -4L), -4L);
        EXPECT_DOUBLE_EQ(VerIdAzav_IniParser_getDouble(d_, key, 0.5), 0.5);
        EXPECT_EQ(VerIdAzav_IniParser_getBoolean(d_, key, 9), 9);
    }
    // Without a dictionary every lookup gives its default.
    EXPECT_EQ(VerIdAzav_IniParser_getInt(nullptr, "network:count", -3), -3);
    EXPECT_EQ(VerIdAzav_IniParser_getBoolean(nullptr, "network:enabled", 9), 9);
    EXPECT_STREQ(VerIdAzav_IniParser_getString(nullptr, "network:ipaddr", "def"), "def");
    EXPECT_STREQ(VerIdAzav_Dictionary_get(nullptr, "network:ipaddr", "def"), "def");
    EXPECT_EQ(g_errors, "");
}

TEST_F(IniParser, SectionsAndTheirKeys)
{
    EXPECT_EQ(VerIdAzav_IniParser_getNumOfSec(d_), 2);
    EXPECT_EQ(VerIdAzav_IniParser_getNumOfSec(nullptr), -1);
    EXPECT_STREQ(VerIdAzav_IniParser_getSecName(d_, 0), "network");
    EXPECT_STREQ(VerIdAzav_IniParser_getSecName(d_, 1), "other");
    EXPECT_EQ(VerIdAzav_IniParser_getSecName(d_, 2), nullptr);
    // Asserted, not just expected, because getSecKeys writes one pointer per key into the caller's
    // array, which is sized at 8 below.
    ASSERT_EQ(VerIdAzav_IniParser_getSecNumOfKeys(d_, "Network"), 8);
    EXPECT_EQ(VerIdAzav_IniParser_getSecNumOfKeys(d_, "absent"), 0);

    std::vector<const char *> keys(8, nullptr);
    EXPECT_EQ(VerIdAzav_IniParser_getSecKeys(d_, "network", keys.data()), keys.data());
    // Keys come back in file order with their section prefix, so index 0 is the first line of the
    // section and index 7 the last.
    EXPECT_STREQ(keys[0], "network:ipaddr");
    EXPECT_STREQ(keys[7], "network:quoted");

    const char sentinel[] = "untouched";
    // The checks compare addresses, so they prove that the array entries were not written at all
    // when the section is absent.
    std::vector<const char *> none(2, sentinel);
    EXPECT_EQ(VerIdAzav_IniParser_getSecKeys(d_, "absent", none.data()), nullptr);
    EXPECT_EQ(none[0], sentinel);
    EXPECT_EQ(none[1], sentinel);
    EXPECT_EQ(VerIdAzav_IniParser_getSecKeys(d_, "network", nullptr), nullptr);
}

// iniparser's section walks copy the whole name and a ':' into a 1025-byte buffer: a longer name
// is absent there (the 1024-character name would overflow the dump).
TEST_F(IniParser, OverlongSectionNamesAreAbsent)
{
    // The longest name that fits: 1023 characters, the ':' and the terminator fill the 1025 bytes
    // exactly.
    const std::string kept(1023, 's');
    ASSERT_EQ(VerIdAzav_IniParser_set(d_, kept.c_str(), nullptr), 0);
    auto dumpSection = [&](const std::string &name) {
        const std::string path = dir_.file("section.txt");
        FILE *f = fopen(path.c_str(), "w");
        VerIdAzav_IniParser_dumpSectionToIni(d_, name.c_str(), f);
        fclose(f);
        return readFile(path);
    };
    EXPECT_EQ(dumpSection(kept), "\n[" + kept + "]\n\n");

    const std::string overlong(4096, 's');
    EXPECT_EQ(VerIdAzav_IniParser_getSecNumOfKeys(d_, overlong.c_str()), 0);
    const char sentinel[] = "untouched";
    std::vector<const char *> keys(1, sentinel);
    EXPECT_EQ(VerIdAzav_IniParser_getSecKeys(d_, overlong.c_str(), keys.data()), nullptr);
    EXPECT_EQ(keys[0], sentinel);
    // Not even the section header is written for such a name.
    EXPECT_EQ(dumpSection(overlong), "");
}

TEST_F(IniParser, SetUnsetAndDumps)
{
    // The name is stored in lower case, which the exact dictionary lookup on the next line
    // confirms.
    EXPECT_EQ(VerIdAzav_IniParser_set(d_, "Other:New", "x"), 0);
    EXPECT_STREQ(VerIdAzav_Dictionary_get(d_, "other:new", nullptr), "x");
    VerIdAzav_IniParser_unset(d_, "OTHER:NEW");
    EXPECT_EQ(VerIdAzav_IniParser_findEntry(d_, "other:new"), 0);
    EXPECT_EQ(VerIdAzav_IniParser_set(nullptr, "a", "b"), -1);

    const std::string dump = dumped(VerIdAzav_IniParser_dump);
    // 44 is the length of the first two lines: 16 characters for the section and 28 for the
    // address, newlines included.
    EXPECT_EQ(dump.substr(0, 44), "[network]=UNDEF\n[network:ipaddr]=[10.0.0.2]\n");
    // The dictionary's own dump right-aligns names to 20 columns: 13 spaces before "network", 6
    // before "network:ipaddr".
    const std::string head = "             network\t[UNDEF]\n      network:ipaddr\t[10.0.0.2]\n";
    EXPECT_EQ(dumped(VerIdAzav_Dictionary_dump).substr(0, head.size()), head);

    const std::string path = dir_.file("section.ini");
    FILE *f = fopen(path.c_str(), "w");
    VerIdAzav_IniParser_dumpSectionToIni(d_, "other", f);
    fclose(f);
    EXPECT_EQ(readFile(path), "\n[other]\nkey                            = v\n\n");

    // What dumpIni writes loads back to the same entries.
    const std::string again = dir_.file("again.ini");
    f = fopen(again.c_str(), "w");
    VerIdAzav_IniParser_dumpIni(d_, f);
    fclose(f);
    dictionary *d2 = VerIdAzav_IniParser_load(again.c_str());
    ASSERT_NE(d2, nullptr);
    EXPECT_STREQ(VerIdAzav_IniParser_getString(d2, "network:ipaddr", nullptr), "10.0.0.2");
    EXPECT_STREQ(VerIdAzav_IniParser_getString(d2, "other:key", nullptr), "v");
    VerIdAzav_IniParser_freeDict(d2);
}

TEST_F(IniParser, FaultyFilesGiveNoDictionary)
{
    const std::string bad = dir_.file("bad.ini");
    writeFile(bad, "[a]\nx = 1\nthis line is wrong\n[b]\nalso wrong\n");
    EXPECT_EQ(VerIdAzav_IniParser_load(bad.c_str()), nullptr);
    EXPECT_EQ(g_errors, "iniparser: syntax error in " + bad + " (3):\n-> this line is wrong\n" +
                            "iniparser: syntax error in " + bad + " (5):\n-> also wrong\n");

    g_errors.clear();
    const std::string missing = dir_.file("missing.ini");
    EXPECT_EQ(VerIdAzav_IniParser_load(missing.c_str()), nullptr);
    EXPECT_EQ(g_errors, "iniparser: cannot open " + missing + "\n");

    g_errors.clear();
    const std::string longLine = dir_.file("long.ini");
    writeFile(longLine, "[a]\nk = " + std::string(1100, 'v') + "\n");
    EXPECT_EQ(VerIdAzav_IniParser_load(longLine.c_str()), nullptr);
    EXPECT_EQ(g_errors, "iniparser: input line too long in " + longLine + " (2)\n");
}

// Reference one-at-a-time hash.
unsigned oneAtATime(const char *key)
{
    unsigned hash = 0;
    // Bytes are read as unsigned, since a signed char above 127 would be sign-extended and change
    // the sum.
    for (const unsigned char *p = (const unsigned char *)key; *p; ++p) {
        hash += *p;
        hash += hash << 10;
        hash ^= hash >> 6;
    }
    // The final mixing leaves 0 unchanged, so the empty key hashes to 0.
    hash += hash << 3;
    hash ^= hash >> 11;
    hash += hash << 15;
    return hash;
}

TEST(Dictionary, ExactKeysAndHash)
{
    dictionary *d = VerIdAzav_Dictionary_new(0);
    ASSERT_NE(d, nullptr);
    TempDir dir;
    const std::string path = dir.file("dump.txt");
    FILE *f = fopen(path.c_str(), "w");
    VerIdAzav_Dictionary_dump(d, f);
    fclose(f);
    EXPECT_EQ(readFile(path), "empty dictionary\n");

    EXPECT_EQ(VerIdAzav_Dictionary_set(d, "Key", "one"), 0);
    // Replacing keeps a single entry in its old position, as the dump further down shows with Key
    // ahead of bare.
    EXPECT_EQ(VerIdAzav_Dictionary_set(d, "Key", "two"), 0); // replaced
    EXPECT_EQ(VerIdAzav_Dictionary_set(d, "bare", nullptr), 0);
    EXPECT_EQ(VerIdAzav_Dictionary_set(d, nullptr, "x"), -1);
    EXPECT_STREQ(VerIdAzav_Dictionary_get(d, "Key", "def"), "two");
    EXPECT_STREQ(VerIdAzav_Dictionary_get(d, "key", "def"), "def");
    EXPECT_STREQ(VerIdAzav_IniParser_getString(d, "KEY", "def"), "def"); // looks up "key"
    f = fopen(path.c_str(), "w");
    VerIdAzav_Dictionary_dump(d, f);
    fclose(f);
    EXPECT_EQ(readFile(path), "                 Key\t[two]\n                bare\t[UNDEF]\n");
    VerIdAzav_Dictionary_unset(d, "Key");
    EXPECT_STREQ(VerIdAzav_Dictionary_get(d, "Key", "def"), "def");

    for (const char *key : {"", "a", "network:ipaddr"})
        EXPECT_EQ(VerIdAzav_Dictionary_hash(key), oneAtATime(key)) << key;
    // A null key gives 0, the same hash as the empty string.
    EXPECT_EQ(VerIdAzav_Dictionary_hash(nullptr), 0u);
    VerIdAzav_Dictionary_del(d);
    // Both release functions accept null, so callers can free a dictionary whose load failed.
    VerIdAzav_Dictionary_del(nullptr);
    VerIdAzav_IniParser_freeDict(nullptr);
}

} // namespace iniparser_test
