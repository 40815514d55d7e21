#include "ui/agent/status_item.h"

#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QtMath>
#include <algorithm>

namespace vorlane::ui {
namespace {

const QColor kGlyph(0xE0, 0xE0, 0xE0);
const QColor kOutline(0x14, 0x14, 0x14);

// The glyph's shape in a square of side `s`, drawn rather than set in a font: no font
// is needed for it, and it stays crisp at a tray's small sizes.
QPainterPath glyphShape(const QString& title, qreal s) {
  QPainterPath path;
  const QPointF centre(s / 2, s / 2);
  if (title == QStringLiteral("●")) {
    path.addEllipse(centre, s * 0.32, s * 0.32);
  } else if (title == QStringLiteral("◌")) {
    constexpr int kDots = 8;
    for (int i = 0; i < kDots; ++i) {
      const qreal angle = 2 * M_PI * i / kDots;
      path.addEllipse(centre + QPointF(std::cos(angle), std::sin(angle)) * s * 0.31, s * 0.08, s * 0.08);
    }
  } else if (title == QStringLiteral("⚠")) {
    path.moveTo(s * 0.50, s * 0.10);
    path.lineTo(s * 0.93, s * 0.86);
    path.lineTo(s * 0.07, s * 0.86);
    path.closeSubpath();
  } else {
    QFont font;
    font.setPixelSize(int(s * 0.8));
    path.addText(0, 0, font, title);
    path.translate(centre - path.boundingRect().center());
  }
  return path;
}

QPixmap glyph(const QString& title, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  const qreal outline = std::max<qreal>(1.0, s * 0.07);
  const QPainterPath shape = glyphShape(title, s);
  // The outline first, as a wide stroke, then the light glyph over its inner half.
  painter.strokePath(shape, QPen(kOutline, 2 * outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.fillPath(shape, kGlyph);
  if (title == QStringLiteral("⚠")) {
    // The exclamation mark, in the outline's colour.
    const qreal w = std::max<qreal>(1.5, s * 0.11);
    painter.setPen(QPen(kOutline, w, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(s * 0.50, s * 0.38), QPointF(s * 0.50, s * 0.60));
    painter.drawPoint(QPointF(s * 0.50, s * 0.73));
  }
  return pixmap;
}

}  // namespace

StatusItem::StatusItem() : menu_(std::make_unique<QMenu>()) {}

StatusItem::~StatusItem() = default;

QString StatusItem::titleFor(const SupervisorHealth& health) {
  if (health.isRunning()) return QStringLiteral("●");
  if (health.isFailed()) return QStringLiteral("⚠");
  return QStringLiteral("◌");
}

QIcon StatusItem::icon(const QString& title) {
  // Drawn at each size a tray asks for, so the outline keeps its width in pixels.
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(glyph(title, size));
  return icon;
}

void StatusItem::show(std::function<void()> aboutToShow) {
  title_ = QStringLiteral("◌");
  // The icon is there from the start: a tray that comes up later (a panel that starts
  // after the agent at login) takes it in when it appears.
  tray_ = std::make_unique<QSystemTrayIcon>();
  tray_->setIcon(icon(title_));
  tray_->setContextMenu(menu_.get());  // the same menu for the whole run, refilled in place
  tray_->show();
  QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), std::move(aboutToShow));
  menu_->installEventFilter(this);
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, this,
                   [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
}

void StatusItem::activated(QSystemTrayIcon::ActivationReason reason) {
  // The right click ("context") opens the menu by itself.
  if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) openAtPointer();
}

void StatusItem::openAtPointer() {
  // The second click of a double click finds the menu that the first opened.
  if (menu_->isVisible()) return;
  openedAt_ = std::chrono::steady_clock::now();
  menu_->popup(QCursor::pos());
}

bool StatusItem::eventFilter(QObject* watched, QEvent* event) {
  if (watched != menu_.get() || !tray_) return false;
  if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) return false;
  // The menu is a pop-up: a press outside it closes it. The second press of a double
  // click on the icon is one, and would close the menu the first press opened.
  const auto* press = static_cast<QMouseEvent*>(event);
  const QPoint at = press->globalPosition().toPoint();
  const bool onIcon = tray_->geometry().contains(at);
  const auto since = std::chrono::steady_clock::now() - openedAt_;
  return onIcon && since <= std::chrono::milliseconds(QApplication::doubleClickInterval());
}

void StatusItem::reappear() {
  if (tray_) tray_->show();
}

void StatusItem::setTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  if (tray_) tray_->setIcon(icon(title_));
}

void StatusItem::setToolTip(const QString& text) {
  if (tray_) tray_->setToolTip(text);
}

bool StatusItem::isOpen() const { return menu_->isVisible(); }

void StatusItem::fill(const std::vector<PlainMenu::Item>& items) {
  if (PlainMenu::shows(*menu_, items)) return;
  menu_->clear();
  PlainMenu::insert(*menu_, items);
}

}  // namespace vorlane::ui
