#pragma once
// The live panel of one process in one scrolling column: the header (name, chips, command line),
// its severity readings, what to do about it, the facts, its identity, the daemon's inspect data
// and the six parts of its impact score. It starts no work of its own: the inspector hands it new
// values at every refresh and it updates its widgets in place.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QString>
#include <QtWidgets/QScrollArea>

#include "ondara/model/advice/advice.hpp"
#include "ondara/model/advice/security_agents.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/model/wire/tool_records.hpp"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace ondara::core {
class AdviceModel;
class DaemonClient;
class SignerInfo;
}  // namespace ondara::core

namespace ondara::ui {

class CutLabel;
class DetailImpactBar;
class DetailReadingDot;
class ExplainedAdviceView;
class InspectorCard;
class InspectorRow;
class ProcessIdentityView;
class ProcessInspectView;

// Where the remedy buttons go, under the advice: `make` builds them for a process (again when the
// pid or the start time changes); `refresh`, when given, hands them each newer row.
struct RemedySlot {
  std::function<QWidget*(const model::ScoredProcess&, const model::Advice::Text&)> make;
  std::function<void(QWidget*, const model::ScoredProcess&, const model::Advice::Text&)> refresh;
};

class ProcessLiveDetailView : public QScrollArea {
  Q_OBJECT

 public:
  struct Fields {
    model::ScoredProcess process;
    std::optional<model::ProcessInspect> inspect;
    std::optional<QString> inspectFailure;
    std::optional<std::string> parentName;
    std::optional<model::ProcessFamily::Totals> family;
    core::DaemonClient* client = nullptr;  // without one: the advice alone, no remedies
    bool showsTitle = false;
    std::function<void()> onDismiss;
  };

  // `signers` may be null (no certificate readings).
  explicit ProcessLiveDetailView(core::SignerInfo* signers = nullptr, QWidget* parent = nullptr);

  void setFields(Fields fields);
  void setRemedySlot(RemedySlot slot);
  // The language model behind the advice's Explain button (the system's by default: none here).
  void setAdviceModel(std::shared_ptr<core::AdviceModel> model);
  // The clock of the uptime, in Unix seconds (the inspect view's own by default).
  void setClock(std::function<double()> clock);

  const Fields& fields() const { return fields_; }
  // Parts, for tests and tools.
  InspectorCard* readingsCard() const { return readings_; }
  InspectorCard* adviceCard() const { return advice_; }
  ExplainedAdviceView* adviceView() const { return explained_; }
  InspectorCard* factsCard() const { return facts_; }
  InspectorCard* impactCard() const { return impact_; }
  ProcessInspectView* inspectView() const { return inspect_; }
  ProcessIdentityView* identityView() const { return identity_; }
  QWidget* remedyWidget() const { return remedy_; }
  std::vector<QString> chipTexts() const;
  std::vector<QString> factTexts() const;     // "label: value" of the visible fact rows
  std::vector<QString> readingTexts() const;  // "label: value"
  std::vector<QString> componentTexts() const;  // "label: points"
  std::vector<double> barWidths() const;
  QToolButton* closeButton() const { return close_; }
  QLabel* commandLabel() const;

 private:
  struct ReadingRow {
    QWidget* row = nullptr;
    DetailReadingDot* dot = nullptr;
    QLabel* label = nullptr;
    QLabel* value = nullptr;
  };
  struct ComponentRow {
    QLabel* label = nullptr;
    DetailImpactBar* bar = nullptr;
    QLabel* points = nullptr;
  };
  void buildHeader(QVBoxLayout* column);
  void updateHeader();
  void updateReadings();
  void updateAdvice();
  void updateFacts();
  void updateImpact();

  Fields fields_;
  RemedySlot slot_;
  std::optional<model::ProcessInspect::Target> remedy_target_;
  QWidget* title_row_ = nullptr;
  CutLabel* title_ = nullptr;
  QToolButton* close_ = nullptr;
  QWidget* chips_row_ = nullptr;
  std::vector<QLabel*> chips_;
  CutLabel* command_ = nullptr;
  InspectorCard* readings_ = nullptr;
  std::vector<ReadingRow> reading_rows_;
  QLabel* readings_note_ = nullptr;
  InspectorCard* advice_ = nullptr;
  ExplainedAdviceView* explained_ = nullptr;
  QWidget* remedy_ = nullptr;
  InspectorCard* facts_ = nullptr;
  std::vector<InspectorRow*> fact_rows_;
  QWidget* family_divider_ = nullptr;
  ProcessIdentityView* identity_ = nullptr;
  ProcessInspectView* inspect_ = nullptr;
  InspectorCard* impact_ = nullptr;
  std::vector<ComponentRow> component_rows_;
};

}  // namespace ondara::ui
