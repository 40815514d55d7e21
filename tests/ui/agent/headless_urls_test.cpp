// vorlane:// URLs reaching an agent without a display: logged as the desktop agent
// logs them, carried out where no display is needed, and the rest told apart.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "ui/agent/headless_urls.h"

namespace vorlane::ui {
namespace {

const std::string kToken = "abcdefghijklmnopqrstuvwxyz012345";

// The five URLs cover both outcomes: start and update are carried out, show and pair are counted
// as not handled, and the unknown one is logged on its own without being counted.
TEST(HeadlessURLs, CarriesOutStartAndUpdateAndLogsOnlyShowAndPairAsNotHandled) {
  HeadlessURLs urls([] { return 0; });
  // Made after the HeadlessURLs, so only the lines written by handle are captured and compared
  // below.
  LogCapture log;
  // Counted through: of the five URLs only show and pair land in the "not handled" tally, which is
  // why the summary below reads 2, not 3.
  urls.handle({"vorlane://start", "vorlane://update", "vorlane://show", "vorlane://pair?token=" + kToken,
               "vorlane://bogus#" + kToken});
  // Each URL's "opened by URL" line comes before its outcome and the tally comes last; the pair
  // token is shown as "…" and the bogus URL's fragment is dropped.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "opened by URL: vorlane://start",
                             "opened by URL: vorlane://update",
                             "update: checking for a newer Vorlane",
                             "update: no update service here; Vorlane is updated by installing a newer build (make install)",
                             "opened by URL: vorlane://show",
                             "opened by URL: vorlane://pair?token=…",
                             "unknown URL vorlane://bogus",
                             "2 URL(s) not handled: no display to ask on",
                         }));
}

TEST(HeadlessURLs, WhatItCarriesOutLogsNothingAsNotHandled) {
  HeadlessURLs urls([] { return 0; });
  LogCapture log;
  urls.handle({"vorlane://update", "vorlane://start"});
  // Every captured line is scanned rather than compared with a fixed list, so other lines may be
  // added without breaking this.
  for (const auto& text : log.texts()) EXPECT_EQ(text.find("not handled"), std::string::npos) << text;
}

TEST(HeadlessURLs, ItsOwnLaunchPrintsALineOnlyForWhatItDoesNotCarryOut) {
  // Called on the type with no instance: one line for each URL not carried out, in the order
  // given.
  EXPECT_EQ(HeadlessURLs::ownOutcomeLines({"vorlane://update", "vorlane://start", "vorlane://show",
                                           "vorlane://pair?token=" + kToken, "vorlane://bogus"}),
            (std::vector<std::string>{"vorlane://show: needs the desktop session",
                                      "vorlane://pair?token=…: pairing needs the desktop session",
                                      "vorlane://bogus: not a Vorlane command"}));
  // A launch whose URLs are all carried out prints nothing.
  EXPECT_TRUE(HeadlessURLs::ownOutcomeLines({"vorlane://update", "vorlane://start"}).empty());
}

}  // namespace
}  // namespace vorlane::ui
