// SPDX-License-Identifier: MIT
// Key/value set operations against a model: add, lookup, modify and free over a small alphabet
// of keys (so that operations meet the same pairs), plus keys and values with arbitrary bytes.
#include <string.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.hpp"

using vy::fuzz::Input;

namespace
{

using Model = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One or two letters of "abc": trimming leaves them as they are.
std::string smallText(Input &in)
{
    const uint8_t b = in.byte();
    std::string s(1, static_cast<char>('a' + b % 3));
    if (b & 0x10)
        s += static_cast<char>('a' + (b >> 5) % 3);
    return s;
}

const std::optional<std::string> *find(const Model &m, const std::string &key)
{
    for (const auto &[k, v] : m)
        if (k == key)
            return &v;
    return nullptr;
}

void checkAll(const KeyValueMgr &mgr, const Model &m)
{
    VY_FUZZ_CHECK(mgr.count == static_cast<int32_t>(m.size()));
    for (size_t i = 0; i < m.size(); ++i) {
        VY_FUZZ_CHECK(mgr.pstKeyValue[i].pKey && m[i].first == mgr.pstKeyValue[i].pKey);
        const char *v = mgr.pstKeyValue[i].pValue;
        VY_FUZZ_CHECK(m[i].second ? v && *m[i].second == v : v == nullptr);
    }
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
    KeyValueMgr mgr = {0, nullptr};
    Model m;
    for (int ops = 0; ops < 200 && !in.empty(); ++ops) {
        const uint8_t op = in.byte();
        std::string key = smallText(in);
        std::optional<std::string> value;
        if (op & 0x10)
            value = smallText(in);
        switch (op % 5) {
        case 0:
        case 1:
            if (VerIdAzav_KeyValueMgr_add(&mgr, key.data(), value ? value->data() : nullptr) == 0)
                m.emplace_back(key, value);
            break;
        case 2: {
            const char *got = VerIdAzav_KeyValueMgr_getValue(&mgr, key.c_str());
            const auto *want = find(m, key);
            VY_FUZZ_CHECK(want && *want ? got && **want == got : got == nullptr);
            break;
        }
        case 3:
            // A new key is added (a null value too); a null value leaves a pair as it is.
            if (VerIdAzav_KeyValueMgr_modifyValue(&mgr, key.data(),
                                                  value ? value->data() : nullptr) == 0) {
                bool found = false;
                for (auto &[k, v] : m)
                    if (k == key) {
                        if (value)
                            v = value;
                        found = true;
                        break;
                    }
                if (!found)
                    m.emplace_back(key, value);
            }
            break;
        default: { // arbitrary texts: whatever is stored is a trimmed copy
            std::string k = in.chunk(40);
            std::string v = in.chunk(40);
            k = k.substr(0, strnlen(k.c_str(), k.size()));
            v = v.substr(0, strnlen(v.c_str(), v.size()));
            const int32_t before = mgr.count;
            if (VerIdAzav_KeyValueMgr_add(&mgr, k.data(), v.data()) == 0) {
                VY_FUZZ_CHECK(mgr.count == before + 1);
                const KeyValue &kv = mgr.pstKeyValue[before];
                VY_FUZZ_CHECK(kv.pKey &&
                              strlen(kv.pKey) <= (k.size() < 4 ? 4 : k.size())); // or "NULL"
                m.emplace_back(kv.pKey,
                               kv.pValue ? std::optional<std::string>(kv.pValue) : std::nullopt);
            }
            break;
        }
        }
        checkAll(mgr, m);
        if (op == 0xFF) {
            VerIdAzav_KeyValueMgr_free(&mgr);
            VY_FUZZ_CHECK(mgr.count == 0);
            m.clear();
        }
    }
    VerIdAzav_KeyValueMgr_free(&mgr);
    return 0;
}
