/*
 * Builds a grid with one row per non-null parameter, either a menu of value strings or a slider
 * with a value label beside it. A user change goes straight to the parameter through the control's
 * signal. A repeating timer calls `refresh`, which reads every parameter back through `show` and
 * blocks the controls' signals while setting them, so reading back never writes. `position` and
 * `value` convert between the slider's 0…kSliderSteps scale and the parameter's range, and the
 * name lookups find a row's controls by display name.
 */
#include "ui/plugins/parameter_editor.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <cmath>

#include "ui/common/wheel_guard.h"

namespace vorlane::ui {

namespace au = platform::au;

ParameterEditor::ParameterEditor(std::vector<std::shared_ptr<au::Parameter>> parameters, QWidget* parent)
    : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->setVerticalSpacing(8);
  grid->setHorizontalSpacing(10);
  grid->setColumnStretch(1, 1);
  grid->setAlignment(Qt::AlignTop);
  rows_.reserve(parameters.size());
  int line = 0;
  for (auto& parameter : parameters) {
    // Null parameters get no row; `line` only advances for kept ones, so the grid has no gaps.
    if (!parameter) continue;
    Row r;
    r.parameter = parameter;
    r.name = QString::fromStdString(parameter->displayName());
    grid->addWidget(new QLabel(r.name, this), line, 0);
    // The lambdas keep a plain pointer; the shared_ptr stored in rows_ keeps the parameter alive,
    // and the connections end with `this`.
    au::Parameter* p = parameter.get();
    if (const auto& strings = parameter->valueStrings(); strings && !strings->empty()) {
      r.menu = new QComboBox(this);
      WheelGuard::apply(r.menu);
      // Items go in the order of the strings, so item i stands for value i.
      for (const auto& s : *strings) r.menu->addItem(QString::fromStdString(s));
      // A choice writes the index of its value string.
      connect(r.menu, &QComboBox::activated, this, [p](int index) { p->setValue(float(index)); });
      grid->addWidget(r.menu, line, 1, 1, 2);
    } else {
      r.slider = new QSlider(Qt::Horizontal, this);
      // Positions run from 0 to kSliderSteps.
      r.slider->setRange(0, kSliderSteps);
      WheelGuard::apply(r.slider);
      r.value = new QLabel(this);
      r.value->setMinimumWidth(56);
      r.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      QLabel* shown = r.value;
      // Reached by user moves only, because `show` blocks the slider's signals; the label then
      // shows the parameter's own text for the value just written.
      connect(r.slider, &QSlider::valueChanged, this, [p, shown](int position) {
        p->setValue(value(*p, position));
        shown->setText(QString::fromStdString(p->stringFromValue()));
      });
      grid->addWidget(r.slider, line, 1);
      grid->addWidget(r.value, line, 2);
    }
    rows_.push_back(std::move(r));
    ++line;
  }
  // Fills the controls at once, rather than blank until the first tick.
  for (auto& r : rows_) show(r);
  connect(&refreshTimer_, &QTimer::timeout, this, &ParameterEditor::refresh);
  // The timer is a member, so it stops when the editor goes.
  refreshTimer_.start(kRefreshMs);
}

int ParameterEditor::position(const au::Parameter& parameter, float v) {
  const double span = double(parameter.maxValue()) - double(parameter.minValue());
  // A zero or inverted range, or a NaN or infinite value, gives position 0.
  if (!(span > 0) || !std::isfinite(v)) return 0;
  // For a range of −12…12, v = 0 gives t = 0.5 and position 500; values outside the range pin to 0
  // or 1000.
  const double t = std::clamp((double(v) - parameter.minValue()) / span, 0.0, 1.0);
  return int(std::lround(t * kSliderSteps));
}

float ParameterEditor::value(const au::Parameter& parameter, int position) {
  // The inverse of `position`: position 250 on −12…12 gives −12 + 0.25 × 24 = −6.
  const double t = std::clamp(double(position) / kSliderSteps, 0.0, 1.0);
  return float(parameter.minValue() + t * (double(parameter.maxValue()) - parameter.minValue()));
}

void ParameterEditor::show(Row& r) {
  const float v = r.parameter->value();
  if (r.menu) {
    if (r.menu->view()->isVisible()) return;  // the user is choosing
    // v = 2.4 gives index 2; a NaN or an index past the items leaves the menu as it is.
    const int index = std::isfinite(v) ? int(std::lround(v)) : -1;
    if (index != r.menu->currentIndex() && index >= 0 && index < r.menu->count()) {
      const QSignalBlocker quiet(r.menu);
      r.menu->setCurrentIndex(index);
    }
    return;
  }
  // A handle the user is holding is not pulled back by the refresh.
  if (r.slider->isSliderDown()) return;
  const int at = position(*r.parameter, v);
  if (at != r.slider->value()) {
    // Unblocked, valueChanged would write the rounded position back and round the parameter to a
    // thousandth of its range.
    const QSignalBlocker quiet(r.slider);
    r.slider->setValue(at);
  }
  // The text is redrawn even when the position stays put, since a change finer than one step still
  // changes the text.
  r.value->setText(QString::fromStdString(r.parameter->stringFromValue(v)));
}

void ParameterEditor::refresh() {
  for (auto& r : rows_) show(r);
}

const ParameterEditor::Row* ParameterEditor::row(const QString& name) const {
  // The first row with that name wins, so a later row with the same name cannot be found.
  for (const auto& r : rows_)
    if (r.name == name) return &r;
  return nullptr;
}

QSlider* ParameterEditor::slider(const QString& name) const {
  const Row* r = row(name);
  return r ? r->slider : nullptr;
}

QComboBox* ParameterEditor::menu(const QString& name) const {
  const Row* r = row(name);
  return r ? r->menu : nullptr;
}

QLabel* ParameterEditor::valueLabel(const QString& name) const {
  const Row* r = row(name);
  return r ? r->value : nullptr;
}

}  // namespace vorlane::ui
