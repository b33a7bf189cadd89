// SPDX-License-Identifier: MIT
// Argument texts: parseArgs of arbitrary text (then makeResultData of what it found), and
// makeResultData of arbitrary arguments read back by parseArgs.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_input.hpp"

using vy::fuzz::Input;

namespace
{

bool isSpace(unsigned char c)
{
    return c >= 0x01 && c <= 0x20; // what the trim removes
}

// The arguments found by parseArgs point into copy, so copy has to outlive their use. A refused
// text is a valid outcome and ends the run early.
void parseText(const std::string &text)
{
    std::string copy = text;
    ArgsMgr args;
    if (VerIdAzav_Packet_parseArgs(copy.data(), &args) != 0)
        return;
    VY_FUZZ_CHECK(args.count <= VY_PACKET_ARGS_MAX);
    bool allPresent = true;
    for (int i = 0; i < args.count; ++i) {
        if (!args.apArgs[i]) {
            allPresent = false;
            continue;
        }
        // Every argument lies inside the text.
        VY_FUZZ_CHECK(args.apArgs[i] >= copy.data() && args.apArgs[i] <= copy.data() + copy.size());
    }
    VerIdAzav_Packet_printArgsMgr("fuzz", &args);
    Packet res = {};
    // An absent argument is a null pointer, and a single one must make the call fail with -1.
    const int32_t rc = VerIdAzav_Packet_makeResultData(&args, &res);
    VY_FUZZ_CHECK(allPresent ? rc == 0 : rc == -1);
    if (rc == 0 && res.pPackData)
        VerIdAzav_Packet_free(&res);
}

void makeAndRead(Input &in)
{
    // Arguments that read back unchanged: not empty, no zero byte, no surrounding white space,
    // not the absent-argument marker.
    std::vector<std::string> want;
    const int count = 1 + in.byte() % VY_PACKET_ARGS_MAX;
    for (int i = 0; i < count && !in.empty(); ++i) {
        std::string a = in.chunk(200);
        // White space is replaced inside the text as well as at its ends. Bytes from 0x80 up
        // become 128 to 255 in isSpace and stay as they are.
        for (auto &c : a)
            if (!c || isSpace(c))
                c = '_';
        if (a.empty() || strcasecmp(a.c_str(), "VYNULL") == 0)
            a = "x";
        want.push_back(a);
    }
    if (want.empty())
        return;
    ArgsMgr args = {};
    args.count = static_cast<uint8_t>(want.size());
    // The pointers lead into the strings of want, which must not grow or change from here on.
    for (size_t i = 0; i < want.size(); ++i)
        args.apArgs[i] = const_cast<char *>(want[i].c_str());
    Packet res = {};
    VY_FUZZ_CHECK(VerIdAzav_Packet_makeResultData(&args, &res) == 0);
    // packLen includes the closing zero, so the data can be handed to parseArgs as a C string.
    VY_FUZZ_CHECK(res.pPackData && res.packLen > 0 && res.pPackData[res.packLen - 1] == 0);
    ArgsMgr back;
    VY_FUZZ_CHECK(VerIdAzav_Packet_parseArgs(reinterpret_cast<char *>(res.pPackData), &back) == 0);
    VY_FUZZ_CHECK(back.count == want.size());
    // back points into res.pPackData, so the comparison must come before the free.
    for (size_t i = 0; i < want.size(); ++i)
        VY_FUZZ_CHECK(back.apArgs[i] && want[i] == back.apArgs[i]);
    VerIdAzav_Packet_free(&res);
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
    if (in.byte() & 1) {
        std::string text = in.rest();
        // Cutting at the first zero byte makes the size equal to the length parseArgs sees, which
        // keeps the range check in parseText exact.
        text = text.substr(0, strnlen(text.c_str(), text.size()));
        parseText(text);
    } else {
        makeAndRead(in);
    }
    return 0;
}
