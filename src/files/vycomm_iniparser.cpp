// SPDX-License-Identifier: MIT
// INI files: every function forwards to iniparser with the same arguments and results. The family
// writes no log lines of its own; iniparser reports through its error callback. Two calls that
// iniparser 4.1 would crash on give their default instead: a number or boolean read from an entry
// without value (a section name as the key), and a lookup without a dictionary. Section names
// longer than iniparser's line are absent: its section walks write past a buffer of that size.
#include <iniparser/iniparser.h>
#include <string.h>

#include "veridazav/ini_file.h"

namespace
{

// Whether key names an entry that holds a value; iniparser's number and boolean getters read a
// valueless entry (a section) through a null pointer.
bool hasValue(const dictionary *d, const char *key)
{
    static const char kMissing[] = "";
    const char *pValue = iniparser_getstring(d, key, kMissing);
    return pValue && pValue != kMissing;
}

// Longest section name for iniparser's section walks: they copy the name and a ':' into a buffer
// of its line length (1024) plus one.
constexpr size_t kSectionMax = 1023;

// Whether a section name fits iniparser's section walks (null is passed on: they refuse it).
bool sectionFits(const char *s)
{
    return !s || strnlen(s, kSectionMax + 1) <= kSectionMax;
}

} // namespace

extern "C" {

VY_API dictionary *VerIdAzav_IniParser_load(const char *ininame)
{
    return iniparser_load(ininame);
}

VY_API void VerIdAzav_IniParser_freeDict(dictionary *d)
{
    iniparser_freedict(d);
}

VY_API int VerIdAzav_IniParser_getNumOfSec(const dictionary *d)
{
    return iniparser_getnsec(d);
}

VY_API const char *VerIdAzav_IniParser_getSecName(const dictionary *d, int n)
{
    return iniparser_getsecname(d, n);
}

VY_API int VerIdAzav_IniParser_getSecNumOfKeys(const dictionary *d, const char *s)
{
    return sectionFits(s) ? iniparser_getsecnkeys(d, s) : 0;
}

VY_API const char **VerIdAzav_IniParser_getSecKeys(const dictionary *d, const char *s,
                                                   const char **keys)
{
    return sectionFits(s) ? iniparser_getseckeys(d, s, keys) : nullptr;
}

VY_API const char *VerIdAzav_IniParser_getString(const dictionary *d, const char *key,
                                                 const char *def)
{
    return iniparser_getstring(d, key, def);
}

VY_API long int VerIdAzav_IniParser_getLongInt(const dictionary *d, const char *key,
                                               long int notfound)
{
    return hasValue(d, key) ? iniparser_getlongint(d, key, notfound) : notfound;
}

VY_API int VerIdAzav_IniParser_getInt(const dictionary *d, const char *key, int notfound)
{
    return hasValue(d, key) ? iniparser_getint(d, key, notfound) : notfound;
}

VY_API double VerIdAzav_IniParser_getDouble(const dictionary *d, const char *key, double notfound)
{
    return hasValue(d, key) ? iniparser_getdouble(d, key, notfound) : notfound;
}

VY_API int VerIdAzav_IniParser_getBoolean(const dictionary *d, const char *key, int notfound)
{
    return hasValue(d, key) ? iniparser_getboolean(d, key, notfound) : notfound;
}

VY_API int VerIdAzav_IniParser_findEntry(const dictionary *ini, const char *entry)
{
    return iniparser_find_entry(ini, entry);
}

VY_API int VerIdAzav_IniParser_set(dictionary *ini, const char *entry, const char *val)
{
    return iniparser_set(ini, entry, val);
}

VY_API void VerIdAzav_IniParser_unset(dictionary *ini, const char *entry)
{
    iniparser_unset(ini, entry);
}

VY_API void VerIdAzav_IniParser_dump(const dictionary *d, FILE *f)
{
    iniparser_dump(d, f);
}

VY_API void VerIdAzav_IniParser_dumpIni(const dictionary *d, FILE *f)
{
    iniparser_dump_ini(d, f);
}

VY_API void VerIdAzav_IniParser_dumpSectionToIni(const dictionary *d, const char *s, FILE *f)
{
    if (sectionFits(s))
        iniparser_dumpsection_ini(d, s, f);
}

VY_API void VerIdAzav_IniParser_setErrorCallback(IniParserErrorFuncPtr errback)
{
    iniparser_set_error_callback(errback);
}

VY_API dictionary *VerIdAzav_Dictionary_new(size_t size)
{
    return dictionary_new(size);
}

VY_API void VerIdAzav_Dictionary_del(dictionary *vd)
{
    dictionary_del(vd);
}

VY_API unsigned VerIdAzav_Dictionary_hash(const char *key)
{
    return dictionary_hash(key);
}

VY_API const char *VerIdAzav_Dictionary_get(const dictionary *d, const char *key, const char *def)
{
    return d ? dictionary_get(d, key, def) : def;
}

VY_API int VerIdAzav_Dictionary_set(dictionary *vd, const char *key, const char *val)
{
    return dictionary_set(vd, key, val);
}

VY_API void VerIdAzav_Dictionary_unset(dictionary *d, const char *key)
{
    dictionary_unset(d, key);
}

VY_API void VerIdAzav_Dictionary_dump(const dictionary *d, FILE *out)
{
    dictionary_dump(d, out);
}

} // extern "C"
