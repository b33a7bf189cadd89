// SPDX-License-Identifier: MIT
// The library's own version record, printed at the end of start-up.
#pragma once

namespace vy
{

void printLibraryVersion();

} // namespace vy
