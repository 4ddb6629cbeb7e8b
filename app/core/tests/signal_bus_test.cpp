/*
 * Covers the signal bus from both ends: one connection posts, another one's subscription calls
 * back, and preference notices and agent requests travel the same way. What a callback captures is
 * checked only after the event loop has been spun, because delivery over D-Bus is asynchronous.
 * With a default SignalBus there is no bus, and the tests then expect direct calls for requests
 * and a watch on the settings file for preferences. A subscription, handler or observer lasts as
 * long as its token, so each test keeps the token in a local variable.
 */
#include "ondara/core/signal_bus.hpp"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusMessage>

#include "ondara/core/agent_request.hpp"
#include "ondara/core/shared_preferences.hpp"
#include "private_bus.hpp"

namespace ondara::core {
namespace {

using testing::PrivateBus;
using testing::spin_until;

// Owns a bus for the length of one test. If it is not available the test body does not run, and
// the bus's own reason appears as the skip message.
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
  int changes = 0;
  int markers = 0;
  // The token must be kept: if the result were discarded, the observation would end on this very
  // line.
  const auto token = SharedPreferences::observe([&] { ++changes; }, reader, store);
  const auto marker = reader.subscribe(QStringLiteral("testMarker"), [&](const QVariantMap&) { ++markers; });
  ASSERT_TRUE(token);
  ASSERT_TRUE(marker);

  SharedPreferences::postChanged(store, writer);
  // The single sync is the one postChanged makes on the store it is given; observing adds none.
  EXPECT_EQ(store.syncs, 1);
  // Signals of one sender arrive in order: once the marker is in, every change signal is too.
  ASSERT_TRUE(writer.post(QStringLiteral("testMarker")));
  // The wait is for the marker and not for the change, so that a change signal delivered twice
  // would show up in the count below.
  ASSERT_TRUE(spin_until([&] { return markers == 1; }));
  EXPECT_EQ(changes, 1);
}

TEST_F(OnPrivateBus, SignalsOfAnotherShapeAreIgnoredAndADroppedTokenEndsCallbacks) {
  auto sender = bus_.connect();
  const SignalBus reader(bus_.connect());
  std::vector<QVariantMap> seen;
  auto token = reader.subscribe(QStringLiteral("setLoginItem"),
                                [&](const QVariantMap& m) { seen.push_back(m); });
  ASSERT_TRUE(token);

  // A signal with the right name but a text argument, then one with two maps. A callback that ran
  // for either would leave more than one entry in seen.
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
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], wanted);

  // Ends only this subscription. The reader's connection stays open and takes the marker, which
  // shows that the missing callback is not due to a dead link.
  token.reset();
  int markers = 0;
  const auto marker = reader.subscribe(QStringLiteral("testMarker"), [&](const QVariantMap&) { ++markers; });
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
  // The two sides share no connection, so the request has to cross the bus to reach the handler.
  AgentRequest::send(AgentRequest::kSetLoginItem, {{QStringLiteral("enabled"), false}}, app);
  ASSERT_TRUE(spin_until([&] { return !requests.empty(); }));
  EXPECT_EQ(requests[0].value(QStringLiteral("enabled")), QVariant(false));
}

// Requests and handlers meet inside the process here, and the list records the calls in the order
// they were sent.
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
  // Only the two sends before this line may leave a trace: "login true" and "history". The send
  // after it finds no login handler.
  login.reset();
  AgentRequest::send(AgentRequest::kSetLoginItem, {{QStringLiteral("enabled"), false}}, SignalBus());
  EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("login true"), QStringLiteral("history")}));
}

TEST(PreferencesWithoutBus, TheFolderWatchSurvivesTwoOutsideWrites) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Ondara/Ondara.conf"));
  SettingsFileStore mine(path);
  int changes = 0;
  const auto token = SharedPreferences::observe([&] { ++changes; }, SignalBus(), mine);
  // Each round opens its own store on the path, as another program would, while the observed store
  // stays open throughout.
  for (int round = 1; round <= 2; ++round) {
    SettingsFileStore other(path);
    SharedPreferences::write(other, SharedPreferences::kAlertsEnabledKey, round == 1);
    SharedPreferences::postChanged(other, SignalBus());
    ASSERT_TRUE(spin_until([&] { return changes >= round; })) << "round " << round;
    // This read syncs first, so it checks the value now in the file: true after round 1, false
    // after round 2.
    EXPECT_EQ(SharedPreferences::criticalNotificationsEnabled(mine), round == 1);
  }
}

}  // namespace
}  // namespace ondara::core
