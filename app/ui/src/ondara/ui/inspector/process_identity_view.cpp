/*
 * Fills one card with a process's owner, its code signature, its team and any evidence that it is
 * managed. setSample stores the sample and redraw derives the texts from that copy, so a later
 * signal can redraw without a new sample. Developer and notarization may arrive late: redraw asks
 * the signer source for them, shows a placeholder while there is no answer, and runs again when
 * the source reports a change for the stored sample's command. The visibility of the signature and
 * team rows is settled once, in the constructor.
 */
#include "ondara/ui/inspector/process_identity_view.hpp"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/inspector/signer_info.hpp"
#include "ondara/model/inspector/code_signer.hpp"
#include "ondara/model/inspector/process_panels.hpp"
#include "ondara/model/kit/process_texts.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/inspector_card.hpp"

namespace ondara::ui {
namespace {

// The length is passed along because a string_view need not end in a null character.
QString identityText(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

ProcessIdentityView::ProcessIdentityView(core::SignerInfo* signers, QWidget* parent,
                                         model::ReadingCapabilities measured)
    : QWidget(parent),
      signers_(signers),
      signatures_(measured.code_signatures),
      card_(new InspectorCard(QStringLiteral("Identity"))),
      owner_(new InspectorRow(QStringLiteral("Owner"), identityText(model::kMissingValue))),
      signature_(panelLabel(QStringLiteral("Unknown"), TextStyle::Caption)),
      signature_row_(new QWidget),
      team_(new InspectorRow(QStringLiteral("Team"), identityText(model::kMissingValue))),
      developer_(new InspectorRow(QStringLiteral("Developer"), {})),
      notarized_(new InspectorRow(QStringLiteral("Notarized"), {})),
      note_(panelLabel({}, TextStyle::Caption2, true)),
      managed_heading_(panelLabel(QStringLiteral("Managed by your organisation"), TextStyle::Caption)),
      managed_(new QVBoxLayout) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(card_);
  auto* body = card_->body();
  body->addWidget(owner_);
  auto* signatureRow = new QHBoxLayout(signature_row_);
  signatureRow->setContentsMargins(0, 0, 0, 0);
  signatureRow->addWidget(panelLabel(QStringLiteral("Signature"), TextStyle::Caption, true));
  signatureRow->addStretch(1);
  signatureRow->addWidget(signature_);
  body->addWidget(signature_row_);
  body->addWidget(team_);
  // The row widget holds both the caption and the value, so hiding it removes the two together.
  // redraw still writes texts into these hidden rows but does not change their visibility.
  signature_row_->setVisible(signatures_);
  team_->setVisible(signatures_);
  body->addWidget(developer_);
  body->addWidget(notarized_);
  note_->setWordWrap(true);
  body->addWidget(note_);
  QFont medium = managed_heading_->font();
  medium.setWeight(QFont::Medium);
  managed_heading_->setFont(medium);
  managed_heading_->setContentsMargins(0, 2, 0, 0);
  body->addWidget(managed_heading_);
  managed_->setSpacing(2);
  body->addLayout(managed_);
  // These four start hidden because redraw returns early until there is a sample; it then decides
  // on each of them.
  developer_->hide();
  notarized_->hide();
  note_->hide();
  managed_heading_->hide();
  if (signers_) {
    // The signal names a file, and files other than this process's command are ignored. With
    // `this` as context object, Qt drops the connection when the view is destroyed, so the lambda
    // cannot run on a dead view.
    QObject::connect(signers_, &core::SignerInfo::changed, this, [this](const QString& path) {
      if (sample_ && sample_->command && QString::fromStdString(*sample_->command) == path) redraw();
    });
  }
}

void ProcessIdentityView::setSample(const model::ProcessSample& sample) {
  // An equal sample costs nothing, and the evidence labels survive, along with any text selected
  // in them. The signal handler calls redraw directly, because there the sample is the same and
  // only the signer details are new.
  if (sample_ && *sample_ == sample) return;
  sample_ = sample;
  redraw();
}

void ProcessIdentityView::redraw() {
  if (!sample_) return;
  const auto& s = *sample_;
  const QString missing = identityText(model::kMissingValue);
  const auto owner = model::owner(s);
  owner_->setValue(owner ? shownText(*owner) : missing);

  // Pointed to, not copied: GCC's -O2 takes the copied optional for uninitialized.
  const model::Signing* signing = s.identity && s.identity->signing ? &*s.identity->signing : nullptr;
  // Null covers two cases: no identity was read, or an identity without a signing kind. Colour and
  // tooltip are reset too, since the label may still carry the orange of an earlier sample.
  if (!signing) {
    signature_->setText(QStringLiteral("Unknown"));
    signature_->setToolTip({});
    setTextColor(signature_, palette().color(QPalette::WindowText));
  } else {
    signature_->setText(identityText(model::short_label(*signing)));
    signature_->setToolTip(identityText(model::label(*signing)));
    setTextColor(signature_, model::is_anonymous(*signing) ? AppTheme::orange.in(*this)
                                                           : palette().color(QPalette::WindowText));
  }
  // The team depends on the identity alone, so it can be shown even when the signing kind is
  // absent.
  const auto& team = s.identity ? s.identity->team_id : std::nullopt;
  team_->setValue(team ? shownText(*team) : missing);

  const bool signer = signing && model::has_signer(*signing);
  developer_->setVisible(signer);
  notarized_->setVisible(signer);
  if (signer) {
    std::optional<model::SignerDetails> reading;
    // "Unknown" means nobody can be asked: the command is absent or empty, or there is no signer
    // source. Once info has been asked, an empty answer means "Reading…" instead, until the
    // changed signal brings redraw back here.
    QString placeholder = QStringLiteral("Unknown");
    if (s.command && !s.command->empty() && signers_) {
      reading = signers_->info(QString::fromStdString(*s.command));
      placeholder = QStringLiteral("Reading\u2026");
    }
    if (reading) {
      // A finished reading without a developer shows the missing mark, which keeps it apart from
      // both placeholders.
      developer_->setValue(reading->developer ? shownText(*reading->developer) : missing);
      notarized_->setValue(reading->notarized ? QStringLiteral("Yes") : QStringLiteral("No"));
    } else {
      developer_->setValue(placeholder);
      notarized_->setValue(placeholder);
    }
  }
  const bool anonymous = signing && model::is_anonymous(*signing);
  note_->setVisible(anonymous);
  if (anonymous) {
    // Two kinds of anonymous signing get different texts: AdHoc has no developer behind it, while
    // the others that is_anonymous accepts are described as missing or broken.
    note_->setText(*signing == model::Signing::AdHoc
                       ? QStringLiteral("No developer identity: nobody is accountable for this code, and it "
                                        "cannot be notarized.")
                       : QStringLiteral("The signature is missing or broken: the code may have changed since it "
                                        "was signed."));
  }

  const auto evidence = model::ManagedPolicy::evidence(s);
  // takeAt passes ownership of the layout item to the caller, and deleting an item does not delete
  // its widget, so both are deleted. Taking index 0 until null empties the layout whatever its
  // size.
  while (auto* item = managed_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // Without evidence the heading goes as well, so no title stands over an empty list.
  managed_heading_->setVisible(!evidence.empty());
  for (const auto& line : evidence) {
    auto* text = panelLabel(shownText(line), TextStyle::Caption2, true);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    managed_->addWidget(text);
  }
}

}  // namespace ondara::ui
