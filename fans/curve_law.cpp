/*
 * Derives the next level purely from its arguments, keeping no state between readings.
 */
#include "fans/curve_law.h"

namespace aeridon {

double nextLevel(const TemperatureCurve& curve, double level, double celsius, double hysteresis) {
    const double asked = curve.percentAt(celsius);
    if (asked > level) {
        return asked;
    }
    // At 57 degrees with hysteresis 3, this reads the curve at 60.
    const double lowered = curve.percentAt(celsius + hysteresis);
    return lowered < level ? lowered : level;
}

} // namespace aeridon
