#pragma once
// The small views of work sessions in the Usage tab: the list row of a session, the badge of a
// session an AI coding agent started, the detail of one session (starter, project, mean figures,
// processes, the networks its processes talked to), the two mean figures at the end of every usage
// row, and the section header whose columns stand over those figures. They make no requests and
// refresh in place from what they are given.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QString>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include "ondara/model/wire/records.hpp"
#include "ondara/model/wire/service_records.hpp"

class QToolButton;
class QVBoxLayout;

namespace ondara::ui {

class CutLabel;
class SectionCard;

// "AI" on a light capsule of the accent colour; the tool-tip names the agent.
class AITag final : public QLabel {
  Q_OBJECT

 public:
  explicit AITag(const std::string& agent, QWidget* parent = nullptr);
  void setAgent(const std::string& agent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Mean cores ("%.2f", 40 px) and mean resident memory (60 px), right-aligned, in the secondary colour.
class UsageFigures final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCoresWidth = 40;
  static constexpr int kMemoryWidth = 60;

  explicit UsageFigures(QWidget* parent = nullptr);
  void set(double cores, double memoryBytes);
  QString coresText() const;
  QString memoryText() const;

 private:
  QLabel* cores_;
  QLabel* memory_;
};

// A section title with "CPU" and "Memory" over the figures' columns.
class UsageColumnHeader final : public QWidget {
  Q_OBJECT

 public:
  explicit UsageColumnHeader(const QString& title, QWidget* parent = nullptr);
  QString title() const;

 private:
  QLabel* title_;
};

// One session in the list: its name (and badge), the project's short name and starter, the figures.
class SessionListRow final : public QWidget {
  Q_OBJECT

 public:
  explicit SessionListRow(QWidget* parent = nullptr);
  void set(const model::SessionRow& session);

  QString nameText() const;
  QString subtitleText() const;
  AITag* tag() const { return tag_; }
  UsageFigures* figures() const { return figures_; }

 private:
  CutLabel* name_;
  AITag* tag_;
  CutLabel* subtitle_;
  UsageFigures* figures_;
};

// The detail of one session. `energyMeasured` false (Linux): Energy reads "—".
class SessionDetailView final : public QWidget {
  Q_OBJECT

 public:
  // Networks listed at most.
  static constexpr std::size_t kMaxOrganizations = 15;

  SessionDetailView(std::function<void()> onClose, bool energyMeasured = false, QWidget* parent = nullptr);
  void set(const model::SessionRow& session, const std::vector<model::HostTraffic>& hosts);

  // Parts, for tests and tools.
  QLabel* title() const { return title_; }
  AITag* tag() const { return tag_; }
  QLabel* agentLabel() const { return agent_; }
  QLabel* startedBy() const { return started_by_; }
  QLabel* project() const { return project_; }
  QToolButton* closeButton() const { return close_; }
  SectionCard* processesCard() const { return processes_card_; }
  // "Cores", "Memory", "Energy" values as shown.
  QStringList figureTexts() const;
  // One entry per process row: name, cores, memory.
  std::vector<QStringList> processTexts() const;
  // One entry per network row: name, traffic; or the one note when there is none.
  std::vector<QStringList> organizationTexts() const;

 private:
  void rebuildProcesses(const std::vector<model::SessionProcess>& processes);
  void rebuildOrganizations(const std::vector<model::OrganizationTraffic>& organizations);

  std::function<void()> on_close_;
  bool measured_;
  QLabel* title_;
  AITag* tag_;
  QLabel* agent_;
  QToolButton* close_;
  QLabel* started_by_;
  QLabel* project_;
  QLabel* cores_;
  QLabel* memory_;
  QLabel* energy_;
  SectionCard* processes_card_;
  QVBoxLayout* processes_;
  QVBoxLayout* organizations_;
  std::optional<std::vector<model::SessionProcess>> shown_processes_;
  std::optional<std::vector<model::OrganizationTraffic>> shown_organizations_;
};

}  // namespace ondara::ui
