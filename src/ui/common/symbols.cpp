/*
 * Maps each symbol name to freedesktop icon-theme names through one fixed table, and draws the
 * shipped SVG for a symbol when no theme icon is used. `icon` tries the theme names in order and
 * otherwise builds a black icon from `pixmap` at four sizes. `pixmap` registers the resource once,
 * renders the drawing into a transparent square sized from points through the desktop's font
 * metrics, and repaints it in one colour. `label` and `setButtonSymbol` put such a pixmap on a
 * widget and record the symbol's name in the widget's "symbolName" property, which `nameOf` reads
 * back.
 */
#include "ui/common/symbols.h"

#include <QAbstractButton>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QWidget>
#include <cmath>
#include <map>

// The shipped drawings live in a resource of this static library, which the linker
// would otherwise not register.
static void initSymbolResources() { Q_INIT_RESOURCE(symbols); }

namespace vorlane::ui::Symbols {

namespace {

// Each symbol and the freedesktop names that stand for it in icon themes.
const std::map<QString, QStringList>& table() {
  // Built once, on the first call; std::map keeps the names sorted, so `names()` lists them in
  // alphabetical order, not in the order written here.
  static const std::map<QString, QStringList> t = {
      {"cable.connector.slash", {"network-offline-symbolic", "network-offline"}},
      {"chevron.down", {"pan-down-symbolic", "go-down"}},
      {"exclamationmark.triangle.fill", {"dialog-warning-symbolic", "dialog-warning"}},
      {"hifispeaker", {"audio-speakers-symbolic", "audio-speakers"}},
      {"mic", {"audio-input-microphone-symbolic", "audio-input-microphone"}},
      {"music.quarternote.3", {"emblem-music-symbolic", "audio-x-generic"}},
      {"plus.circle.fill", {"list-add-symbolic", "list-add"}},
      {"puzzlepiece.extension", {"application-x-addon-symbolic", "application-x-addon"}},
      {"questionmark.circle", {"help-about-symbolic", "help-about"}},
      {"slider.horizontal.3", {"preferences-system-symbolic", "configure"}},
      {"square.stack.3d.up", {"view-dual-symbolic", "view-list"}},
      {"trash", {"user-trash-symbolic", "user-trash"}},
      {"waveform.path.ecg", {"utilities-system-monitor-symbolic", "utilities-system-monitor"}},
  };
  return t;
}

void ensureResources() {
  // The lambda runs once, even when several threads call this at the same moment, so the resource
  // is registered a single time before any ":/symbols/…" path is read.
  static const bool done = [] {
    initSymbolResources();
    return true;
  }();
  (void)done;
}

// Points to pixels as the desktop's fonts measure them.
qreal pixelsFor(qreal points) {
  QFont f;
  f.setPointSizeF(points);
  const QFontInfo info(f);
  // When the font reports no pixel size, 96 dots per inch are assumed: 12 points × 96 / 72 = 16
  // pixels.
  return info.pixelSize() > 0 ? qreal(info.pixelSize()) : points * 96.0 / 72.0;
}

}  // namespace

const QStringList& names() {
  // Filled once from the table's keys, so the list and `isKnown` always agree.
  static const QStringList all = [] {
    QStringList out;
    for (const auto& [name, themed] : table()) out << name;
    return out;
  }();
  return all;
}

bool isKnown(const QString& name) { return table().count(name) > 0; }

QStringList themeNames(const QString& name) {
  const auto it = table().find(name);
  // An unknown name gives an empty list rather than failing.
  return it == table().end() ? QStringList{} : it->second;
}

QString resourcePath(const QString& name) { return QStringLiteral(":/symbols/%1.svg").arg(name); }

QIcon icon(const QString& name) {
  if (!isKnown(name)) return {};
  // The first theme name the desktop has wins; the table lists the symbolic variant before the
  // plain one.
  for (const QString& themed : themeNames(name))
    if (QIcon::hasThemeIcon(themed)) return QIcon::fromTheme(themed);
  // Drawn here rather than through an SVG icon engine, which not every desktop has.
  QIcon out;
  // The pixmaps are rendered at ratio 1; QIcon picks the closest of the four sizes when asked for
  // another.
  for (const qreal points : {12.0, 16.0, 24.0, 32.0}) out.addPixmap(pixmap(name, points, Qt::black));
  return out;
}

QPixmap pixmap(const QString& name, qreal points, const QColor& color, qreal devicePixelRatio) {
  if (!isKnown(name)) return {};
  ensureResources();
  QSvgRenderer renderer(resourcePath(name));
  // Device pixels, never below 1: 12 points at 96 dpi and ratio 2 give 16 × 2 = 32 pixels square.
  const int side = std::max(1, int(std::lround(pixelsFor(points) * devicePixelRatio)));
  QPixmap out(side, side);
  out.fill(Qt::transparent);
  {
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing is scaled to fill the whole square.
    renderer.render(&p);
    // Keep the drawing's shape, take the colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
  }
  // Set after painting, which happened in device pixels; layouts then see side / ratio, e.g. 32 /
  // 2 = 16.
  out.setDevicePixelRatio(devicePixelRatio);
  return out;
}

void tag(QWidget* widget, const QString& name) {
  // A null widget is ignored.
  if (widget) widget->setProperty(kProperty, name);
}

QString nameOf(const QWidget* widget) { return widget ? widget->property(kProperty).toString() : QString(); }

QLabel* label(const QString& name, qreal points, const QColor& color, QWidget* parent) {
  auto* l = new QLabel(parent);
  // Without a parent the label is drawn for ratio 1, which looks soft on a high-density screen.
  const qreal ratio = parent ? parent->devicePixelRatioF() : 1;
  l->setPixmap(pixmap(name, points, color, ratio));
  tag(l, name);
  return l;
}

void setButtonSymbol(QAbstractButton* button, const QString& name, qreal points, const QColor& color) {
  const QPixmap pm = pixmap(name, points, color, button->devicePixelRatioF());
  button->setIcon(QIcon(pm));
  // The icon size is the device-independent size, so the button does not rescale the pixmap it was
  // given.
  button->setIconSize(pm.deviceIndependentSize().toSize());
  tag(button, name);
}

}  // namespace vorlane::ui::Symbols
