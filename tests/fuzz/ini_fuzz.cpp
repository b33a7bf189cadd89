// SPDX-License-Identifier: MIT
// INI files: the bytes are loaded as a file, then every section and key is read back through
// every getter. Checks: each listed key (up to the getters' 1024 characters) is found,
// case-insensitively through the IniParser getters and exactly through the dictionary, to the
// same value; the section keys fill exactly the counted slots.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_input.hpp"

namespace
{

int quietErrors(const char *, ...)
{
    return 0;
}

std::string g_dir;

void removeDir()
{
    unlink((g_dir + "/in.ini").c_str());
    rmdir(g_dir.c_str());
}

const std::string &inputPath()
{
    static const std::string path = [] {
        char aTemplate[] = "/tmp/vy-ini-fuzz-XXXXXX";
        VY_FUZZ_CHECK(mkdtemp(aTemplate) != nullptr);
        g_dir = aTemplate;
        atexit(removeDir);
        return g_dir + "/in.ini";
    }();
    return path;
}

std::string upper(const char *p)
{
    std::string s = p;
    for (char &c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// The getters cut a key at 1024 characters before looking it up.
void readKey(dictionary *d, const char *pKey)
{
    const char *pValue = VerIdAzav_Dictionary_get(d, pKey, "\x01missing");
    if (strlen(pKey) > 1024)
        return;
    VY_FUZZ_CHECK(VerIdAzav_IniParser_findEntry(d, pKey) == 1);
    VY_FUZZ_CHECK(VerIdAzav_IniParser_getString(d, pKey, "\x01missing") == pValue);
    const std::string mixed = upper(pKey);
    VY_FUZZ_CHECK(VerIdAzav_IniParser_getString(d, mixed.c_str(), "\x01missing") == pValue);
    VerIdAzav_IniParser_getInt(d, pKey, 0);
    VerIdAzav_IniParser_getLongInt(d, mixed.c_str(), 0);
    VerIdAzav_IniParser_getDouble(d, pKey, 0.0);
    VerIdAzav_IniParser_getBoolean(d, mixed.c_str(), 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16384)
        return 0;
    vy::fuzz::quiet();
    VerIdAzav_IniParser_setErrorCallback(quietErrors);
    const std::string &path = inputPath();
    FILE *f = fopen(path.c_str(), "wb");
    VY_FUZZ_CHECK(f != nullptr);
    VY_FUZZ_CHECK(fwrite(data, 1, size, f) == size);
    fclose(f);

    dictionary *d = VerIdAzav_IniParser_load(path.c_str());
    if (!d)
        return 0;
    const int nSec = VerIdAzav_IniParser_getNumOfSec(d);
    VY_FUZZ_CHECK(nSec >= 0);
    for (int i = 0; i < nSec; ++i) {
        const char *pSec = VerIdAzav_IniParser_getSecName(d, i);
        VY_FUZZ_CHECK(pSec != nullptr);
        readKey(d, pSec);
        const int nKeys = VerIdAzav_IniParser_getSecNumOfKeys(d, pSec);
        VY_FUZZ_CHECK(nKeys >= 0);
        if (nKeys == 0)
            continue;
        std::vector<const char *> keys(static_cast<size_t>(nKeys) + 1, nullptr);
        const char sentinel[] = "sentinel";
        keys[static_cast<size_t>(nKeys)] = sentinel;
        VY_FUZZ_CHECK(VerIdAzav_IniParser_getSecKeys(d, pSec, keys.data()) == keys.data());
        VY_FUZZ_CHECK(keys[static_cast<size_t>(nKeys)] == sentinel);
        for (int k = 0; k < nKeys; ++k) {
            VY_FUZZ_CHECK(keys[static_cast<size_t>(k)] != nullptr);
            readKey(d, keys[static_cast<size_t>(k)]);
        }
    }
    FILE *pNull = fopen("/dev/null", "w");
    VY_FUZZ_CHECK(pNull != nullptr);
    VerIdAzav_IniParser_dump(d, pNull);
    VerIdAzav_IniParser_dumpIni(d, pNull);
    VerIdAzav_Dictionary_dump(d, pNull);
    fclose(pNull);
    VerIdAzav_IniParser_freeDict(d);
    return 0;
}
