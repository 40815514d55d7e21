/*
 * Shows one AlertRequest as a modal QMessageBox and turns the user's choice into an AlertAnswer.
 * The request's buttons become action-role buttons, kept in order, so the answer is the clicked
 * button's index in that list. The contents of an optional text field come back too.
 */
#include "ui/alert.h"

#include <QApplication>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

namespace vorlane::ui {

AlertAnswer QtAlertPresenter::run(const AlertRequest& request) {
  QMessageBox box(request.window);
  box.setIcon(request.style == AlertRequest::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
  box.setText(request.message);
  box.setInformativeText(request.informative);
  box.setWindowModality(request.window ? Qt::WindowModal : Qt::ApplicationModal);
  std::vector<QPushButton*> buttons;
  for (const auto& title : request.buttons) {
    auto* b = box.addButton(title, QMessageBox::ActionRole);
    // Every button starts as neither default nor auto-default, so only a returnButton whose index
    // is in range answers Return; with none, or an index out of range, Return picks no button.
    b->setAutoDefault(false);
    b->setDefault(false);
    buttons.push_back(b);
  }
  if (request.returnButton && *request.returnButton >= 0 && *request.returnButton < int(buttons.size()))
    buttons[*request.returnButton]->setDefault(true);
  if (request.escapeButton && *request.escapeButton >= 0 && *request.escapeButton < int(buttons.size()))
    box.setEscapeButton(buttons[*request.escapeButton]);
  QLineEdit* field = nullptr;
  if (request.field) {
    field = new QLineEdit(&box);
    field->setPlaceholderText(request.field->placeholder);
    field->setMinimumSize(request.field->size);
    // QMessageBox has no accessory slot: the field goes under the texts.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) grid->addWidget(field, grid->rowCount(), 1);
    field->setFocus();
  }
  // With no parent window the box is application-modal, so it is shown, raised and activated here
  // to come to the front.
  if (!request.window) {
    box.show();
    box.raise();
    box.activateWindow();
  }
  box.exec();
  AlertAnswer answer;
  // answer.button keeps its default value when the clicked button matches none of these.
  for (size_t i = 0; i < buttons.size(); ++i)
    if (box.clickedButton() == buttons[i]) answer.button = int(i);
  if (field) answer.text = field->text();
  return answer;
}

}  // namespace vorlane::ui
