/*
 * Follows critical conditions and parallel-build warnings from CriticalNotifier to a desktop
 * notification service, played here by a D-Bus object that records each Notify. Each evaluate call
 * returns the texts it sent, and the service receives them over the private bus a little later, so
 * its records are read only after spinning the event loop. The notifier keeps state between calls:
 * a condition is told on its third critical update and a build episode once. The preference store
 * is shared with the test; it carries the on/off switch in and the delivery problem out.
 */
#include "ondara/core/tray/critical_notifier.hpp"

#include <gtest/gtest.h>

#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>

#include "../shell/private_bus.hpp"
#include "ondara/core/shell/shared_preferences.hpp"

namespace ondara::core {
namespace {

using testing::PrivateBus;
using testing::spin_until;

// A notification service that records each Notify and answers it.
class FakeNotifications final : public QDBusVirtualObject {
 public:
  explicit FakeNotifications(QDBusConnection connection) : connection_(std::move(connection)) {}
  // The object is registered before the name, so whoever sees the service appear also finds
  // something at its path.
  bool start() {
    return connection_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this) &&
           connection_.registerService(CriticalNotifier::kService);
  }
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Returning false tells Qt the call was not handled, and the caller gets an error reply.
    if (message.member() != QLatin1String("Notify")) return false;
    calls.push_back(message.arguments());
    // The number of calls so far serves as the notification id. It is taken after the push, so the
    // first id is 1, and it is sent as an unsigned integer, the type Notify returns.
    connection.send(message.createReply(QVariant::fromValue(uint(calls.size()))));
    return true;
  }
  std::vector<QList<QVariant>> calls;

 private:
  QDBusConnection connection_;
};

// One build has a folder and the other has none, so both ways of naming a build occur in the text.
// The since value is what tells one episode from another.
model::ParallelBuildsWarning builds(std::uint64_t since) {
  model::ParallelBuildsWarning w;
  w.since = since;
  w.builds = {{42, "make", std::string("/home/u/src/a"), 4, 60}, {43, "ninja", std::nullopt, 8, 30}};
  return w;
}

const model::ConditionLevels kCpuCritical{{"system:CPU", model::Level::Critical}};

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.available()) GTEST_SKIP() << bus_.reason().toStdString();
    // Alerts are off by default, so without this line no test here would see a notification.
    store_->values[SharedPreferences::kAlertsEnabledKey] = true;
  }
  PrivateBus bus_;
  std::shared_ptr<MemoryPreferenceStore> store_ = std::make_shared<MemoryPreferenceStore>();
};

TEST_F(Notifications, ThreeCriticalUpdatesGiveOneNotifyAndEachBuildEpisodeOne) {
  FakeNotifications service(bus_.connect());
  ASSERT_TRUE(service.start());
  // A fixed home folder makes /home/u/src/a appear as ~/src/a on whatever machine the test runs.
  CriticalNotifier notifier(SignalBus(bus_.connect()), store_, [] { return std::string("/home/u"); });

  // The first two critical updates stay silent, the third is told and the fourth is silent again.
  EXPECT_TRUE(notifier.evaluate(kCpuCritical, std::nullopt, 0).empty());
  EXPECT_TRUE(notifier.evaluate(kCpuCritical, std::nullopt, 5).empty());
  // The figure that made the condition critical goes with it, as in the attention banner.
  const model::CriticalNotice::Figures figures{{"system:CPU", "97 % busy"}};
  EXPECT_EQ(notifier.evaluate(kCpuCritical, std::nullopt, 10, figures), std::vector<QString>{"CPU critical: 97 % busy"});
  EXPECT_TRUE(notifier.evaluate(kCpuCritical, std::nullopt, 15).empty());
  // One episode (one `since`) is told once; a new one again.
  EXPECT_EQ(notifier.evaluate(kCpuCritical, builds(100), 20).size(), 1u);
  EXPECT_TRUE(notifier.evaluate(kCpuCritical, builds(100), 25).empty());
  EXPECT_EQ(notifier.evaluate(kCpuCritical, builds(200), 30).size(), 1u);

  // One notice for the CPU and one for each of the episodes 100 and 200.
  ASSERT_TRUE(spin_until([&] { return service.calls.size() == 3; }));
  const auto& first = service.calls[0];
  // Notify takes eight arguments; index 0 is the application name, 3 the summary and 4 the body.
  ASSERT_EQ(first.size(), 8);
  EXPECT_EQ(first[0].toString(), QStringLiteral("Ondara"));
  EXPECT_EQ(first[3].toString(), QStringLiteral("Ondara"));
  EXPECT_EQ(first[4].toString(), QStringLiteral("CPU critical: 97 % busy"));
  // The second build has no folder, so its process id stands in its place.
  EXPECT_EQ(service.calls[1][4].toString(),
            QStringLiteral("2 builds compile in parallel\nmake in ~/src/a, ninja in pid 43. "
                           "Together they can hold every core."));
  EXPECT_TRUE(SharedPreferences::criticalNotificationsProblem(*store_).isEmpty());
}

