// SPDX-License-Identifier: MIT
// One request to a service through the library's client: the reply, or the reason there is none.
// Shared by vyctl call and vyctl bridge.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vyctl
{

// Where a service listens: a local name or a TCP address.
struct Target {
    bool bLocal = true;
    std::string local; // "@name": the first character is the library's placeholder
    std::string host;  // dotted IPv4 address (a host name resolved)
    uint16_t port = 0;
    bool bExpectUid = false; // a local server must run as expectedUid (name squatting)
    uint32_t expectedUid = 0;
};

// "@name" (a leading '@' is added when missing) as a local name.
bool parseLocalTarget(const std::string &text, Target &target, std::string &error);
// "HOST:PORT": a host name or dotted address, resolved to its first IPv4 address (the library's
// client connects by IPv4 address), and a port of 1 to 65535; the error says which part is bad.
bool parseTcpTarget(const std::string &text, Target &target, std::string &error);
// "@name" or "HOST:PORT".
bool parseTarget(const std::string &text, Target &target, std::string &error);
// The target as the user wrote it: "@name" or "HOST:PORT".
std::string describe(const Target &target);

// A request's checks before anything is sent: the command's and arguments' sizes.
bool checkRequest(const std::string &cmd, const std::vector<std::string> &args, std::string &error);

struct CallOutcome {
    bool bAnswered = false; // a reply came: result and items hold it
    int32_t result = 0;
    std::vector<std::string> items;
    std::string error; // why no reply came
    int64_t ms = 0;    // from the request's start to its reply or failure
};

// Connects, sends CMD with the ARGs as "%04X" items, waits at most timeoutSecs for the reply
// and disconnects. Thread-safe: each call has its own client.
CallOutcome callService(const Target &target, const std::string &cmd,
                        const std::vector<std::string> &args, int timeoutSecs);

// Milliseconds of the monotonic clock.
int64_t nowMs();

} // namespace vyctl
