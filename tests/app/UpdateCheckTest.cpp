// Update check against a version list served on loopback, with
// the real fetcher and the bundle information read from its file.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>

#include "app/VersionListAddress.h"
#include "app/platform/PropertyList.h"
#include "app/platform/QtUrlFetcher.h"
#include "tests/app/support/ControllerHarness.h"
#include "tests/app/support/LocalHttpServer.h"

using vr::PropertyList;
using vr::test::ControllerHarness;
using vr::test::LocalHttpServer;

namespace {

// Runs the update check over real HTTP: a LocalHttpServer holds the version list, the bundle
// information file names its address, and the controller fetches it through QtUrlFetcher. The
// server's request list tells whether a fetch took place, while the fake alerts and workspace
// record what the user would see and what was launched. The controller tests put the settings and
// the information file in place before load(). The last two tests leave the controller out and try
// the address parser and the property list reader directly.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A controller whose fetcher is the real one.
struct UpdateHarness : ControllerHarness {
  explicit UpdateHarness(const std::string& name) : ControllerHarness(name) {
    // Members are constructed before this body runs, so the pointer leads to a finished fetcher.
    // It has to be set before load(), and the fetcher lives exactly as long as this object.
    fakes.platform.fetcher = &realFetcher;
    // Connectivity stays a fake: it decides whether a fetch is attempted at all, whatever the real
    // network is like.
    fakes.connectivity.online = true;
    settings.updateCheckTimeoutMs = 2000;
  }
  // Replaces the whole file, from which the check takes both its own version and the list's
  // address. Leaving out cloudPlistUrl gives a build without update information.
  void ownInfo(std::map<std::string, std::string> values) {
    writeFile(settings.bundleInfoPath(), PropertyList::xmlWithStrings(values));
  }
  vr::QtUrlFetcher realFetcher;
};

// The path in the form the server receives it. The addresses in the table hold a plain space, so
// they reach this entry only if the client turns it into "%20".
const char* const kListPath = "/updates/version%20list.plist";

}  // namespace