// A build's folder and program names reach the notification service escaped: services read the
// body as markup.
TEST_F(Notifications, NamesInTheBodyAreEscapedForTheService) {
  FakeNotifications service(bus_.connect());
  ASSERT_TRUE(service.start());
  CriticalNotifier notifier(SignalBus(bus_.connect()), store_, [] { return std::string("/home/u"); });
  model::ParallelBuildsWarning w;
  w.since = 5;
  // Markup sits in both the program names and the folders, one folder under home and one outside
  // it, so each part of the text needs escaping.
  w.builds = {{42, "<b>x</b>", std::string("/home/u/<img src=x>"), 4, 60},
              {43, "a & b", std::string("/srv/<a href=y>z</a>"), 8, 30}};
  const auto sent = notifier.evaluate({}, w, 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].contains(QStringLiteral("<b>x</b> in ~/<img src=x>"))) << sent[0].toStdString();
  ASSERT_TRUE(spin_until([&] { return service.calls.size() == 1; }));
  // The returned text stays as it is; only the copy sent to the service has its markup characters
  // turned into entities.
  EXPECT_EQ(service.calls[0][4].toString(), sent[0].toHtmlEscaped());
  EXPECT_FALSE(service.calls[0][4].toString().contains(QLatin1Char('<')));
}

TEST_F(Notifications, SwitchedOffNothingIsSentOrCounted) {
  FakeNotifications service(bus_.connect());
  ASSERT_TRUE(service.start());
  CriticalNotifier notifier(SignalBus(bus_.connect()), store_);
  store_->values[SharedPreferences::kAlertsEnabledKey] = false;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(notifier.evaluate(kCpuCritical, builds(1), i).empty());
  store_->values[SharedPreferences::kAlertsEnabledKey] = true;
  // Had the four updates made while switched off been counted, this would be the fifth critical
  // one and a notice would be due. Counting starts only now.
  EXPECT_EQ(notifier.evaluate(kCpuCritical, std::nullopt, 10).size(), 0u);
}

TEST_F(Notifications, NoServiceStoresTheProblemOnceAndItClearsWhenOneAppears) {
  CriticalNotifier notifier(SignalBus(bus_.connect()), store_);
  // Nothing owns the service's name on this bus, so nothing counts as sent, even on the third
  // update.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(notifier.evaluate(kCpuCritical, builds(7), i).empty());
  EXPECT_EQ(SharedPreferences::criticalNotificationsProblem(*store_), CriticalNotifier::kNoServiceText);
  const int writes = store_->writes;
  notifier.evaluate(kCpuCritical, builds(7), 4);
  EXPECT_EQ(store_->writes, writes);  // stored once, not on every poll

  FakeNotifications service(bus_.connect());
  ASSERT_TRUE(service.start());
  // What could not be told is told once a service is there: the build episode at once, the
  // condition after three updates it can be told on.
  EXPECT_EQ(notifier.evaluate(kCpuCritical, builds(7), 5).size(), 1u);
  // The evaluate call that found the service also removed the stored problem.
  EXPECT_TRUE(SharedPreferences::criticalNotificationsProblem(*store_).isEmpty());
  EXPECT_TRUE(notifier.evaluate(kCpuCritical, builds(7), 6).empty());
  // Updates 5, 6 and 7 are the three that count; the four made without a service do not. No
  // figures were passed, so the text ends after "critical".
  EXPECT_EQ(notifier.evaluate(kCpuCritical, builds(7), 7), std::vector<QString>{"CPU critical"});
}

// Having no bus at all ends in the same stored text as a bus without a notification service, so
// the user is told either way.
TEST(NotificationsWithoutBus, NothingIsSentAndTheProblemIsStored) {
  auto store = std::make_shared<MemoryPreferenceStore>();
  store->values[SharedPreferences::kAlertsEnabledKey] = true;
  CriticalNotifier notifier(SignalBus(), store);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(notifier.evaluate(kCpuCritical, std::nullopt, i).empty());
  EXPECT_EQ(SharedPreferences::criticalNotificationsProblem(*store), CriticalNotifier::kNoServiceText);
}

}  // namespace
}  // namespace ondara::core
