// SPDX-License-Identifier: MIT
// Settings files from outside bytes: the pair-list parse (in pieces and whole lines), the
// single-pair lookup, keyword lines of a file, line replacement and both merges. A pair list
// written back from a parse must parse to the same pairs. The bytes as log lines show them
// (vy::Escaped) hold no control byte but those kept, each other one as its four-byte "\xHH", and
// a text without control bytes is shown as it is.
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "fuzz_input.hpp"
#include "internal/text.hpp"

namespace
{

const std::string &workDir()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/vy_fuzz_kv_XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        // Every rewrite syncs: where allowed, keep the files on a tmpfs of a private mount
        // namespace so that runs cost memory rather than disk flushes.
        if (unshare(CLONE_NEWNS) == 0 &&
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            mount("tmpfs", tmpl, "tmpfs", 0, "size=64m,mode=0700");
        vy::fuzz::quiet();
        return std::string(tmpl);
    }();
    return dir;
}

void put(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
}

bool samePairs(const KeyValueMgr &a, const KeyValueMgr &b)
{
    if (a.count != b.count)
        return false;
    for (int32_t i = 0; i < a.count; ++i) {
        const KeyValue &x = a.pstKeyValue[i], &y = b.pstKeyValue[i];
        if (strcmp(x.pKey, y.pKey) != 0 || (!x.pValue) != (!y.pValue) ||
            (x.pValue && strcmp(x.pValue, y.pValue) != 0))
            return false;
    }
    return true;
}

void checkEscaped(const std::string &text, vy::EscapeKeep keep)
{
    const vy::Escaped e(text.c_str(), keep);
    size_t escaped = 0;
    for (const char *p = text.c_str(); *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool bKept = c == '\t' || (c == '\n' && keep == vy::EscapeKeep::TabAndBreak);
        escaped += (c < 0x20 || c == 0x7F) && !bKept ? 1 : 0;
    }
    if (escaped == 0) {
        VY_FUZZ_CHECK(e.c_str() == text.c_str());
        return;
    }
    const std::string shown = e.c_str();
    VY_FUZZ_CHECK(shown.size() == strlen(text.c_str()) + 3 * escaped);
    for (size_t i = 0; i < shown.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(shown[i]);
        const bool bKept = c == '\t' || (c == '\n' && keep == vy::EscapeKeep::TabAndBreak);
        VY_FUZZ_CHECK(bKept || (c >= 0x20 && c != 0x7F));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    const std::string src = workDir() + "/src", dst = workDir() + "/dst", out = workDir() + "/out";
    put(src, data, size);
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    checkEscaped(bytes, vy::EscapeKeep::Tab);
    checkEscaped(bytes, vy::EscapeKeep::TabAndBreak);
    const int32_t lineMax = size ? 2 + data[0] % 200 : 16;

    KeyValueMgr st = {};
    VerIdAzav_File_KeyValueMgr_parse(src.c_str(), &st, "=", lineMax);
    VerIdAzav_File_KeyValueMgr_store(out.c_str(), &st, ":");
    VerIdAzav_File_KeyValueMgr_print(&st, out.c_str(), "fuzz");
    VerIdAzav_KeyValueMgr_free(&st);

    char value[32];
    VerIdAzav_File_getKeyValue(src.c_str(), "ip", '=', value, sizeof value);
    VerIdAzav_File_getKeyValue(src.c_str(), "name", ' ', value, sizeof value);
    VerIdAzav_File_getKeyValue(src.c_str(), "", 0, value, 1);
    int32_t n = 0;
    VerIdAzav_File_getKeyValueS32(src.c_str(), "count", '=', &n);
    VerIdAzav_File_getValueS32(src.c_str(), &n);
    VerIdAzav_File_isStringFound(src.c_str(), "OK");

    char text[16];
    uint8_t u8 = 0;
    LineItem items[] = {{"port=", &n, VAL_TYPE_S32, 0},
                        {"mask=", &n, VAL_TYPE_HEX32, 0},
                        {"level=", &u8, VAL_TYPE_U8, 0},
                        {"name=", text, VAL_TYPE_STRING, sizeof text}};
    VerIdAzav_File_parse512(src.c_str(), items, 4);

    // Into a missing destination, mergeKeyVal stores the source's pairs: they must read back.
    unlink(dst.c_str());
    if (VerIdAzav_File_mergeKeyVal(src.c_str(), dst.c_str(), "=", lineMax) == 0) {
        KeyValueMgr a = {}, b = {};
        VerIdAzav_File_KeyValueMgr_parse(src.c_str(), &a, "=", 1 << 20);
        VerIdAzav_File_KeyValueMgr_parse(dst.c_str(), &b, "=", 1 << 20);
        VY_FUZZ_CHECK(samePairs(a, b));
        VerIdAzav_KeyValueMgr_free(&a);
        VerIdAzav_KeyValueMgr_free(&b);
    }
    put(dst, data, size);
    VerIdAzav_File_mergeKeyVal(src.c_str(), dst.c_str(), "=", lineMax);
    VerIdAzav_File_restoreKeyValueS32(src.c_str(), "port", "=", 81);

    put(src, data, size);
    if (VerIdAzav_File_overwriteOrAppendLine512(src.c_str(), "port", "port=81\n") == 0)
        VY_FUZZ_CHECK(VerIdAzav_File_isStringFound(src.c_str(), "port=81") == VY_TRUE);
    put(src, data, size);
    put(dst, data + size / 2, size - size / 2);
    VerIdAzav_File_merge(src.c_str(), dst.c_str(), lineMax);
    return 0;
}
