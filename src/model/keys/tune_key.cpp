/*
 * Reads a key text such as "F# minor" into a root and a minor flag, finds a note name's pitch
 * class, and matches a key against a plug-in's lists of root and scale value names. resolve calls
 * parse, then looks for the root first by case-folded text and, failing that, by pitch class, so
 * "Gb" finds an entry "F#". The scale is then the first of a fixed set of major or minor names
 * found in the scale list. All input goes through lenientCodePoints before it is examined.
 */
#include "model/keys/tune_key.h"

#include <array>

#include "platform/text.h"

namespace vorlane::TuneKey {
namespace {

constexpr char32_t kSharpSign = U'\u266F';
constexpr char32_t kFlatSign = U'\u266D';

// Covers the Unicode space characters, line and paragraph separators and no-break spaces, so text
// pasted with such padding still trims.
bool isWhitespaceOrNewline(char32_t c) {
  switch (c) {
    case U' ': case U'\t': case U'\n': case U'\r': case U'\v': case U'\f':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The upper-case note letter for a code point, or 0 (a lower-case letter counts).
char noteLetter(char32_t c) {
  if (c >= U'a' && c <= U'g') return char(c - U'a' + U'A');
  if (c >= U'A' && c <= U'G') return char(c);
  return 0;
}

int letterPitchClass(char letter) {
  // Semitones above C for each letter, e.g. A is 9 and C is 0.
  static constexpr std::array<int, 7> table{9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  return table[size_t(letter - 'A')];
}

}  // namespace

// Only the first letter and the run of sharps and flags right after it form the root: "bb" becomes
// "Bb", and "C#m" becomes "C#". The rest only decides minor. Text that is empty after trimming, or
// does not start with a note letter, gives none.
std::optional<Parsed> parse(std::string_view keyText) {
  auto text = platform::text::lenientCodePoints(keyText);
  size_t begin = 0, end = text.size();
  while (begin < end && isWhitespaceOrNewline(text[begin])) ++begin;
  while (end > begin && isWhitespaceOrNewline(text[end - 1])) --end;
  if (begin == end) return std::nullopt;
  const char letter = noteLetter(text[begin]);
  if (letter == 0) return std::nullopt;

  Parsed out;
  out.root.push_back(letter);
  size_t i = begin + 1;
  for (; i < end; ++i) {
    if (text[i] == U'#' || text[i] == kSharpSign)
      out.root.push_back('#');
    else if (text[i] == U'b' || text[i] == kFlatSign)
      out.root.push_back('b');
    else
      break;
  }
  // Only the start of the rest matters ("m" but not "maj"), so ASCII lower-casing is enough.
  std::u32string rest(text.begin() + long(i), text.begin() + long(end));
  for (auto& c : rest)
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  size_t r = 0;
  while (r < rest.size() && (rest[r] == U' ' || rest[r] == U'\t')) ++r;
  const std::u32string_view tail(rest.data() + r, rest.size() - r);
  // "Am", "A min" and "A minor" give minor; "A", "Amaj7" and "A major" give major.
  out.isMinor = tail.starts_with(U"m") && !tail.starts_with(U"maj");
  return out;
}

// The text is not trimmed: its first code point must be the letter. Every sharp or flat after it
// counts and other characters are ignored, so "Cb" gives -1, wrapped to 11, and "B#" gives 12,
// wrapped to 0.
std::optional<int> pitchClass(std::string_view noteName) {
  const auto text = platform::text::lenientCodePoints(noteName);
  if (text.empty()) return std::nullopt;
  const char letter = noteLetter(text[0]);
  if (letter == 0) return std::nullopt;
  int pc = letterPitchClass(letter);
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == U'#' || text[i] == kSharpSign) ++pc;
    if (text[i] == U'b' || text[i] == kFlatSign) --pc;
  }
  // C++ % keeps the sign of the left operand, so the +12 brings negative sums into 0..11.
  return ((pc % 12) + 12) % 12;
}

std::optional<Resolved> resolve(std::string_view keyText, const std::vector<std::string>& rootValueStrings,
                                const std::vector<std::string>& scaleValueStrings) {
  const auto parsed = parse(keyText);
  // An empty root list can match nothing, so it fails before any search.
  if (!parsed || rootValueStrings.empty()) return std::nullopt;

  std::optional<size_t> root;
  for (size_t i = 0; i < rootValueStrings.size() && !root; ++i)
    if (platform::text::equalCaseFolded(rootValueStrings[i], parsed->root)) root = i;
  if (!root) {
    // Enharmonic match: "Db" and a list entry "C#" both have pitch class 1, and the first such
    // entry wins.
    const auto wanted = pitchClass(parsed->root);
    if (!wanted) return std::nullopt;
    for (size_t i = 0; i < rootValueStrings.size() && !root; ++i)
      if (pitchClass(rootValueStrings[i]) == wanted) root = i;
  }
  if (!root) return std::nullopt;

  static const std::vector<std::string_view> major{"Major", "Ionian"};
  static const std::vector<std::string_view> minor{"Natural Minor", "Minor", "Aeolian"};
  Resolved out;
  out.rootValue = float(*root);
  out.rootName = rootValueStrings[*root];
  out.isMinor = parsed->isMinor;
  // Major tries "Major" then "Ionian"; minor tries "Natural Minor", "Minor", "Aeolian". The
  // candidates' order decides, not the list's. With no match, scaleValue stays empty while the
  // root is still returned.
  for (auto candidate : parsed->isMinor ? minor : major) {
    for (size_t i = 0; i < scaleValueStrings.size(); ++i)
      if (platform::text::equalCaseFolded(scaleValueStrings[i], candidate)) {
        out.scaleValue = float(i);
        out.scaleName = scaleValueStrings[i];
        break;
      }
    if (out.scaleValue) break;
  }
  return out;
}

}  // namespace vorlane::TuneKey
