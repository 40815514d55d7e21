/*
 * Asks the user, through an AlertPresenter, whether to pair with a pair URL's token, and stores an
 * accepted token through ControlPairing. ask refuses a second question while asking_ is set. It
 * checks that the sender's process still runs the same program, and builds the text from
 * senderText and whether a pairing already exists. An accepted token goes to save, which logs the
 * outcome and reports a failed save in a second alert.
 */
#include "ui/agent/pairing_question.h"

#include "platform/log.h"

namespace vorlane::ui {

PairingQuestion::PairingQuestion(AlertPresenter& alerts, std::shared_ptr<ControlPairing> pairing,
                                 platform::ProcessTree processes)
    : alerts_(alerts), pairing_(std::move(pairing)), processes_(std::move(processes)) {}

QString PairingQuestion::senderText(const std::optional<RequestingApplication>& sender) {
  if (!sender) return QStringLiteral("Something on this Mac is asking to control Vorlane as Quessa.");
  if (sender->bundleIdentifier == "com.quessa.app") return QStringLiteral("Quessa is asking to control Vorlane.");
  // Falls back from the name to the bundle identifier to "An app", so an entry with only an
  // identifier is quoted by that identifier.
  const QString name = !sender->localizedName.isEmpty()      ? sender->localizedName
                       : !sender->bundleIdentifier.isEmpty() ? sender->bundleIdentifier
                                                             : QStringLiteral("An app");
  return QStringLiteral("“") + name + QStringLiteral("” — not Quessa — is asking to control Vorlane.");
}

void PairingQuestion::ask(const QString& token, const std::optional<RequestingApplication>& sender,
                          const std::function<void()>& answered) {
  // The flag stays set through the alert and through answered, so a question that arrives while
  // either is still running is dropped rather than stacked.
  if (asking_) {
    Log::lifecycle().notice("pair: a pairing question is already up; this one dropped");
    return;
  }
  asking_ = true;
  std::optional<RequestingApplication> asker = sender;
  // A pid of 0 keeps the sender as given. Otherwise the sender becomes unknown if the process is
  // gone, its recorded file is empty, or it now runs a different file; senderText then uses its
  // generic sentence.
  if (asker && asker->pid != 0) {
    const auto now = processes_.find(asker->pid);
    if (!now || asker->executable.empty() || now->executable != asker->executable) asker.reset();
  }
  AlertRequest request;
  request.message = QStringLiteral("Pair with Quessa?");
  request.informative =
      senderText(asker) +
      QStringLiteral(" Paired, it can set each vocal’s key and correction, switch Start with this Mac, and restart the "
                     "Engine. Only pair if you just clicked Pair in Quessa’s settings.");
  if (pairing_->isPaired())
    request.informative += QStringLiteral(
        "\n\nVorlane is paired already. This replaces that pairing: whatever was paired before will need to pair again.");
  request.buttons = {QStringLiteral("Pair"), QStringLiteral("Don’t Pair")};
  request.returnButton = std::nullopt;  // Return never pairs
  request.escapeButton = 1;
  // Only button index 0, Pair, saves; any other answer is logged as declined.
  if (alerts_.run(request).button == 0)
    save(token);
  else
    Log::lifecycle().notice("pairing declined");
  // answered runs before asking_ is cleared, so during answered the question still counts as up.
  if (answered) answered();
  asking_ = false;
}

void PairingQuestion::save(const QString& token) {
  try {
    pairing_->save(token.toStdString());
    // A non-empty whyNoFile after the save means the pairing holds only for this run, and the
    // reason is logged with it.
    if (const std::string& why = pairing_->whyNoFile(); !why.empty())
      Log::lifecycle().notice("paired with Quessa for this run only: %{public}s", why);
    else
      Log::lifecycle().notice("paired with Quessa");
  } catch (const std::exception& e) {
    // A save that throws is caught here: it is logged, and the user sees a second alert with the
    // exception's text as its details.
    Log::lifecycle().error("pairing not saved: %{public}s", std::string(e.what()));
    AlertRequest failed;
    failed.message = QStringLiteral("Couldn’t save the pairing");
    failed.informative = QString::fromUtf8(e.what());
    alerts_.run(failed);
  }
}

}  // namespace vorlane::ui
