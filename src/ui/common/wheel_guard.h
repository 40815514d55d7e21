#pragma once

// Sliders, menus and spin boxes inside a scrolling area would otherwise take every wheel
// notch that passes over them: scrolling a list of chains changed (and saved) whatever
// gain slider the pointer crossed. A guarded control takes the wheel only while it holds
// keyboard focus that a click gave it; otherwise the wheel goes on to the scrolling area
// around it. Moving focus elsewhere (a click on the list's background, Tab, another
// control) disarms it again.

class QWidget;

namespace vorlane::ui::WheelGuard {

// Guards `control` for as long as it exists. Its focus policy loses the wheel bit, so
// the wheel never gives it focus either.
void apply(QWidget* control);

// Whether `control` is guarded and would take the wheel now.
bool takesWheel(const QWidget* control);

}  // namespace vorlane::ui::WheelGuard
