// The version record printed at the end of start-up (a seam until the version family lands).
// Nothing is printed yet.
#include "internal/version.hpp"

namespace vy
{

// Seam for the version record: start-up calls this last. It prints nothing until the version
// family exists.
void printLibraryVersion() {}

} // namespace vy
