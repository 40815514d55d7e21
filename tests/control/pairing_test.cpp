/*
 * Tests ControlPairing, which holds the token that a paired companion must send. It loads the
 * token from a file when built, saves new tokens back to that file, and offers static checks for a
 * token's form, the bearer header and token comparison. Loading accepts only a private plain file
 * that belongs to the user and holds one well-formed token once blanks are trimmed; anything else
 * leaves it unpaired. Problems with the file itself are logged once. Saving checks the token
 * before touching the disk and updates memory only after the write succeeds.
 */
#include "control/control_pairing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/files.h"
#include "platform/log.h"
#include "support/no_home.h"
#include "support/temp_home.h"

using vorlane::ControlPairing;
using vorlane::testing::NoHome;
using vorlane::testing::TempHome;
namespace files = vorlane::platform::files;

namespace {

// The shortest well-formed token, used as a second valid value.
const std::string kToken32(32, 'a');
const std::string kGoodToken = "Abc-123_xyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The stream is closed at the end of its block before chmod, which then sets exactly the requested
// mode whatever the umask.
void writeRaw(const std::filesystem::path& p, const std::string& bytes, mode_t mode = 0600) {
  std::filesystem::create_directories(p.parent_path());
  { std::ofstream(p, std::ios::binary) << bytes; }
  ::chmod(p.c_str(), mode);
}

}  // namespace

TEST(ControlPairing, WellFormedTokens) {
  struct Case {
    std::string token;
    bool ok;
  };
  // A well-formed token has 32 to 128 characters, each an ASCII letter, digit, '-' or '_'.
  // Non-ASCII letters or digits fail even when their byte count would fit.
  const Case cases[] = {
      {std::string(31, 'a'), false},
      {std::string(32, 'a'), true},
      {std::string(128, 'Z'), true},
      {std::string(129, 'Z'), false},
      {"", false},
      {std::string(31, '0') + "-", true},
      {std::string(31, '0') + "_", true},
      {std::string(31, 'a') + "+", false},
      {std::string(31, 'a') + "/", false},
      {std::string(31, 'a') + "=", false},
      {std::string(31, 'a') + ".", false},
      {std::string(31, 'a') + " ", false},
      {std::string(31, 'a') + "\xC3\xA9", false},  // é: a letter, but not ASCII
      {std::string(30, 'a') + "\xD9\xA3", false},  // an Arabic-Indic digit
  };
  for (const auto& c : cases) EXPECT_EQ(ControlPairing::isWellFormed(c.token), c.ok) << c.token;
}

TEST(ControlPairing, LoadsTheTokenFile) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> token;
  };
  // Blanks around the token, Unicode spaces among them, are trimmed. What is left must be one
  // token; a second line makes the file unusable.
  const Case cases[] = {
      {"exact", kGoodToken, kGoodToken},
      {"line end", kGoodToken + "\n", kGoodToken},
      {"crlf and spaces", "  \t" + kGoodToken + " \r\n", kGoodToken},
      {"unicode space", "\xC2\xA0" + kGoodToken + "\xE2\x80\xA8", kGoodToken},
      {"malformed", "short-token\n", std::nullopt},
      {"two tokens", kGoodToken + "\n" + kGoodToken, std::nullopt},
      {"not utf-8", kGoodToken + "\xFF", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    TempHome home;
    const auto file = home.path() / "support" / "control-token";
    writeRaw(file, c.bytes);
    ControlPairing pairing(file);
    EXPECT_EQ(pairing.token(), c.token) << c.name;
    EXPECT_EQ(pairing.isPaired(), c.token.has_value()) << c.name;
    EXPECT_EQ(files::read(file).bytes, c.bytes) << c.name << ": the file is never changed on load";
  }
}

TEST(ControlPairing, MissingFileLeavesItUnpaired) {
  TempHome home;
  ControlPairing pairing(home.path() / "nowhere" / "control-token");
  EXPECT_FALSE(pairing.token());
}

TEST(ControlPairing, IgnoresAFileOthersCouldReadOrThatIsALink) {
  TempHome home;
  const auto dir = home.path() / "support";
  // Readable by the group or by everybody: somebody else may know the token.
  for (mode_t mode : {0640, 0604, 0644}) {
    writeRaw(dir / "control-token", kGoodToken, mode);
    EXPECT_FALSE(ControlPairing(dir / "control-token").token()) << std::oct << mode;
  }
  // The same token in an owner-only file loads, so the refusals above come from the mode alone.
  writeRaw(dir / "control-token", kGoodToken, 0600);
  EXPECT_TRUE(ControlPairing(dir / "control-token").token());

  // A link to a private file with a good token is still not read.
  writeRaw(dir / "elsewhere", kGoodToken, 0600);
  std::filesystem::remove(dir / "control-token");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "control-token");
  EXPECT_FALSE(ControlPairing(dir / "control-token").token());

  // A folder in its place.
  std::filesystem::remove(dir / "control-token");
  std::filesystem::create_directories(dir / "control-token");
  EXPECT_FALSE(ControlPairing(dir / "control-token").token());
}

