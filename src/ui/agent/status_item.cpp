#include "ui/agent/status_item.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace vorlane::ui {

StatusItem::StatusItem() : menu_(std::make_unique<QMenu>()) {}

StatusItem::~StatusItem() = default;

QString StatusItem::titleFor(const SupervisorHealth& health) {
  if (health.isRunning()) return QStringLiteral("●");
  if (health.isFailed()) return QStringLiteral("⚠");
  return QStringLiteral("◌");
}

QIcon StatusItem::icon(const QString& title) {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font = painter.font();
  font.setPixelSize(52);
  painter.setFont(font);
  painter.setPen(QColor(0x40, 0x40, 0x40));
  painter.drawText(pixmap.rect(), Qt::AlignCenter, title);
  painter.end();
  return QIcon(pixmap);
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
  if (PlainMenu::shows(menu_->actions(), items)) return;
  menu_->clear();
  PlainMenu::insert(*menu_, items);
}

}  // namespace vorlane::ui
