#pragma once
// The stored advice for one process (what it means, what to do) and, when a language model can
// be used, an Explain button that replaces it with a text written on this computer from the
// process's evidence digest. On this system there is no model: the two texts alone. The view
// keys its explanation on the process run (pid and start time): a newer sample of the same run
// updates the stored advice and keeps the explanation; another run starts without one.

#include <memory>
#include <optional>

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/core/advice/advice_model.hpp"
#include "ondara/core/advice/why_digest.hpp"
#include "ondara/model/advice/advice.hpp"
#include "ondara/model/wire/records.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace ondara::ui {

class ExplainedAdviceView : public QWidget {
  Q_OBJECT

 public:
  static const QString kAttribution;

  // `model` may be null (no Explain row); the row is there only when the model has a context
  // size now.
  explicit ExplainedAdviceView(std::shared_ptr<core::AdviceModel> model, QWidget* parent = nullptr);
  ~ExplainedAdviceView() override;

  void set(const model::ProcessSample& process, const model::Advice::Text& advice, const QString& socket);
  // The program run for the digest (the app's `ondac` when empty) and its limits; for tests.
  void setOndacPath(const QString& path) { ondac_path_ = path; }
  void setLimits(const core::WhyDigest::Limits& limits) { limits_ = limits; }

  // The Explain button's action.
  void explain();

  const model::Advice::Text& advice() const { return advice_; }
  const std::optional<model::Advice::Text>& explained() const { return explained_; }
  bool asking() const { return asking_; }
  QLabel* meaningLabel() const { return meaning_; }
  QLabel* actionLabel() const { return action_; }
  // Null without the Explain row.
  QPushButton* explainButton() const { return button_; }
  QProgressBar* busyIndicator() const { return busy_; }
  QLabel* attributionLabel() const { return attribution_; }

 signals:
  // An explanation ended (with or without a new text).
  void answered();

 private:
  void refresh();
  void cancel();

  std::shared_ptr<core::AdviceModel> model_;
  model::ProcessSample process_;
  model::Advice::Text advice_;
  QString socket_;
  QString ondac_path_;
  core::WhyDigest::Limits limits_;
  std::optional<model::Advice::Text> explained_;
  bool asking_ = false;
  bool has_run_ = false;
  QPointer<QObject> ask_;
  QLabel* meaning_ = nullptr;
  QLabel* action_ = nullptr;
  QWidget* row_ = nullptr;
  QPushButton* button_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QLabel* attribution_ = nullptr;
};

}  // namespace ondara::ui
