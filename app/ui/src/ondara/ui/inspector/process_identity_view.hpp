#pragma once
// Who a running process belongs to and who vouches for its code: the owner, the kind of code
// signature, the developer team and, for signed code, the developer and notarization read in the
// background. On this system processes carry no signature, so the card shows the owner,
// "Unknown" and "—", and never asks for a certificate.

#include <optional>

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/model/wire/records.hpp"
#include "ondara/model/kit/reading_capabilities.hpp"

class QLabel;
class QVBoxLayout;

namespace ondara::core {
class SignerInfo;
}

namespace ondara::ui {

class InspectorCard;
class InspectorRow;

class ProcessIdentityView : public QWidget {
  Q_OBJECT

 public:
  // `signers` may be null: then no certificate is read and signed code shows "Unknown". Where the
  // platform has no code signatures the card shows the owner alone: no "Signature Unknown" or
  // "Team —" for what cannot exist there.
  explicit ProcessIdentityView(core::SignerInfo* signers, QWidget* parent = nullptr,
                               model::ReadingCapabilities measured = model::ReadingCapabilities::this_platform());

  void setSample(const model::ProcessSample& sample);

  InspectorRow* ownerRow() const { return owner_; }
  QLabel* signatureLabel() const { return signature_; }
  QWidget* signatureRow() const { return signature_row_; }
  InspectorRow* teamRow() const { return team_; }
  InspectorRow* developerRow() const { return developer_; }
  InspectorRow* notarizedRow() const { return notarized_; }
  QLabel* anonymousNote() const { return note_; }

 private:
  void redraw();

  core::SignerInfo* signers_;
  bool signatures_;
  std::optional<model::ProcessSample> sample_;
  InspectorCard* card_;
  InspectorRow* owner_;
  QLabel* signature_;
  QWidget* signature_row_;
  InspectorRow* team_;
  InspectorRow* developer_;
  InspectorRow* notarized_;
  QLabel* note_;
  QLabel* managed_heading_;
  QVBoxLayout* managed_;
};

}  // namespace ondara::ui
