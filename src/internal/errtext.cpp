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
