#pragma once

#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

#include "platform/au/audio_unit.h"

class QComboBox;
class QLabel;
class QSlider;

namespace vorlane::ui {

// The editor a unit describes: one row per parameter, a menu for a parameter with
// value strings and a slider for any other, each bound to its parameter both ways.
// A change made here is written to the parameter at once; a change made elsewhere
// (a key fanned out, a sound recalled) shows within one refresh.
class ParameterEditor final : public QWidget {
 public:
  static constexpr int kRefreshMs = 250;
  static constexpr int kSliderSteps = 1000;

  explicit ParameterEditor(std::vector<std::shared_ptr<platform::au::Parameter>> parameters,
                           QWidget* parent = nullptr);

  // Shows every parameter's current value, except on a control the user is holding.
  void refresh();

  // The controls of a parameter, by display name; none where it has no such control.
  QSlider* slider(const QString& name) const;
  QComboBox* menu(const QString& name) const;
  QLabel* valueLabel(const QString& name) const;

  // Slider position ↔ parameter value, over the parameter's range.
  static int position(const platform::au::Parameter& parameter, float value);
  static float value(const platform::au::Parameter& parameter, int position);

 private:
  struct Row {
    std::shared_ptr<platform::au::Parameter> parameter;
    QString name;
    QSlider* slider = nullptr;
    QComboBox* menu = nullptr;
    QLabel* value = nullptr;
  };
  const Row* row(const QString& name) const;
  void show(Row& row);

  std::vector<Row> rows_;
  QTimer refreshTimer_;
};

}  // namespace vorlane::ui