TEST(UpdateCheck, DecisionTable) {
  enum class Remote { Equal, Lower, Different, MissingKey, NotFound, Garbage, BinaryDifferent };
  struct Case {
    const char* name;
    bool online;
    bool ownHasUrl;
    Remote remote;
    bool newer;             // checkForUpdate's answer
    bool fetchExpected;
  };
  // The versions are compared for being different, not for order: against the program's own 2.3.1,
  // the lower 1.0 counts as newer just as 2.3.2 does. A list that is missing, unreadable or
  // without the key means no update, and without a connection or an address nothing is fetched.
  const Case cases[] = {
      {"equal", true, true, Remote::Equal, false, true},
      {"announced lower", true, true, Remote::Lower, true, true},
      {"different", true, true, Remote::Different, true, true},
      {"binary list", true, true, Remote::BinaryDifferent, true, true},
      {"remote key missing", true, true, Remote::MissingKey, false, true},
      {"unreachable (404)", true, true, Remote::NotFound, false, true},
      {"not a property list", true, true, Remote::Garbage, false, true},
      {"offline", false, true, Remote::Different, false, false},
      {"no cloudPlistUrl", true, false, Remote::Different, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LocalHttpServer server;
    switch (k.remote) {
      case Remote::Equal:
        server.serve(kListPath, {200, PropertyList::xmlWithStrings({{"CFBundleShortVersionString", "2.3.1"}})});
        break;
      case Remote::Lower:
        server.serve(kListPath, {200, PropertyList::xmlWithStrings({{"CFBundleShortVersionString", "1.0"}})});
        break;
      case Remote::Different:
        server.serve(kListPath, {200, PropertyList::xmlWithStrings({{"CFBundleShortVersionString", "2.3.2"}})});
        break;
      case Remote::BinaryDifferent:
        server.serve(kListPath, {200, PropertyList::binaryWithStrings({{"CFBundleShortVersionString", "3.0"}})});
        break;
      case Remote::MissingKey:
        // A valid list, but with another key only: CFBundleVersion is not accepted in place of the
        // version string.
        server.serve(kListPath, {200, PropertyList::xmlWithStrings({{"CFBundleVersion", "9"}})});
        break;
      case Remote::NotFound:
        // Nothing is registered for the path, so the server answers 404.
        break;
      case Remote::Garbage:
        server.serve(kListPath, {200, {'n', 'o', 't', ' ', 'x', 'm', 'l'}});
        break;
    }
    // An address with a space: fetched with "%20".
    const std::string address =
        "http://127.0.0.1:" + std::to_string(server.port()) + "/updates/version list.plist";

    for (bool userAsked : {false, true}) {
      SCOPED_TRACE(userAsked ? "asked by the user" : "automatic");
      UpdateHarness h("update_table");
      h.fakes.connectivity.online = k.online;
      if (k.ownHasUrl) {
        h.ownInfo({{"CFBundleShortVersionString", "2.3.1"}, {"cloudPlistUrl", address}});
      } else {
        h.ownInfo({{"CFBundleShortVersionString", "2.3.1"}});
      }
      h.load();
      // Both passes share one server, so the requests of the first are still listed in the second.
      // Only the difference shows what this call fetched.
      const size_t before = server.requests().size();
      EXPECT_EQ(h.c().checkForUpdate(), k.newer);
      EXPECT_EQ(server.requests().size() - before, k.fetchExpected ? 1u : 0u);
      if (k.fetchExpected) {
        EXPECT_EQ(server.requests().back(), kListPath);
      }

      // The same check through the action, answering YES to any alert.
      QObject sender;
      // The sender tells who asked: a pointer to any object stands for the user, null for the
      // automatic check.
      h.c().checkForUpdateClicked(userAsked ? &sender : nullptr);
      // A newer version leads to the same alert whoever asked, and YES launches the agent.
      // Otherwise the sender matters: the user gets either the missing setting named or the
      // updater itself launched, while the automatic check stays silent.
      if (k.newer) {
        ASSERT_EQ(h.fakes.alerts.shown.size(), 1u);
        const vr::AlertSpec& a = h.fakes.alerts.shown[0];
        EXPECT_EQ(a.title, "A newer version of Varnek Video Repair is available");
        EXPECT_EQ(a.message, "Do you want to update");
        EXPECT_EQ(a.defaultButton, "YES");
        EXPECT_EQ(a.alternateButton, "NO");
        ASSERT_EQ(h.fakes.workspace.launched.size(), 1u);
        EXPECT_EQ(h.fakes.workspace.launched[0], h.settings.updaterAgentPath);
      } else if (userAsked && !k.ownHasUrl) {
        // A build without the address says which setting it lacks.
        ASSERT_EQ(h.fakes.alerts.shown.size(), 1u);
        EXPECT_EQ(h.fakes.alerts.shown[0].title, "Updates are not set up");
        EXPECT_EQ(h.fakes.alerts.shown[0].message, "The build option VR_CLOUD_PLIST_URL is not configured in this build.");
        EXPECT_TRUE(h.fakes.workspace.launched.empty());
      } else if (userAsked) {
        // The updater is started even if the list was unreachable or the machine offline, and it
        // is the bundle path, not the agent path used after YES.
        EXPECT_TRUE(h.fakes.alerts.shown.empty());
        ASSERT_EQ(h.fakes.workspace.launched.size(), 1u);
        EXPECT_EQ(h.fakes.workspace.launched[0], h.settings.updaterBundlePath);
      } else {
        EXPECT_TRUE(h.fakes.alerts.shown.empty());
        EXPECT_TRUE(h.fakes.workspace.launched.empty());
      }
    }
  }
}

TEST(UpdateCheck, WhatIsMissingIsSaidWhenTheUserAsks) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> own;  // empty: no bundle information at all
    bool updaterInstalled;
    const char* title;    // the alert of the user's check, or none
    std::string message;  // empty: the one naming the updater's path
  };
  const Case cases[] = {
      {"no bundle information", {}, true, "Updates are not set up",
       "The build option VR_CLOUD_PLIST_URL is not configured in this build."},
      {"empty address", {{"CFBundleShortVersionString", "1.0"}, {"cloudPlistUrl", ""}}, true,
       "Updates are not set up", "The build option VR_CLOUD_PLIST_URL is not configured in this build."},
      {"plain http", {{"CFBundleShortVersionString", "1.0"}, {"cloudPlistUrl", "http://updates.example/v.plist"}},
       true, "Updates are not set up", "The build option VR_CLOUD_PLIST_URL does not hold an https address."},
      {"no updater", {{"CFBundleShortVersionString", "1.0"}, {"cloudPlistUrl", "https://updates.invalid/v.plist"}},
       false, "The updater is not installed", ""},
      {"all there", {{"CFBundleShortVersionString", "1.0"}, {"cloudPlistUrl", "https://updates.invalid/v.plist"}},
       true, nullptr, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    UpdateHarness h("update_missing");
    h.settings.allowLocalVersionList = false;
    h.fakes.connectivity.online = false;  // no fetch: the updater is launched at once
    // With an empty map no file is written at all. That differs from a file with an empty address,
    // yet both rows expect the same alert.
    if (!k.own.empty()) h.ownInfo(k.own);
    // A failing launch plays the part of an updater that is not installed.
    h.fakes.workspace.launchSucceeds = k.updaterInstalled;
    h.load();
    const std::string updater = h.settings.updaterBundlePath;
    h.c().checkForUpdateClicked(nullptr);  // automatic: silent in every case
    // Still empty after the automatic check, so whatever the lists hold further down comes from
    // the user's check alone.
    EXPECT_TRUE(h.fakes.alerts.shown.empty());
    EXPECT_TRUE(h.fakes.workspace.launched.empty());

    QObject sender;
    h.c().checkForUpdateClicked(&sender);
    if (!k.title) {
      EXPECT_TRUE(h.fakes.alerts.shown.empty());
      EXPECT_EQ(h.fakes.workspace.launched, std::vector<std::string>{updater});
      continue;
    }
    ASSERT_EQ(h.fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(h.fakes.alerts.shown[0].title, k.title);
    // The updater's path depends on the harness, which does not exist yet when the table is built.
    // An empty message in a row therefore stands for the text put together here.
    EXPECT_EQ(h.fakes.alerts.shown[0].message,
              k.message.empty() ? "No updater program was found at " + updater + "." : k.message);
    EXPECT_EQ(h.fakes.alerts.shown[0].defaultButton, "OK");
  }
}

TEST(UpdateCheck, AnsweringNoLaunchesNothing) {
  LocalHttpServer server;
  server.serve("/v.plist", {200, PropertyList::xmlWithStrings({{"CFBundleShortVersionString", "9"}})});
  UpdateHarness h("update_no");
  h.ownInfo({{"CFBundleShortVersionString", "1"},
             {"cloudPlistUrl", "http://127.0.0.1:" + std::to_string(server.port()) + "/v.plist"}});
  h.load();
  // Queues the answer for the next alert: the alternate button is the one titled "NO".
  h.fakes.alerts.answers = {vr::kAlertAlternateReturn};
  QObject sender;
  h.c().checkForUpdateClicked(&sender);
  EXPECT_EQ(h.fakes.alerts.shown.size(), 1u);
  // NO ends the matter: neither the agent nor the updater bundle is started, although the user
  // asked for the check.
  EXPECT_TRUE(h.fakes.workspace.launched.empty());
}

TEST(UpdateCheck, SlowServerIsAbandonedAtTheTimeout) {
  LocalHttpServer server;
  server.serve("/slow.plist",
               {200, PropertyList::xmlWithStrings({{"CFBundleShortVersionString", "9"}}), 4000});
  UpdateHarness h("update_slow");
  h.settings.updateCheckTimeoutMs = 300;
  h.ownInfo({{"CFBundleShortVersionString", "1"},
             {"cloudPlistUrl", "http://127.0.0.1:" + std::to_string(server.port()) + "/slow.plist"}});
  h.load();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(h.c().checkForUpdate());
  const auto waited = std::chrono::steady_clock::now() - start;
  // The limit lies between the timeout of 300 ms and the server's delay of 4000. A slow machine
  // has room to spare, but a check that waits for the answer fails.
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
  // The request did arrive, so the false above comes from giving up on the answer and not from a
  // refused address.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(UpdateCheck, OnlyHttpsUnlessLocalAddressesAreAllowed) {
  LocalHttpServer server;
  server.serve("/v.plist", {200, PropertyList::xmlWithStrings({{"CFBundleShortVersionString", "9"}})});
  UpdateHarness h("update_https_only");
  h.settings.allowLocalVersionList = false;  // the product's setting
  h.ownInfo({{"CFBundleShortVersionString", "1"},
             {"cloudPlistUrl", "http://127.0.0.1:" + std::to_string(server.port()) + "/v.plist"}});
  h.load();
  EXPECT_FALSE(h.c().checkForUpdate());
  // This is the telling check: a failed fetch would also return false, but here the address is
  // refused before any connection is made.
  EXPECT_TRUE(server.requests().empty());
}

TEST(UpdateCheck, VersionListAddresses) {
  struct Case {
    const char* text;
    bool allowLocal;
    const char* expected;  // nullptr: refused
  };
  // An https address needs a host and gets its spaces encoded. Plain http passes only for a
  // loopback host with local addresses allowed, and file only with them allowed. Other schemes,
  // and text that is no address, are refused even then.
  const Case cases[] = {
      {"https://updates.example.com/app/version list.plist", false,
       "https://updates.example.com/app/version%20list.plist"},
      {"https://updates.example.com/v.plist", false, "https://updates.example.com/v.plist"},
      {"http://updates.example.com/v.plist", false, nullptr},
      {"http://updates.example.com/v.plist", true, nullptr},  // plain http only on loopback
      {"http://127.0.0.1:8080/v.plist", false, nullptr},
      {"http://127.0.0.1:8080/v.plist", true, "http://127.0.0.1:8080/v.plist"},
      {"http://localhost/v.plist", true, "http://localhost/v.plist"},
      {"file:///tmp/v.plist", false, nullptr},
      {"file:///tmp/v.plist", true, "file:///tmp/v.plist"},
      {"ftp://updates.example.com/v.plist", true, nullptr},
      {"https:///nohost", false, nullptr},
      {"not a url", false, nullptr},
      {"", false, nullptr},
      {"javascript:alert(1)", true, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    const std::optional<std::string> url = vr::VersionListAddress::parse(k.text, k.allowLocal);
    if (k.expected) {
      ASSERT_TRUE(url.has_value());
      EXPECT_EQ(*url, k.expected);
    } else {
      // The operands after << are evaluated only if the assertion fails, which is when url holds a
      // value, so the dereference never meets an empty optional.
      EXPECT_FALSE(url.has_value()) << *url;
    }
  }
}

TEST(UpdateCheck, PropertyListsXmlBinaryAndBadInput) {
  const std::map<std::string, std::string> values = {{"CFBundleShortVersionString", "1.2"},
                                                     {"cloudPlistUrl", "https://a.example/v.plist"}};
  // The same pairs in both encodings must read back alike; fromBytes() is not told which one it
  // gets.
  for (const auto& bytes : {PropertyList::xmlWithStrings(values), PropertyList::binaryWithStrings(values)}) {
    const std::optional<PropertyList> list = PropertyList::fromBytes(bytes);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->stringForKey("CFBundleShortVersionString").value_or(""), "1.2");
    EXPECT_EQ(list->stringForKey("cloudPlistUrl").value_or(""), "https://a.example/v.plist");
    // An absent key gives no value rather than an empty string, so the two can be told apart.
    EXPECT_FALSE(list->stringForKey("missing").has_value());
  }
  // Well-formed, but its top element is an array, which has no keys to look up.
  const std::string array = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>";
  const std::string truncated = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><str";
  std::vector<uint8_t> binary = PropertyList::binaryWithStrings(values);
  binary.resize(binary.size() / 2);  // the trailer is gone
  // No bytes, the wrong top element, XML cut inside a tag, half a binary list and a bare binary
  // signature: each must give no list at all, never a partly filled one.
  for (const std::vector<uint8_t>& bad :
       {std::vector<uint8_t>{}, std::vector<uint8_t>(array.begin(), array.end()),
        std::vector<uint8_t>(truncated.begin(), truncated.end()), binary,
        std::vector<uint8_t>{'b', 'p', 'l', 'i', 's', 't', '0', '0'}}) {
    EXPECT_FALSE(PropertyList::fromBytes(bad).has_value());
  }
  // A file that is not there ends the same way as bad bytes, with no value.
  EXPECT_FALSE(PropertyList::fromFile("/nonexistent/Info.plist").has_value());
}
