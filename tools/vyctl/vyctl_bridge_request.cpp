// SPDX-License-Identifier: MIT
// The bridge's request and reply payloads (see vyctl_bridge_request.hpp).
#include "vyctl_bridge_request.hpp"

#include <json-c/json.h>

#include "vyctl_call.hpp"
#include "vyctl_decode.hpp"

namespace vyctl
{
namespace
{

constexpr int kMaxRequestSecs = 3600;

// A scalar argument as its text; false for objects, arrays and null.
bool argText(json_object *pArg, std::string &text)
{
    switch (json_object_get_type(pArg)) {
    case json_type_string:
        text.assign(json_object_get_string(pArg),
                    static_cast<size_t>(json_object_get_string_len(pArg)));
        return true;
    case json_type_int:
    case json_type_double:
    case json_type_boolean:
        text = json_object_get_string(pArg);
        return true;
    default:
        return false;
    }
}

} // namespace

std::string errorReply(const std::string &error)
{
    return "{\"error\":" + jsonText(error) + "}";
}

std::string resultReply(const CallOutcome &outcome)
{
    if (!outcome.bAnswered)
        return errorReply(outcome.error);
    std::string out = "{\"result\":" + std::to_string(outcome.result) + ",\"items\":[";
    for (size_t k = 0; k < outcome.items.size(); ++k)
        out += (k ? "," : "") + jsonText(outcome.items[k]);
    return out + "],\"ms\":" + std::to_string(outcome.ms) + "}";
}

bool parseRequest(const std::string &payload, BridgeRequest &request, std::string &error)
{
    json_tokener *pTok = json_tokener_new();
    if (!pTok) {
        error = "out of memory";
        return false;
    }
    json_object *pRoot =
        json_tokener_parse_ex(pTok, payload.data(), static_cast<int>(payload.size()));
    const json_tokener_error jerr = json_tokener_get_error(pTok);
    const size_t used = json_tokener_get_parse_end(pTok);
    json_tokener_free(pTok);
    bool bOk = false;
    json_object *pCmd = nullptr, *pArgs = nullptr, *pTimeout = nullptr;
    if (!pRoot && jerr == json_tokener_continue) {
        error = "bad request: the JSON text ends early";
    } else if (!pRoot || jerr != json_tokener_success) {
        error = std::string("bad request: ") + json_tokener_error_desc(jerr);
    } else if (payload.find_first_not_of(" \t\r\n", used) != std::string::npos) {
        error = "bad request: text after the JSON object";
    } else if (!json_object_is_type(pRoot, json_type_object)) {
        error = "bad request: not a JSON object";
    } else if (!json_object_object_get_ex(pRoot, "cmd", &pCmd) ||
               !json_object_is_type(pCmd, json_type_string)) {
        error = "bad request: cmd must be a string";
    } else if (json_object_object_get_ex(pRoot, "args", &pArgs) && pArgs &&
               !json_object_is_type(pArgs, json_type_array)) {
        error = "bad request: args must be an array";
    } else if (json_object_object_get_ex(pRoot, "timeout", &pTimeout) && pTimeout &&
               (!json_object_is_type(pTimeout, json_type_int) ||
                json_object_get_int64(pTimeout) < 1 ||
                json_object_get_int64(pTimeout) > kMaxRequestSecs)) {
        error = "bad request: timeout must be 1 to 3600 seconds";
    } else {
        bOk = true;
        request.cmd.assign(json_object_get_string(pCmd),
                           static_cast<size_t>(json_object_get_string_len(pCmd)));
        request.timeoutSecs = pTimeout ? static_cast<int>(json_object_get_int64(pTimeout)) : 0;
        const size_t count = pArgs ? json_object_array_length(pArgs) : 0;
        for (size_t k = 0; bOk && k < count; ++k) {
            std::string text;
            bOk = argText(json_object_array_get_idx(pArgs, k), text);
            request.args.push_back(text);
        }
        if (!bOk)
            error = "bad request: args must be strings or numbers";
        else
            bOk = checkRequest(request.cmd, request.args, error);
    }
    json_object_put(pRoot);
    return bOk;
}

} // namespace vyctl