TEST(ControlPairing, AnIgnoredFileIsLoggedOnceWithTheReason) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::optional<std::string> reason;  // none: nothing is logged
  };
  // Only problems with the file itself are logged. A missing, empty, malformed or non-UTF-8 file
  // leaves the pairing unpaired with nothing logged.
  const Case cases[] = {
      {"missing", [](const auto&) {}, std::nullopt},
      {"malformed", [](const auto& f) { writeRaw(f, "short-token"); }, std::nullopt},
      {"not utf-8", [](const auto& f) { writeRaw(f, kGoodToken + "\xFF"); }, std::nullopt},
      {"empty", [](const auto& f) { writeRaw(f, ""); }, std::nullopt},
      {"a link",
       [](const auto& f) {
         writeRaw(f.parent_path() / "elsewhere", kGoodToken);
         std::filesystem::create_symlink(f.parent_path() / "elsewhere", f);
       },
       "is a symbolic link"},
      {"readable by the group", [](const auto& f) { writeRaw(f, kGoodToken, 0640); }, "can be read by other users"},
      // Writable by somebody else: they could plant a token of their own.
      {"writable by others", [](const auto& f) { writeRaw(f, kGoodToken, 0602); }, "can be changed by other users"},
      {"writable by the group", [](const auto& f) { writeRaw(f, kGoodToken, 0620); }, "can be changed by other users"},
      {"a folder", [](const auto& f) { std::filesystem::create_directories(f); }, "is not a plain file"},
      {"another owner",
       [](const auto& f) {
         writeRaw(f, kGoodToken);
         // Only root can hand the file to another id. For anyone else the file stays the test
         // user's, no reason is expected, and the case checks that nothing is logged.
         if (::geteuid() == 0) EXPECT_EQ(::chown(f.c_str(), 65534, 65534), 0);
       },
       ::geteuid() == 0 ? std::optional<std::string>("belongs to another user") : std::nullopt},
  };
  for (const auto& c : cases) {
    TempHome home;
    const auto file = home.path() / "support" / "control-token";
    std::filesystem::create_directories(file.parent_path());
    c.make(file);
    vorlane::LogCapture log;
    ControlPairing pairing(file);
    EXPECT_FALSE(pairing.token()) << c.name;
    if (!c.reason) {
      EXPECT_TRUE(log.lines().empty()) << c.name;
      continue;
    }
    ASSERT_EQ(log.lines().size(), 1u) << c.name;
    const auto line = log.lines().front();
    EXPECT_EQ(line.text, "control token ignored: " + file.string() + " " + *c.reason) << c.name;
    EXPECT_EQ(line.category, "Engine");
  }
}

TEST(ControlPairing, SaveWritesExactlyTheTokenOwnerOnly) {
  TempHome home;
  const auto file = home.path() / "a" / "b" / "control-token";  // folders made on the way
  ControlPairing pairing(file);
  ::umask(022);
  // A umask of 022 would give a newly created file 0644, so the 0600 checked below must be set by
  // save.
  pairing.save(kGoodToken);
  EXPECT_EQ(pairing.token(), kGoodToken);
  EXPECT_EQ(files::read(file).bytes, kGoodToken);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The next start loads it.
  EXPECT_EQ(ControlPairing(file).token(), kGoodToken);

  // A later save replaces it, in the file and in memory.
  pairing.save(kToken32);
  EXPECT_EQ(pairing.token(), kToken32);
  EXPECT_EQ(files::read(file).bytes, kToken32);
  auto entries = files::list(file.parent_path());
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 1u) << "no temporary file left behind";
}

TEST(ControlPairing, SaveOverAnOverlyOpenFileMakesItPrivate) {
  TempHome home;
  const auto file = home.path() / "control-token";
  // A file at 0666 is ignored on load; save still has to narrow it to 0600.
  writeRaw(file, "old", 0666);
  ControlPairing pairing(file);
  pairing.save(kGoodToken);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The next start reads no link, so a save through one would be lost: saving replaces
// a link with the user's own file, and leaves the file it led to alone. A link on a
// folder above the token file is still followed.
TEST(ControlPairing, SaveReplacesALinkSoTheNextStartReadsTheToken) {
  TempHome home;
  const auto real = home.path() / "real-support", linked = home.path() / "support";
  std::filesystem::create_directories(real);
  std::filesystem::create_directory_symlink(real, linked);
  const auto file = linked / "control-token";
  const auto elsewhere = home.path() / "elsewhere";
  writeRaw(elsewhere, kToken32);
  std::filesystem::create_symlink(elsewhere, file);

  // The link makes loading refuse the file, so the pairing starts unpaired.
  ControlPairing pairing(file);
  EXPECT_FALSE(pairing.isPaired());
  pairing.save(kGoodToken);
  // The link is replaced by a plain file, written through the linked folder into real-support.
  // lstat reads the new file itself.
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_TRUE(std::filesystem::is_symlink(linked));
  EXPECT_EQ(files::read(real / "control-token").bytes, kGoodToken);
  EXPECT_EQ(files::read(elsewhere).bytes, kToken32);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ControlPairing(file).token(), kGoodToken) << "the next start is still paired";
}

