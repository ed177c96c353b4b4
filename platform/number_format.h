#pragma once
// Numbers written into filter graphs and command lines of ffmpeg and libmpv.
// They never follow the user's locale: always '.', never exponent form.

#include <QString>

namespace vesk::platform {

// Fixed-point text with `decimals` digits after '.', e.g. fixed(0.5, 3) == "0.500".
// Not-a-number and infinities, which no filter accepts, are written as 0.
QString fixed(double value, int decimals);

} // namespace vesk::platform
