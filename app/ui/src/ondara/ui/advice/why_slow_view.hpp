#pragma once
// The History tab's card "Why is it slow?": the security scanner running here as one consumer
// (its processes together: CPU now, memory, disk) and what the daemon found in the stored history
// (the scanner's peak CPU in the window and the processes whose disk activity rose and fell with
// it). The host hands it the group, the correlation and the failure; it keeps no state and
// computes nothing beyond formatting. Which processes form the scanner is the security-agent
// table's business (by signature, or on Linux by name, install folder and process family).

#include <optional>
#include <vector>

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/model/advice/security_agents.hpp"
#include "ondara/model/wire/service_records.hpp"

class QVBoxLayout;

namespace ondara::ui {

class SectionCard;

class WhySlowView : public QWidget {
  Q_OBJECT

 public:
  static const QString kTitle;
  static const QString kNoScanner;
  static const QString kReading;

  explicit WhySlowView(QWidget* parent = nullptr);

  void set(const std::optional<model::SecurityAgents::Group>& group,
           const std::optional<model::ScanCorrelation>& correlation, const std::optional<QString>& failure);

  SectionCard* card() const { return card_; }
  // The texts on the card, top to bottom (for tests and tools).
  std::vector<QString> texts() const;

  // "3 processes: a, b, c"
  static QString memberLine(const model::SecurityAgents::Group& group);
  // "r 0.87 · 12.3 MB/s avg"
  static QString suspectFigures(const model::ScanCorrelation::Suspect& suspect);
  // The note with its first character upper-cased and a full stop added.
  static QString noteLine(const QString& note);

 private:
  SectionCard* card_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* column_ = nullptr;
};

}  // namespace ondara::ui
