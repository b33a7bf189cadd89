// SPDX-License-Identifier: MIT
// Thread-safe errno texts for log lines (vy::errText). Prints nothing.
#include <string.h>

#include "internal/log.hpp"

namespace vy
{

const char *errText(int err)
{
    const char *text = strerrordesc_np(err);
    return text ? text : "Unknown error";
}

} // namespace vy
