#include "platform/number_format.h"

#include <cmath>

namespace vesk::platform {

QString fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        value = 0.0;
    // QString::number always uses the C locale: '.' and no grouping.
    return QString::number(value, 'f', decimals < 0 ? 0 : decimals);
}

} // namespace vesk::platform
