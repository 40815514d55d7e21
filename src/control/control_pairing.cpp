#include "control/control_pairing.h"

#include "control/http_text.h"
#include "model/config.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/url_text.h"

namespace vorlane {
namespace {

namespace files = platform::files;

// Far beyond any token: a larger file is not ours.
constexpr size_t kMaxTokenFileBytes = 64 * 1024;

// Why a token file that is there is not trusted, as the log says it.
const char* untrustedBecause(files::Refusal refusal) {
  switch (refusal) {
    case files::Refusal::symbolicLink: return "is a symbolic link";
    case files::Refusal::notRegular: return "is not a plain file";
    case files::Refusal::otherOwner: return "belongs to another user";
    case files::Refusal::readableByOthers: return "can be read by other users";
    case files::Refusal::writableByOthers: return "can be changed by other users";
    case files::Refusal::none: break;
  }
  return nullptr;
}

// The token file's bytes, or none when it is missing, unreadable, a symbolic link,
// not a plain file, not the user's own, or readable or writable by anybody else:
// such a file could hold a token somebody else planted or has seen. The user is told
// once why the companion is not paired although a token file is there.
std::optional<std::string> readPrivateFile(const std::filesystem::path& path) {
  files::ReadResult r = files::read(
      path, {.maxBytes = kMaxTokenFileBytes, .followLinks = false, .ownerOnly = true, .notWritableByOthers = true});
  if (r.ok()) return std::move(r.bytes);
  if (const char* why = untrustedBecause(r.refusal))
    Log::engine().error("control token ignored: %{public}s %{public}s", path.string(), why);
  return std::nullopt;
}

}  // namespace

ControlPairing::ControlPairing(std::filesystem::path file) : file_(std::move(file)) {
  const auto bytes = readPrivateFile(file_);
  if (!bytes || !platform::text::isValidUtf8(*bytes)) return;
  const std::string_view trimmed = control_text::trimWhitespace(*bytes);
  if (isWellFormed(trimmed)) token_ = std::string(trimmed);
}

ControlPairing::ControlPairing(NoFile noFile) : whyNoFile_(std::move(noFile.why)) {}

std::filesystem::path ControlPairing::defaultFile() {
  return Config::supportDirectory() / kFileName;
}

std::shared_ptr<ControlPairing> ControlPairing::inSupportFolder() {
  if (std::string why = Config::whyNoSupportDirectory(); !why.empty())
    return std::make_shared<ControlPairing>(NoFile{std::move(why)});
  return std::make_shared<ControlPairing>(defaultFile());
}

void ControlPairing::save(const std::string& token) {
  if (!isWellFormed(token)) throw PairingError(PairingError::Kind::malformed);
  if (whyNoFile_.empty()) {
    if (auto s = files::createDirectories(file_.parent_path()); !s) throw SaveError(s.error);
    // A link at the file's place is replaced: the next start reads no link, so a token
    // written through one would be lost.
    if (auto s = files::writeAtomically(file_, token, {.ownerOnly = true, .replaceLink = true}); !s)
      throw SaveError(s.error);
    if (auto s = files::setOwnerOnly(file_); !s) throw SaveError(s.error);
  }
  std::lock_guard g(lock_);
  token_ = token;
}

std::optional<std::string> ControlPairing::token() const {
  std::lock_guard g(lock_);
  return token_;
}

bool ControlPairing::isWellFormed(std::string_view token) { return platform::url::isWellFormedToken(token); }

std::optional<std::string> ControlPairing::bearerToken(const std::map<std::string, std::string>& headers) {
  const auto it = headers.find("authorization");
  if (it == headers.end()) return std::nullopt;
  std::string_view value = it->second;
  const auto schemeStart = value.find_first_not_of(' ');
  if (schemeStart == std::string_view::npos) return std::nullopt;
  value.remove_prefix(schemeStart);
  const auto space = value.find(' ');
  if (space == std::string_view::npos || space + 1 >= value.size()) return std::nullopt;
  const std::string_view scheme = value.substr(0, space);
  const std::string_view rest = value.substr(space + 1);
  if (platform::text::lowercased(scheme) != "bearer") return std::nullopt;
  return std::string(control_text::trimSpacesAndTabs(rest));
}

bool ControlPairing::matches(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace vorlane
