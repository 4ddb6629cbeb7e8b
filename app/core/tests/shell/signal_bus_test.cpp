/*
 * Sends signals between connections of a private D-Bus, and checks the preference notices and
 * agent requests built on them, with a bus and without one. A SignalBus posts a named signal
 * carrying one map, and a subscription passes that map to its callback for as long as the returned
 * token lives. The bus tests subscribe, settle, post and then spin the event loop until the
 * callbacks have run. To show that something did not arrive, they post a marker after it and wait
 * for the marker. Without a bus, requests go straight to handlers in the process and preference
 * changes are noticed through the file.
 */
#include "ondara/core/shell/signal_bus.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusMessage>

#include "ondara/core/shell/agent_request.hpp"
#include "ondara/core/shell/shared_preferences.hpp"
#include "private_bus.hpp"

namespace ondara::core {
namespace {

using testing::PrivateBus;
using testing::spin_until;

// GoogleTest builds a new fixture for each test, so no signal leaks from one test into the next.
// Where no bus can be had, the tests are skipped with the reason instead of failing.
class OnPrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.available()) GTEST_SKIP() << bus_.reason().toStdString();
  }
  PrivateBus bus_;
};

TEST_F(OnPrivateBus, OnePostReachesAnotherConnectionsObserverOnce) {
  const SignalBus writer(bus_.connect());
  const SignalBus reader(bus_.connect());
  MemoryPreferenceStore store;
  // The counters are declared before the tokens whose callbacks capture them by reference. Locals
  // die in reverse order, so the subscriptions end before the counters do.
  int changes = 0;
  int markers = 0;
  const auto token = SharedPreferences::observe([&] { ++changes; }, reader, store);
  const auto marker = reader.subscribe(QStringLiteral("testMarker"), [&](const QVariantMap&) { ++markers; });
  ASSERT_TRUE(token);
  ASSERT_TRUE(marker);
  // D-Bus does not keep signals for later subscribers, so the subscriptions must be in place
  // before the other connection posts.
  bus_.settle();

  SharedPreferences::postChanged(store, writer);
  EXPECT_EQ(store.syncs, 1);
  // Signals of one sender arrive in order: once the marker is in, every change signal is too.
  ASSERT_TRUE(writer.post(QStringLiteral("testMarker")));
  ASSERT_TRUE(spin_until([&] { return markers == 1; }));
  // Waiting for changes to reach 1 would miss a second delivery; waiting for the marker does not.
  EXPECT_EQ(changes, 1);
}

TEST_F(OnPrivateBus, SignalsOfAnotherShapeAreIgnoredAndADroppedTokenEndsCallbacks) {
  auto sender = bus_.connect();
  const SignalBus reader(bus_.connect());
  std::vector<QVariantMap> seen;
  auto token = reader.subscribe(QStringLiteral("setLoginItem"),
                                [&](const QVariantMap& m) { seen.push_back(m); });
  ASSERT_TRUE(token);
  bus_.settle();

  // Path, interface and member are right in both bad signals, so only the arguments can rule them
  // out: here text instead of a map, below two maps instead of one.
  auto wrong = QDBusMessage::createSignal(SignalBus::kPath, SignalBus::kInterface,
                                          QStringLiteral("setLoginItem"));
  wrong << QStringLiteral("enabled");
  ASSERT_TRUE(sender.send(wrong));
  auto two = QDBusMessage::createSignal(SignalBus::kPath, SignalBus::kInterface,
                                        QStringLiteral("setLoginItem"));
  two << QVariantMap{} << QVariantMap{};
  ASSERT_TRUE(sender.send(two));
  const QVariantMap wanted{{QStringLiteral("enabled"), true}};
  ASSERT_TRUE(SignalBus(sender).post(QStringLiteral("setLoginItem"), wanted));
  ASSERT_TRUE(spin_until([&] { return !seen.empty(); }));
  // The bad signals left on the same connection before the good one, so they have already been
  // dropped by now; one entry means neither got through.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], wanted);

  // From here the same valid signal must no longer be seen. The marker is posted after it on the
  // same connection, so its arrival proves that the signal has had its turn.
  token.reset();
  int markers = 0;
  const auto marker = reader.subscribe(QStringLiteral("testMarker"), [&](const QVariantMap&) { ++markers; });
  bus_.settle();
  ASSERT_TRUE(SignalBus(sender).post(QStringLiteral("setLoginItem"), wanted));
  ASSERT_TRUE(SignalBus(sender).post(QStringLiteral("testMarker")));
  ASSERT_TRUE(spin_until([&] { return markers == 1; }));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(OnPrivateBus, AgentRequestsTravelTheBusWhenThereIsOne) {
  const SignalBus app(bus_.connect());
  const SignalBus agent(bus_.connect());
  std::vector<QVariantMap> requests;
  const auto token = AgentRequest::handle(
      AgentRequest::kSetLoginItem, [&](const QVariantMap& m) { requests.push_back(m); }, agent);
  bus_.settle();
  AgentRequest::send(AgentRequest::kSetLoginItem, {{QStringLiteral("enabled"), false}}, app);
  ASSERT_TRUE(spin_until([&] { return !requests.empty(); }));
  EXPECT_EQ(requests[0].value(QStringLiteral("enabled")), QVariant(false));
}

// The sends are followed by no spinning of the event loop: without a bus the handlers have run by
// the time send returns.
TEST(AgentRequestWithoutBus, SendCallsThisProcesssHandlersDirectly) {
  std::vector<QString> calls;
  auto login = AgentRequest::handle(
      AgentRequest::kSetLoginItem,
      [&](const QVariantMap& m) {
        calls.push_back(QStringLiteral("login ") + m.value(QStringLiteral("enabled")).toString());
      },
      SignalBus());
  const auto history = AgentRequest::handle(
      AgentRequest::kSendHistory, [&](const QVariantMap&) { calls.push_back(QStringLiteral("history")); },
      SignalBus());
  AgentRequest::send(AgentRequest::kSetLoginItem, {{QStringLiteral("enabled"), true}}, SignalBus());
  AgentRequest::send(AgentRequest::kSendHistory, {}, SignalBus());
  // Dropping the token takes the handler out, so the third send adds no "login false" and the list
  // ends with two entries.
  login.reset();
  AgentRequest::send(AgentRequest::kSetLoginItem, {{QStringLiteral("enabled"), false}}, SignalBus());
  EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("login true"), QStringLiteral("history")}));
}

