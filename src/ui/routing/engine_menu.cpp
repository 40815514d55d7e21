// The routing window's engine menu: buffer size, meter smoothness, and each running
// device's buffer and warnings.

#include "ui/routing/routing_model.h"

#include <algorithm>

namespace vorlane::ui {

namespace {

// "1 overload", "2 dropouts".
QString plural(std::uint64_t count, const char* noun) {
  // The "s" is added for every count except 1, zero included: a device with 2 dropouts and no
  // overloads reads "0 overloads, 2 dropouts".
  return QStringLiteral("%1 %2%3").arg(count).arg(QString::fromUtf8(noun)).arg(count == 1 ? "" : "s");
}

}  // namespace

std::vector<PlainMenu::Item> RoutingModel::engineMenuItems() {
  std::weak_ptr<DeviceSupervisor> weak = supervisor_;
  const auto& config = snapshot_.config;
  // A device that is missing publishes a rate of 0: the first real rate, in key order.
  double rate = 48000;
  // The latency labels divide by this rate, so 48000 stands until a device reports a real one: 256
  // frames at 48000 Hz read "5.3 ms" (256 / 48000 × 1000).
  for (const auto& [key, state] : snapshot_.devices)
    if (state.sampleRate > 0) {
      rate = state.sampleRate;
      break;
    }
  const QString on = QStringLiteral("● ");
  const QString off = QStringLiteral("   ");

  std::vector<PlainMenu::Item> buffer;
  for (const uint32_t n : {64u, 128u, 256u, 512u, 1024u}) {
    const QString mark = config.bufferFrames == n ? on : off;
    // Each action holds only a weak pointer, so an open menu never keeps the supervisor alive, and
    // an item chosen after the supervisor is gone does nothing.
    buffer.push_back({mark + QString::asprintf("%u frames — %.1f ms", n, n / rate * 1000), false, [weak, n] {
                        if (auto s = weak.lock()) s->setBufferFrames(n);
                      }});
  }
  buffer.push_back(PlainMenu::Item::separator());
  // Marked exactly when config.bufferFrames tests false; choosing it passes nullopt, so the
  // supervisor drops the chosen size.
  buffer.push_back({(config.bufferFrames ? off : on) + QStringLiteral("Device default"), false, [weak] {
                      if (auto s = weak.lock()) s->setBufferFrames(std::nullopt);
                    }});

  std::vector<PlainMenu::Item> smoothness;
  for (const int h : {20, 30, 45, 60, 75}) {
    QString title = (config.meterHz == h ? on : off) + QStringLiteral("%1 fps").arg(h);
    if (h == 20) title += QStringLiteral(" — engine rate, no interpolation");
    smoothness.push_back({title, false, [weak, h] {
                            if (auto s = weak.lock()) s->setMeterHz(h);
                          }});
  }

  std::vector<PlainMenu::Item> items;
  // A submenu's parent gets a no-op action; choosing happens in its children.
  items.push_back({QStringLiteral("Buffer size"), false, [] {}, std::move(buffer)});
  items.push_back({QStringLiteral("Meter smoothness"), false, [] {}, std::move(smoothness)});
  items.push_back(PlainMenu::Item::separator());
  // Items given only a title carry no action.
  if (snapshot_.devices.empty()) {
    items.push_back({QStringLiteral("No devices running")});
  } else {
    std::vector<const DeviceState*> states;
    for (const auto& [key, state] : snapshot_.devices) states.push_back(&state);
    // Sorted by device name; stable_sort keeps the map's key order among equal names, so the list
    // reads the same each time it opens.
    std::stable_sort(states.begin(), states.end(),
                     [](const DeviceState* a, const DeviceState* b) { return a->name < b->name; });
    for (const DeviceState* s : states) {
      // Once either counter is nonzero, both counts are shown.
      const QString warnings = s->dropouts == 0 && s->overloads == 0
                                   ? QStringLiteral("no warnings")
                                   : plural(s->overloads, "overload") + ", " + plural(s->dropouts, "dropout");
      items.push_back({QString::fromStdString(s->name) + QStringLiteral(" — %1 frames · ").arg(s->bufferFrames) +
                       warnings});
    }
  }
  // Offered only while warningCount() reports at least one warning.
  if (warningCount() >= 1) {
    items.push_back(PlainMenu::Item::separator());
    items.push_back({QStringLiteral("Clear warnings"), false, [weak] {
                       if (auto s = weak.lock()) s->clearWarnings();
                     }});
  }
  return items;
}

void RoutingModel::showEngineMenu() {
  if (!supervisor()) return;
  endEditing();
  popUpMenu(engineMenuItems());
}

}  // namespace vorlane::ui
