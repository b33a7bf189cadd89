// SPDX-License-Identifier: MIT
// vyctl bridge: a device's local services called from an MQTT 5 broker by request and response.
#pragma once

namespace vyctl
{

// The bridge verb: options as after "vyctl bridge"; returns the exit status.
int cmdBridge(int argc, char **argv);

} // namespace vyctl
