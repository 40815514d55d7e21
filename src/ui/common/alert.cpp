#include "ui/common/alert.h"

#include <QApplication>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <tuple>
#include <vector>

namespace vorlane::ui {
namespace {

// QMessageBox has no accessory slot: `accessory` goes into the texts' column, under
// the informative text, and the buttons move down a row to make room.
void placeAccessory(QMessageBox& box, QWidget* accessory) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  auto* texts = box.findChild<QWidget*>(QStringLiteral("qt_msgbox_informativelabel"));
  if (!texts) texts = box.findChild<QWidget*>(QStringLiteral("qt_msgbox_label"));
  auto* buttons = box.findChild<QWidget*>(QStringLiteral("qt_msgbox_buttonbox"));
  const int textsAt = grid && texts ? grid->indexOf(texts) : -1;
  const int buttonsAt = grid && buttons ? grid->indexOf(buttons) : -1;
  if (textsAt < 0 || buttonsAt < 0) {
    if (grid) grid->addWidget(accessory, grid->rowCount(), 1);
    return;
  }
  int textRow, textColumn, rowSpan, columnSpan;
  grid->getItemPosition(textsAt, &textRow, &textColumn, &rowSpan, &columnSpan);
  int buttonRow, buttonColumn, buttonRowSpan, buttonColumnSpan;
  grid->getItemPosition(buttonsAt, &buttonRow, &buttonColumn, &buttonRowSpan, &buttonColumnSpan);
  grid->removeWidget(buttons);
  // Whatever lay below the buttons (the details) moves down with them.
  std::vector<std::tuple<QLayoutItem*, int, int, int, int>> below;
  for (int i = grid->count() - 1; i >= 0; --i) {
    int r, c, rs, cs;
    grid->getItemPosition(i, &r, &c, &rs, &cs);
    if (r > buttonRow) below.emplace_back(grid->takeAt(i), r, c, rs, cs);
  }
  grid->addWidget(accessory, buttonRow, textColumn, 1, columnSpan);
  grid->addWidget(buttons, buttonRow + 1, buttonColumn, buttonRowSpan, buttonColumnSpan);
  for (auto& [item, r, c, rs, cs] : below) grid->addItem(item, r + 1, c, rs, cs);
}

}  // namespace

AlertAnswer QtAlertPresenter::run(const AlertRequest& request) {
  // On the heap and watched: the window it runs on may be deleted while its loop runs
  // (a rebuild closes the "Plugins" window under its alert), and takes the box with it.
  QPointer<QMessageBox> box = new QMessageBox(request.window);
  box->setIcon(request.style == AlertRequest::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
  box->setText(request.message);
  box->setInformativeText(request.informative);
  box->setWindowModality(request.window ? Qt::WindowModal : Qt::ApplicationModal);
  std::vector<QPushButton*> buttons;
  for (const auto& title : request.buttons) {
    auto* b = box->addButton(title, QMessageBox::ActionRole);
    b->setAutoDefault(false);
    b->setDefault(false);
    buttons.push_back(b);
  }
  if (request.returnButton && *request.returnButton >= 0 && *request.returnButton < int(buttons.size()))
    buttons[*request.returnButton]->setDefault(true);
  QPushButton* escape = nullptr;
  if (request.escapeButton && *request.escapeButton >= 0 && *request.escapeButton < int(buttons.size()))
    escape = buttons[*request.escapeButton];
  if (escape) box->setEscapeButton(escape);
  if (!request.returnButton) {
    // A question that Return must not answer must not be answered by a Space or a
    // Tab either, typed for another window as it comes up: only the refusing button
    // takes the focus, and the others only a click.
    for (auto* b : buttons)
      if (b != escape) b->setFocusPolicy(Qt::NoFocus);
    if (escape) escape->setFocus();
  }
  QLineEdit* field = nullptr;
  if (request.field) {
    field = new QLineEdit(box);
    field->setPlaceholderText(request.field->placeholder);
    field->setMinimumSize(request.field->size);
    placeAccessory(*box, field);
    field->setFocus();
  }
  if (!request.window) {
    box->show();
    box->raise();
    box->activateWindow();
  }
  box->exec();
  AlertAnswer answer;
  if (!box) return answer;  // gone with its window: cancelled
  for (size_t i = 0; i < buttons.size(); ++i)
    if (box->clickedButton() == buttons[i]) answer.button = int(i);
  if (field) answer.text = field->text();
  delete box.data();
  return answer;
}

AlertPresenter& standardAlerts() {
  static QtAlertPresenter presenter;
  return presenter;
}

}  // namespace vorlane::ui
