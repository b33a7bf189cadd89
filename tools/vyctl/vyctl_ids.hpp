// SPDX-License-Identifier: MIT
// Users and groups as vyctl's options name them: a name of the system's user or group database,
// or a numeric id. Shared by the verbs that take them (serve's --allow-user and --allow-group,
// call's --expect-user).
#pragma once

#include <stdint.h>

namespace vyctl
{

// The user a text names: all digits, the id itself (0 to 4294967294); else the user of that
// name. False when there is no such user.
bool lookupUser(const char *pText, uint32_t *pUid);

// The group a text names, as lookupUser does for users.
bool lookupGroup(const char *pText, uint32_t *pGid);

} // namespace vyctl
