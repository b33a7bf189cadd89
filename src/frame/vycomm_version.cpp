#include "internal/version.hpp"

namespace vy
{

// Seam for the version record: start-up calls this last. It prints nothing until the version
// family exists.
void printLibraryVersion() {}

} // namespace vy
