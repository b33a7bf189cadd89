/* SPDX-License-Identifier: MIT */
/**
 * @file ini_file.h
 * @brief INI files and the string dictionary beneath them, forwarded to iniparser (4.x).
 *
 * Every VerIdAzav_IniParser_ and VerIdAzav_Dictionary_ function is the iniparser function of the
 * same meaning, with the same arguments, results and behaviour; this header only names them for
 * callers that do not include iniparser's headers. The handle is iniparser's dictionary: a table
 * of lower-case keys ("section" for a section, "section:key" for a key) and value strings, owned
 * by the caller from VerIdAzav_IniParser_load or VerIdAzav_Dictionary_new until
 * VerIdAzav_IniParser_freeDict or VerIdAzav_Dictionary_del. The IniParser getters lower-case the
 * key (cut at 1024 characters) before looking it up; the Dictionary functions compare exactly.
 *
 * The family does not write the library's log lines: diagnostics are iniparser's own, written
 * through its error callback (standard error by default). A dictionary has no lock: callers
 * serialise access to one dictionary; distinct dictionaries may be used from different threads.
 * The error callback is process-wide.
 */
#ifndef VERIDAZAV_INI_FILE_H
#define VERIDAZAV_INI_FILE_H

#include <stdio.h> /* FILE of the dump functions */

#include "common.h"

VY_EXTERN_C_BEGIN

/** @brief iniparser's dictionary (incomplete here; iniparser's own header defines it). */
typedef struct _dictionary_ dictionary;

/** @brief printf-like receiver of iniparser's diagnostics. */
typedef int (*IniParserErrorFuncPtr)(const char *pFormat, ...);

/**
 * @brief Loads an INI file.
 * @param ininame path of the file.
 * @return a new dictionary (free it with VerIdAzav_IniParser_freeDict), or null when the file
 * cannot be opened, a line exceeds 1024 characters or any line has a syntax error (every faulty
 * line is reported first). When memory runs out, reading stops and the entries read so far are
 * returned.
 */
VY_API dictionary *VerIdAzav_IniParser_load(const char *ininame);
/** @brief Frees a dictionary and all its strings; null is ignored. */
VY_API void VerIdAzav_IniParser_freeDict(dictionary *d);
/** @brief Number of sections; -1 without a dictionary. */
VY_API int VerIdAzav_IniParser_getNumOfSec(const dictionary *d);
/** @brief Name of the n-th section (from 0) in table order, owned by the dictionary; or null. */
VY_API const char *VerIdAzav_IniParser_getSecName(const dictionary *d, int n);
/** @brief Number of keys in section s; 0 if the section is absent. A name longer than 1023
 * characters is absent for this and the other section walks (getSecKeys, dumpSectionToIni). */
VY_API int VerIdAzav_IniParser_getSecNumOfKeys(const dictionary *d, const char *s);
/**
 * @brief Fills keys with pointers to the full keys ("section:key") of section s.
 * @param keys the caller's array, sized with VerIdAzav_IniParser_getSecNumOfKeys; the strings
 * are owned by the dictionary.
 * @return keys, or null (keys untouched) when the section is absent or an argument is missing.
 */
VY_API const char **VerIdAzav_IniParser_getSecKeys(const dictionary *d, const char *s,
                                                   const char **keys);
/** @brief The value stored under key (owned by the dictionary), or def. */
VY_API const char *VerIdAzav_IniParser_getString(const dictionary *d, const char *key,
                                                 const char *def);
/** @brief The value as a long integer (decimal, 0x hexadecimal, leading-0 octal), or notfound
 * when the key is missing or names an entry without value (a section). */
VY_API long int VerIdAzav_IniParser_getLongInt(const dictionary *d, const char *key,
                                               long int notfound);
/** @brief As VerIdAzav_IniParser_getLongInt, narrowed to int. */
VY_API int VerIdAzav_IniParser_getInt(const dictionary *d, const char *key, int notfound);
/** @brief The value as a decimal floating-point number, or notfound when the key is missing or
 * names an entry without value. */
VY_API double VerIdAzav_IniParser_getDouble(const dictionary *d, const char *key, double notfound);
/** @brief 1 when the value begins with y, Y, t, T or 1; 0 when it begins with n, N, f, F or 0;
 * otherwise (an empty value, a missing key, an entry without value) notfound. */
VY_API int VerIdAzav_IniParser_getBoolean(const dictionary *d, const char *key, int notfound);
/** @brief 1 if the entry ("section" or "section:key") exists, else 0. */
VY_API int VerIdAzav_IniParser_findEntry(const dictionary *ini, const char *entry);
/** @brief Sets or adds the entry (key lower-cased; strings copied); 0, or -1 on failure. */
VY_API int VerIdAzav_IniParser_set(dictionary *ini, const char *entry, const char *val);
/** @brief Removes the entry if present. */
VY_API void VerIdAzav_IniParser_unset(dictionary *ini, const char *entry);
/** @brief Writes every entry to f as "[key]=[value]", or "[key]=UNDEF" without value. */
VY_API void VerIdAzav_IniParser_dump(const dictionary *d, FILE *f);
/** @brief Writes the dictionary to f as an INI file, section by section. */
VY_API void VerIdAzav_IniParser_dumpIni(const dictionary *d, FILE *f);
/** @brief Writes section s to f as an INI section ("[s]", then "key = value" lines). */
VY_API void VerIdAzav_IniParser_dumpSectionToIni(const dictionary *d, const char *s, FILE *f);
/** @brief Installs a process-wide receiver of iniparser's diagnostics; null restores the
 * default, which writes them to standard error. Not to be called while another thread loads. */
VY_API void VerIdAzav_IniParser_setErrorCallback(IniParserErrorFuncPtr errback);

/** @brief An empty dictionary (size is a capacity hint); free it with VerIdAzav_Dictionary_del.
 */
VY_API dictionary *VerIdAzav_Dictionary_new(size_t size);
/** @brief Frees a dictionary; null is ignored. */
VY_API void VerIdAzav_Dictionary_del(dictionary *vd);
/** @brief The 32-bit one-at-a-time hash of key; 0 for null. */
VY_API unsigned VerIdAzav_Dictionary_hash(const char *key);
/** @brief The value stored under exactly key (no lower-casing), or def (also without a
 * dictionary). */
VY_API const char *VerIdAzav_Dictionary_get(const dictionary *d, const char *key, const char *def);
/** @brief Replaces or adds the pair (both strings copied; val may be null); 0 or -1. */
VY_API int VerIdAzav_Dictionary_set(dictionary *vd, const char *key, const char *val);
/** @brief Removes exactly key if present. */
VY_API void VerIdAzav_Dictionary_unset(dictionary *d, const char *key);
/** @brief Writes "empty dictionary" when empty, else each entry as "%20s\t[%s]" ("UNDEF" for a
 * missing value). */
VY_API void VerIdAzav_Dictionary_dump(const dictionary *d, FILE *out);

VY_EXTERN_C_END

#endif /* VERIDAZAV_INI_FILE_H */
