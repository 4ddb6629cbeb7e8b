// The process list against the real ondacd in user mode: once the view is asked for, the list
// shows the daemon's rows, or, from a daemon that refuses the request, the refusal instead of
// waiting for ever.
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

#include "../shell/shell_test_support.hpp"
#include "e2e_daemon.hpp"
#include "ondara/ui/monitor/process_list_view.hpp"
#include "ondara/ui/monitor/process_table.hpp"

namespace ondara::ui {
namespace {

using ondac::cli::testing::TempDir;
using ondac::testing::E2eDaemon;

TEST(ProcessListLive, RowsOrTheRefusal) {
  TempDir home;
  E2eDaemon daemon(ONDACD_PATH, home.path(), home.file("ondacd.log"));
  core::DaemonClient client;
  client.setSocketPath(QString::fromStdString(home.path() + "/.ondac/daemon.sock"));
  ASSERT_TRUE(testing::run_until([&] {
    if (!client.isConnected()) client.connect();
    return client.isConnected();
  })) << "ondacd did not answer";
  client.sendProcessView();
  ProcessListView list(client);
  list.resize(1000, 600);
  list.show();
  const QString waiting = list.emptyDescription()->text();
  ASSERT_TRUE(testing::run_until([&] {
    return list.table()->model()->rowCount() > 0 || list.emptyDescription()->text() != waiting;
  }));
  if (client.processView()) {
    EXPECT_GT(list.table()->model()->rowCount(), 0);
    EXPECT_FALSE(list.emptyState()->isVisible());
    const auto& rows = list.table()->tableModel()->rows();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& p) { return p.sample.pid > 0; }));
  } else {
    EXPECT_TRUE(list.emptyState()->isVisible());
    EXPECT_EQ(list.emptyDescription()->text(), client.failures().value(QStringLiteral("SetProcessView")));
  }
}

}  // namespace
}  // namespace ondara::ui
