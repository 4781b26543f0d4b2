#pragma once
// The arithmetic of joystick.normalize.

namespace Quenlor::Joystick {

// Maps value from [inMin, inMax] onto [outMin, outMax]: clamped to the input range, scaled in single
// precision, rounded half away from zero, clamped to the output range. An empty input range gives outMin.
int normalize(int value, int inMin, int inMax, int outMin, int outMax);

} // namespace Quenlor::Joystick
