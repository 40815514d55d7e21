#pragma once

#include <string>
#include <string_view>

namespace vorlane::platform::url {

// Whether `token` has the form of a pairing token: 32 to 128 characters, each an
// ASCII letter, digit, "-" or "_".
bool isWellFormedToken(std::string_view token);

// Whether `text` is a vorlane: URL (its scheme in any case, and more than the scheme).
bool isVorlaneURL(std::string_view text);

// The text of the URL `text` as logs and printed lines show it, without a secret: its
// scheme and host (lower-cased), port and path; its user-info as "…"; a query only for
// a pair URL that pairs (scheme vorlane; host, else path, "pair" in any case; its
// first item named "token" holds a well-formed token), with the value of every item
// named "token" in any case shown as "…", and its fragment as "…". A token can hide
// in a query in many forms ("x=1;token=…", "token%3D…"): only a query that pairs is
// taken apart well enough to show.
std::string redacted(std::string_view text);

// An argument as a printed line or a log line echoes it: a vorlane: URL redacted, any
// other text as it is.
std::string shownArgument(std::string_view argument);

}  // namespace vorlane::platform::url
