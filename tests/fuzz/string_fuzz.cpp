// SPDX-License-Identifier: MIT
// Strings: split, wildcard and plain matching, number conversion and hexadecimal byte texts.
#include <string.h>

#include <string>

#include "fuzz_input.hpp"

using vy::fuzz::Input;

namespace
{

// Runs one group of string functions per input, chosen by the first byte, and checks the results
// against the source text or a simple second computation. Most inputs go through text(), which
// cuts the drawn bytes at the first zero so that the std::string length agrees with what the
// library sees through c_str(). hexBytes() also uses raw bytes, zeros included, since it passes
// their length along.
std::string text(Input &in, size_t max)
{
    std::string s = in.chunk(max);
    return s.substr(0, strnlen(s.c_str(), s.size()));
}

void split(Input &in)
{
    const std::string delim = text(in, 4);
    const std::string src = text(in, 255);
    StringMgr mgr = {0, nullptr};
    if (VerIdAzav_String_split(src.c_str(), delim.c_str(), &mgr) == 0) {
        VY_FUZZ_CHECK(mgr.count >= 0);
        size_t total = 0;
        for (int32_t i = 0; i < mgr.count; ++i) {
            VY_FUZZ_CHECK(mgr.ppString && mgr.ppString[i]);
            const std::string f = mgr.ppString[i];
            total += f.size();
            // Every field is a piece of the source.
            VY_FUZZ_CHECK(src.find(f) != std::string::npos);
        }
        // Fields that overlapped or repeated could each be found in the source, so their sum is
        // bounded as well: a and b from "a,b" make 2 of 3 bytes.
        VY_FUZZ_CHECK(total <= src.size());
    }
    // Called after a failed split too, so the split must leave mgr in a state that can be
    // destroyed.
    VerIdAzav_String_destroyStringMgr(&mgr);
    VY_FUZZ_CHECK(mgr.count == 0);
}

void match(Input &in)
{
    const std::string pattern = text(in, 16);
    const std::string s = text(in, 200);
    // The result is not checked; the call only has to return for any pair of texts.
    const int32_t all = VerIdAzav_String_matchAll(s.c_str(), pattern.c_str());
    uint32_t len = 0;
    const int32_t begin = VerIdAzav_String_matchBegin(s.c_str(), pattern.c_str(), &len);
    // A lone "?" claims one byte whatever the string, the empty one included.
    if (begin == VY_TRUE)
        VY_FUZZ_CHECK(len <= s.size() || (pattern == "?" && len == 1));
    (void)all;
    for (int32_t wild = 0; wild < 2; ++wild) {
        StringMatch m = {s.c_str(),
                         static_cast<int32_t>(s.size()),
                         pattern.c_str(),
                         static_cast<int32_t>(pattern.size()),
                         wild,
                         0};
        // matchEnd is one past the last matched byte: "bc" in "abcd" ends at 3, and 3 - 2 = 1 is
        // where the comparison starts. Testing matchEnd against the pattern size first keeps that
        // subtraction from wrapping.
        if (VerIdAzav_String_match(&m) == VY_TRUE) {
            VY_FUZZ_CHECK(m.matchEnd <= s.size());
            // Without wildcards the pattern is found where it ends.
            if (!wild)
                VY_FUZZ_CHECK(m.matchEnd >= pattern.size() &&
                              s.compare(m.matchEnd - pattern.size(), pattern.size(), pattern) == 0);
        }
    }
}

void number(Input &in)
{
    const int32_t type = static_cast<int32_t>(in.byte() % 4); // 3: an unknown selector
    const std::string s = text(in, 40);
    const eStringType t = static_cast<eStringType>(type);
    const uint64_t wide = VerIdAzav_String_toU64(s.c_str(), t);
    const uint32_t narrow = VerIdAzav_String_toU32(s.c_str(), t);
    // The 32-bit conversion keeps the low 32 bits of the 64-bit one, on every target.
    VY_FUZZ_CHECK(narrow == static_cast<uint32_t>(wide));
    // Nineteen nines still fit in 64 bits while twenty digits may not, so the sum below cannot
    // overflow. Other texts are only checked for agreement between the two widths.
    if (type == STRING_TYPE_DEC && !s.empty() && s.size() <= 19 &&
        s.find_first_not_of("0123456789") == std::string::npos) {
        uint64_t v = 0;
        for (char c : s)
            v = v * 10 + static_cast<uint64_t>(c - '0');
        VY_FUZZ_CHECK(wide == v);
    }
}

void hexBytes(Input &in)
{
    const std::string bytes = in.chunk(64);
    // Room for two digits for each of 64 bytes and the terminator, which the returned count leaves
    // out.
    char hexText[2 * 64 + 1];
    const int32_t n =
        VerIdAzav_String_fromArrayU8(reinterpret_cast<const uint8_t *>(bytes.data()),
                                     static_cast<int32_t>(bytes.size()), hexText, sizeof(hexText));
    VY_FUZZ_CHECK(n == static_cast<int32_t>(2 * bytes.size()));
    if (!bytes.empty()) {
        uint8_t back[64];
        VY_FUZZ_CHECK(
            VerIdAzav_String_toArrayU8(hexText, back, static_cast<int32_t>(bytes.size())) ==
            static_cast<int32_t>(bytes.size()));
        VY_FUZZ_CHECK(memcmp(back, bytes.data(), bytes.size()) == 0);
    }
    // Arbitrary text as hexadecimal.
    const std::string any = text(in, 80);
    uint8_t out[40];
    // The output limit runs from 0 to 40, and 80 digits make 40 bytes, so the text can be longer
    // or shorter than the room given. The result is not checked, as the text need not be
    // hexadecimal.
    VerIdAzav_String_toArrayU8(any.c_str(), out, static_cast<int32_t>(in.byte() % 41));
    // On success the caller owns the buffer and releases it with free().
    uint8_t *pOut = nullptr;
    if (VerIdAzav_Packet_parseStringToChar(any.c_str(), &pOut) >= 0)
        free(pOut);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vy::fuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    switch (in.byte() % 4) {
    case 0:
        split(in);
        break;
    case 1:
        match(in);
        break;
    case 2:
        number(in);
        break;
    default:
        hexBytes(in);
        break;
    }
    return 0;
}