TEST(PreferencesWithoutBus, TheFolderWatchSurvivesTwoOutsideWrites) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Ondara/Ondara.conf"));
  SettingsFileStore mine(path);
  int changes = 0;
  // With no bus no signal can arrive, so the observer can only learn of a change from the file
  // itself.
  const auto token = SharedPreferences::observe([&] { ++changes; }, SignalBus(), mine);
  // A save that replaces the file ends a watch held on the old one, so a single round would not
  // show that the observer keeps working.
  for (int round = 1; round <= 2; ++round) {
    SettingsFileStore other(path);
    // Round 1 writes true and round 2 false, so each round changes the file and a stale value from
    // the round before fails the check below.
    SharedPreferences::write(other, SharedPreferences::kAlertsEnabledKey, round == 1);
    SharedPreferences::postChanged(other, SignalBus());
    // At least, not exactly: one save may be noticed more than once.
    ASSERT_TRUE(spin_until([&] { return changes >= round; })) << "round " << round;
    EXPECT_EQ(SharedPreferences::criticalNotificationsEnabled(mine), round == 1);
  }
}

}  // namespace
}  // namespace ondara::core

namespace ondara::core {
namespace {

TEST_F(OnPrivateBus, HistoryTravelsAsListsOfDoublesAndBadValuesAreDropped) {
  const SignalBus agent(bus_.connect());
  // Kept beside the SignalBus that wraps it, because the malformed map below is sent as a plain
  // D-Bus message.
  auto raw = bus_.connect();
  const SignalBus app(raw);
  std::vector<QVariantMap> received;
  const auto token = app.subscribe(AgentRequest::kHistory,
                                   [&](const QVariantMap& m) { received.push_back(m); });
  bus_.settle();
  AgentRequest::send(AgentRequest::kHistory,
                     AgentRequest::historyPayload({{QStringLiteral("cpu"), {1.5, 2.5}},
                                                   {QStringLiteral("net.down"), {}},
                                                   {QStringLiteral("temp"), {40, NAN, INFINITY, 41}}}),
                     agent);
  // Signals of two senders may arrive in either order: the odd one goes once the first is in.
  ASSERT_TRUE(spin_until([&] { return received.size() == 1; }));
  // Another process of the user sends what it likes.
  auto odd = QDBusMessage::createSignal(SignalBus::kPath, SignalBus::kInterface, AgentRequest::kHistory);
  // One map is the shape a subscription accepts, so this message is received. Its values are text,
  // a list of text and a list of integers, none of them a list of doubles, and it is left to
  // historySeries to drop them.
  odd << QVariantMap{{QStringLiteral("cpu"), QStringLiteral("fast")},
                     {QStringLiteral("mem"), QVariant::fromValue(QStringList{QStringLiteral("1")})},
                     {QStringLiteral("load"), QVariant::fromValue(QList<int>{1, 2})}};
  ASSERT_TRUE(raw.send(odd));
  ASSERT_TRUE(spin_until([&] { return received.size() == 2; }));

  const auto series = AgentRequest::historySeries(received[0]);
  // An empty series stays as an empty list, while NaN and infinity are taken out one by one: {40,
  // NaN, infinity, 41} becomes {40, 41}.
  EXPECT_EQ(series, (std::map<QString, std::vector<double>>{{QStringLiteral("cpu"), {1.5, 2.5}},
                                                            {QStringLiteral("net.down"), {}},
                                                            {QStringLiteral("temp"), {40, 41}}}));
  EXPECT_TRUE(AgentRequest::historySeries(received[1]).empty());
}

TEST_F(OnPrivateBus, HistoryIsAnsweredOnlyForAnotherProcess) {
  auto mine = bus_.connect();
  const SignalBus own(mine);
  const SignalBus other(bus_.connect());
  std::vector<QString> answered;
  // Both connections belong to this test process, so it is the connection a request came over that
  // makes it count as another's.
  const auto token = AgentRequest::handleFromOthers(
      AgentRequest::kSendHistory, [&](const QVariantMap&) { answered.push_back(QStringLiteral("x")); }, own);
  int markers = 0;
  const auto marker = own.subscribe(QStringLiteral("testMarker"), [&](const QVariantMap&) { ++markers; });
  bus_.settle();
  AgentRequest::send(AgentRequest::kSendHistory, {}, own);
  AgentRequest::send(AgentRequest::kSendHistory, {}, other);
  // Order holds only within one sender, so each connection posts its own marker after its request.
  // With both markers in, both requests have been delivered, and a single answer means one of them
  // was passed over.
  ASSERT_TRUE(own.post(QStringLiteral("testMarker")));
  ASSERT_TRUE(other.post(QStringLiteral("testMarker")));
  ASSERT_TRUE(spin_until([&] { return markers == 2; }));
  EXPECT_EQ(answered.size(), 1u);
}

}  // namespace
}  // namespace ondara::core
