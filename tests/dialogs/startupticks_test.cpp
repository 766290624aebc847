// The main window's start-up ticks with a fake configuration, notice and shell.
#include "dialogs/startupticks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Records what the ticks did.
struct TickWorld {
  // cfg answers softCfg lookups. A missing key gives an empty CString, which the ticks treat as
  // nothing configured.
  std::map<std::u16string, CString> cfg;
  UpdateNoticeRecord notice;
  BOOL boxAnswer = TRUE;
  BOOL lastRunFailed = FALSE;
  // Every action appends one string here, so each test compares the full ordered log against its
  // expected list.
  std::vector<std::string> events;

  StartupTickActions Actions() {
    StartupTickActions a;
    a.invalidateDevicePanel = [this] { events.push_back("invalidate"); };
    a.dropTopmost = [this] { events.push_back("drop-topmost"); };
    a.setRunInfo = [this](UINT n) { events.push_back("run-info " + std::to_string(n)); };
    a.lastRunFailed = [this] { return lastRunFailed; };
    a.runSupportDialog = [this] { events.push_back("support"); };
    a.updateNotice = [this] { return notice; };
    a.messageDlg = [this](const CString& text, const CString& first, const CString& second) {
      events.push_back("box " + text.ToUtf8() + " [" + first.ToUtf8() + "|" + second.ToUtf8() + "]");
      // A box with no first button answers FALSE whatever boxAnswer says. So only a box that
      // offers a button can lead to opening a link.
      return first.IsEmpty() ? FALSE : boxAnswer;
    };
    a.openUrl = [this](const CString& url) {
      events.push_back("open " + url.ToUtf8());
      return TRUE;
    };
    a.fatalExit = [this](DWORD code, const CString& message) {
      events.push_back("fatal " + std::to_string(code) + " " + message.ToUtf8());
    };
    a.softCfg = [this](const CString& key) {
      auto it = cfg.find(std::u16string(key.GetString()));
      return it == cfg.end() ? CString() : it->second;
    };
    // The language text is the key itself, so the events show keys exactly as the tick code passes
    // them.
    a.langText = [](const CString& key) { return key; };
    a.showAdvert = [this](const CString& caption) { events.push_back("advert " + caption.ToUtf8()); };
    a.stopTimer = [this] { events.push_back("stop"); };
    return a;
  }

  // The ticks of the timer's whole life.
  void RunAllTicks() {
    const StartupTickActions a = Actions();
    // This runs every tick from 1 to STARTUP_TICK_ADVERT in order, sharing one set of actions.
    for (int tick = 1; tick <= STARTUP_TICK_ADVERT; ++tick) RunStartupTick(tick, a);
  }
};

TEST(StartupTicks, FirstTickCountsTheRunAndOffersSupportAfterBadRuns) {
  for (bool showDev : {false, true})
    for (bool failed : {false, true}) {
      TickWorld w;
      // ShowDev set to "1" adds the invalidate event before run-info, and a failed last run adds
      // the support dialog after drop-topmost.
      if (showDev) w.cfg[u"ShowDev"] = u"1";
      w.lastRunFailed = failed;
      RunStartupTick(1, w.Actions());
      std::vector<std::string> expected;
      if (showDev) expected.push_back("invalidate");
      expected.insert(expected.end(), {"run-info 1", "drop-topmost"});
      if (failed) expected.push_back("support");
      EXPECT_EQ(w.events, expected) << showDev << failed;
    }
}

TEST(StartupTicks, UpdateNoticeTable) {
  struct Row {
    const char* what;
    UpdateNoticeRecord notice;
    BOOL answer;
    std::vector<std::string> events;  // of tick 10 only
  };
  const Row rows[] = {
      {"no notice", {0, u"", u""}, TRUE, {}},
      {"level 2 without text shows nothing", {2, u"", u"https://example.org/new"}, TRUE, {}},
      {"level 0 with text shows nothing", {0, u"New", u""}, TRUE, {}},
      {"text without link: one button", {1, u"New", u""}, TRUE, {"box New [|]"}},
      {"link opened on the button",
       {2, u"New", u"https://example.org/new"},
       TRUE,
       {"box New [Open|Cancel]", "open https://example.org/new"}},
      {"link not opened on Cancel", {2, u"New", u"http://example.org/new"}, FALSE, {"box New [Open|Cancel]"}},
      {"a link that is not a web page is never offered",
       {2, u"New", u"file:///etc/passwd"},
       TRUE,
       {"box New [|]"}},
      {"a local program is never offered", {2, u"New", u"/usr/bin/xterm"}, TRUE, {"box New [|]"}},
      {"required update ends after the notice",
       {3, u"Must", u"https://example.org/new"},
       TRUE,
       {"box Must [Open|Cancel]", "open https://example.org/new", "fatal 1 Must update!"}},
  };
  for (const Row& row : rows) {
    TickWorld w;
    w.notice = row.notice;
    w.boxAnswer = row.answer;
    const StartupTickActions a = w.Actions();
    // Ticks 2 to 29 leave out tick 1 and the advert tick, so only the notice tick adds events. A
    // link is offered with Open|Cancel only when it is an http or https address.
    for (int tick = 2; tick <= 29; ++tick) RunStartupTick(tick, a);
    EXPECT_EQ(w.events, row.events) << row.what;
  }
}

TEST(StartupTicks, AdvertTickShowsTheCaptionBeforeTheStarAndStopsTheTimer) {
  const std::pair<const char16_t*, std::vector<std::string>> rows[] = {
      {u"", {"stop"}},
      {u"Guide*https://example.org/guide", {"advert Guide", "stop"}},
      {u"Whole text", {"advert Whole text", "stop"}},
  };
  for (const auto& [advert, expected] : rows) {
    TickWorld w;
    w.cfg[u"Advert"] = advert;
    // The caption is the text before '*', or the whole text when there is no star. An empty advert
    // shows nothing, and every case stops the timer.
    RunStartupTick(STARTUP_TICK_ADVERT, w.Actions());
    EXPECT_EQ(w.events, expected) << CString(advert).ToUtf8();
  }
}

TEST(StartupTicks, WholeTimerLifeWithNothingConfigured) {
  TickWorld w;
  w.RunAllTicks();
  // With no configuration, notice or failed run, only the first tick's two steps and the final
  // stop remain.
  EXPECT_EQ(w.events, (std::vector<std::string>{"run-info 1", "drop-topmost", "stop"}));
}

}  // namespace