TEST(ControlPairing, MalformedSaveWritesNothingAndKeepsTheToken) {
  TempHome home;
  const auto file = home.path() / "control-token";
  ControlPairing pairing(file);
  pairing.save(kGoodToken);
  // A malformed token throws PairingError before any write, so memory and file keep the previous
  // token.
  EXPECT_THROW(pairing.save("too-short"), ControlPairing::PairingError);
  EXPECT_EQ(pairing.token(), kGoodToken);
  EXPECT_EQ(files::read(file).bytes, kGoodToken);

  ControlPairing fresh(home.path() / "other" / "control-token");
  EXPECT_THROW(fresh.save(kGoodToken + "!"), ControlPairing::PairingError);
  EXPECT_FALSE(files::exists(home.path() / "other")) << "no folder is made for a malformed token";
}

TEST(ControlPairing, FailedSaveReportsTheFileErrorAndKeepsTheToken) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempHome home;
  const auto dir = home.path() / "locked";
  std::filesystem::create_directories(dir);
  ControlPairing pairing(dir / "control-token");
  pairing.save(kGoodToken);
  ::chmod(dir.c_str(), 0500);
  // With the folder at 0500 no entry can be created in it, so save must throw SaveError with a
  // message.
  try {
    pairing.save(kToken32);
    ADD_FAILURE() << "save into a read-only folder succeeded";
  } catch (const ControlPairing::SaveError& e) {
    EXPECT_NE(std::string(e.what()), "");
  }
  ::chmod(dir.c_str(), 0700);
  // Memory changes only after a successful write.
  EXPECT_EQ(pairing.token(), kGoodToken);
}

TEST(ControlPairing, DefaultFileIsInTheSupportFolder) {
  TempHome home;
  EXPECT_EQ(ControlPairing::defaultFile(), home.dataHome() / "com.quessa.agent" / "control-token");
}

TEST(ControlPairing, WithoutASupportFolderAPairingHoldsForThisRunOnly) {
  TempHome home;
  EXPECT_EQ(ControlPairing::inSupportFolder()->file(), ControlPairing::defaultFile());
  EXPECT_EQ(ControlPairing::inSupportFolder()->whyNoFile(), "");

  // NoHome takes a user id unknown to the user database, so there is no support folder; the reason
  // given must match NoHome's.
  NoHome noHome;
  if (!noHome.taken()) GTEST_SKIP() << "only root can take a user id the user database does not know";
  const auto pairing = ControlPairing::inSupportFolder();
  EXPECT_EQ(pairing->whyNoFile(), NoHome::whyNoSupportFolder());
  EXPECT_FALSE(pairing->isPaired());
  EXPECT_THROW(pairing->save(kGoodToken + "!"), ControlPairing::PairingError);
  EXPECT_FALSE(pairing->isPaired());
  // The token is still checked, then kept in memory only.
  pairing->save(kGoodToken);
  EXPECT_EQ(pairing->token(), kGoodToken);
  pairing->save(kToken32);  // a later pairing replaces it, as with a file
  EXPECT_EQ(pairing->token(), kToken32);
}

TEST(ControlPairing, BearerTokenFromTheAuthorizationHeader) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> token;
  };
  // The scheme matches in any case and must be followed by a space, not a tab. Blanks around the
  // token are trimmed and inner spaces kept. A missing header, other schemes and a bare scheme
  // give nothing.
  const Case cases[] = {
      {"Bearer abc", "abc"},
      {"bearer abc", "abc"},
      {"BEARER abc", "abc"},
      {"bEaReR abc", "abc"},
      {"Bearer  abc", "abc"},    // two spaces
      {" Bearer abc", "abc"},    // leading space
      {"Bearer abc \t", "abc"},  // trailing blanks trimmed
      {"Bearer \t\t", ""},       // a sent, empty token
      {"Bearer   ", ""},         // spaces only after the scheme
      {"Bearer abc def", "abc def"},
      {"Bearer", std::nullopt},
      {"Bearer ", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"Basic dXNlcjpwYXNz", std::nullopt},
      {"Bearer\tabc", std::nullopt},  // a tab does not separate the scheme
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers{{"x-vorlane-control", "1"}};
    if (c.header) headers["authorization"] = *c.header;
    EXPECT_EQ(ControlPairing::bearerToken(headers), c.token) << (c.header ? *c.header : "(none)");
  }
}

TEST(ControlPairing, MatchesComparesWholeTexts) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // True only for identical bytes, two empty strings included; any difference in length, first
  // byte, last byte or case gives false.
  const Case cases[] = {
      {kGoodToken, kGoodToken, true},
      {"", "", true},
      {kGoodToken, kGoodToken.substr(0, kGoodToken.size() - 1) + "Y", false},  // last byte differs
      {"x" + kGoodToken.substr(1), kGoodToken, false},                        // first byte differs
      {kGoodToken, kGoodToken + "a", false},
      {kGoodToken + "a", kGoodToken, false},
      {"", "a", false},
      {"abc", "ABC", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ControlPairing::matches(c.a, c.b), c.equal) << c.a << " / " << c.b;
}
