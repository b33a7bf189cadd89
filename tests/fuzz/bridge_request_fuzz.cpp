// SPDX-License-Identifier: MIT
// vyctl bridge's request payload over arbitrary bytes: a request it takes has a command and
// arguments a packet can carry, and the JSON text it writes of any bytes is valid JSON that reads
// back to those bytes wherever they are valid UTF-8.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include <json-c/json.h>

#include "fuzz_input.hpp"

// The payload logic itself, so that the target needs only the library (and json-c) to link.
#include "../../tools/vyctl/vyctl_bridge_request.cpp"
#include "../../tools/vyctl/vyctl_call.cpp"
#include "../../tools/vyctl/vyctl_decode.cpp"

namespace
{

// Whether the bytes are UTF-8 that the writer keeps as it is (no control characters, which it
// escapes, and no byte outside valid UTF-8, which it writes as \u00HH).
bool plainUtf8(const std::string &bytes)
{
    for (unsigned char c : bytes)
        if (c < 0x20)
            return false;
    return vyctl::jsonText(bytes).find("\\u") == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vy::fuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size)
{
    if (size > 65536)
        return 0;
    const std::string payload(reinterpret_cast<const char *>(pData), size);
    vyctl::BridgeRequest request;
    std::string error;
    if (vyctl::parseRequest(payload, request, error)) {
        VY_FUZZ_CHECK(!request.cmd.empty() && request.cmd.size() <= 254);
        VY_FUZZ_CHECK(request.timeoutSecs >= 0 && request.timeoutSecs <= 3600);
        VY_FUZZ_CHECK(vyctl::checkRequest(request.cmd, request.args, error));
    } else {
        VY_FUZZ_CHECK(!error.empty());
    }

    // The writer: always valid JSON (no raw control character, which json-c would let pass);
    // valid UTF-8 comes back as it went in.
    const std::string text = vyctl::jsonText(payload);
    for (unsigned char c : text)
        VY_FUZZ_CHECK(c >= 0x20);
    json_tokener *pTok = json_tokener_new();
    json_object *pBack = json_tokener_parse_ex(pTok, text.data(), static_cast<int>(text.size()));
    VY_FUZZ_CHECK(pBack && json_tokener_get_error(pTok) == json_tokener_success &&
                  json_tokener_get_parse_end(pTok) == text.size());
    VY_FUZZ_CHECK(json_object_is_type(pBack, json_type_string));
    if (plainUtf8(payload))
        VY_FUZZ_CHECK(std::string(json_object_get_string(pBack),
                                  static_cast<size_t>(json_object_get_string_len(pBack))) ==
                      payload);
    json_object_put(pBack);
    json_tokener_free(pTok);
    return 0;
}
