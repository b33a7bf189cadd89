// SPDX-License-Identifier: MIT
// The payloads of vyctl bridge: a request {"cmd": "...", "args": [...], "timeout": S} and its
// reply {"result": N, "items": [...], "ms": N} or {"error": "..."}, JSON in UTF-8.
#pragma once

#include <string>
#include <vector>

namespace vyctl
{

struct CallOutcome;

// A request as the payload gives it; timeoutSecs 0 when it names none.
struct BridgeRequest {
    std::string cmd;
    std::vector<std::string> args;
    int timeoutSecs = 0;
};

// Reads a request payload (args may be strings or numbers); false with the reason, which starts
// with "bad request: " where the payload is at fault.
bool parseRequest(const std::string &payload, BridgeRequest &request, std::string &error);

// {"error":"..."}.
std::string errorReply(const std::string &error);
// The reply of a call: {"result":N,"items":[...],"ms":N}, or the error reply without an answer.
std::string resultReply(const CallOutcome &outcome);

} // namespace vyctl
