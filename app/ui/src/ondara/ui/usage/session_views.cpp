/*
 * Builds the small session widgets of the Usage tab: a badge, a pair of mean figures, a column
 * header, a list row and the detail of one session. Constructors create the labels and layouts
 * once; the set calls then push new values into them, so a refresh keeps the widgets that are
 * there. The process and network rows of the detail are the exception: they are torn down and
 * rebuilt, but only when their data differs from what was last drawn. List row and header take
 * their column widths from the same constants, which keeps figures and titles in line.
 */
#include "ondara/ui/usage/session_views.hpp"

#include <QtCore/QDir>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/model/kit/format.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/model/usage/usage_views.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/inspector_card.hpp"
#include "ondara/ui/kit/layout_clearing.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/symbols.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {
namespace session_views_detail {

// For text that comes from the data, such as session, process and organization names: it passes
// through model::shown_text before it reaches a label. Text this program formats itself goes
// through sessionQs, which only converts.
QString sessionShown(const std::string& text) { return QString::fromStdString(model::shown_text(text)); }
QString sessionQs(const std::string& text) { return QString::fromStdString(text); }

std::string sessionHome() { return QDir::homePath().toStdString(); }

// The fixed width makes figures in rows of separate layouts line up as columns. Right alignment
// then keeps the last digits under each other, whatever the length of the number.
QLabel* sessionFigureLabel(int width, QWidget* parent, const QString& tip = {}) {
  auto* label = panelLabel(QString(), TextStyle::Caption, true, parent);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setFixedWidth(width);
  if (!tip.isEmpty()) label->setToolTip(tip);
  return label;
}

// A path in at most two lines, cut in the middle when it is longer; selectable, the whole path as
// its tool-tip.
class TwoLinePath final : public QLabel {
 public:
  explicit TwoLinePath(QWidget* parent) : QLabel(parent) {
    // Plain text, so that a path holding something like "<b>" is shown as written and not taken
    // for rich text.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Ignored across means the label takes whatever width the layout gives it. The 200 px of
    // sizeHint neither widen the panel nor stop it from shrinking.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  void setPath(const QString& path) {
    // Compared with the uncut path, since text() holds the cut form with its line break. A refresh
    // with the same path then leaves the label and a selection made in it alone.
    if (path == full_) return;
    full_ = path;
    // Counted from the start of the path: the tool-tip holds at most kTooltipChars characters of
    // it.
    setToolTip(plain_tool_tip(path.left(model::kTooltipChars)));
    cut();
  }
  // The height follows lines_, the count cut() arrived at last: with a line spacing of 16 px it is
  // 18 px for one line and 34 px for two.
  QSize sizeHint() const override { return {200, fontMetrics().lineSpacing() * lines_ + 2}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // What fits depends on the width, so each resize cuts again from full_, never from the text
    // already cut. A label made wider gets its missing characters back.
    cut();
  }

 private:
  // Fits full_ into the present width: unchanged on one line if it fits, otherwise shortened in
  // the middle and broken by hand into two. It breaks at a character, not at a slash, because a
  // path may have no blank where word wrap could break it.
  void cut() {
    const auto& fm = fontMetrics();
    // At least 1, since the width can be 0 before the first layout and the measuring below needs a
    // positive line.
    const int line = std::max(1, width() - 2);
    QString whole = full_;
    // Bounds the text that has to be measured. A path of 10,000 characters becomes its first 2000,
    // an ellipsis and its last 2000, 4001 in all; the middle is what the elision below would drop
    // first anyway.
    if (whole.size() > 4000) whole = whole.left(2000) + QStringLiteral("\u2026") + whole.right(2000);
    if (fm.horizontalAdvance(whole) <= line) {
      setLines(whole, 1);
      return;
    }
    // Cut to two lines' worth, then break where the first line is full.
    const QString fits = fm.elidedText(whole, Qt::ElideMiddle, 2 * line - fm.averageCharWidth());
    // The first line takes characters as long as they fit: with characters of 10 px and a line of
    // 200 px it ends after 20, as the 21st would reach 210. What the first line leaves unused is
    // lost, so the elision above works with one average character less than two full lines.
    qsizetype split = 0;
    while (split < fits.size() && fm.horizontalAdvance(fits.left(split + 1)) <= line) ++split;
    setLines(fits.left(split) + QLatin1Char('\n') + fits.mid(split), 2);
  }
  // lines_ is stored before updateGeometry because the layout then asks sizeHint, which reads it.
  // Text and count are both compared first, so a resize that changes neither sets off no further
  // work.
  void setLines(const QString& text, int lines) {
    if (lines != lines_) {
      lines_ = lines;
      updateGeometry();
    }
    if (text != this->text()) setText(text);
  }

  QString full_;
  int lines_ = 1;
};

// A label above its value in the title 3 font.
QWidget* sessionFigure(const QString& label, QLabel*& value, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(panelLabel(label, TextStyle::Caption, true, box));
  value = panelLabel(QString(), TextStyle::Title3, false, box);
  column->addWidget(value);
  return box;
}

}  // namespace session_views_detail

using namespace session_views_detail;

AITag::AITag(const std::string& agent, QWidget* parent) : QLabel(QStringLiteral("AI"), parent) {
  setObjectName(QStringLiteral("aiTag"));
  setTextFormat(Qt::PlainText);
  QFont font = AppTheme::font(TextStyle::Caption);
  font.setPixelSize(9);
  font.setWeight(QFont::DemiBold);
  setFont(font);
  setContentsMargins(4, 1, 4, 1);
  setAlignment(Qt::AlignCenter);
  // Fixed both ways, so the capsule stays as large as its two letters and margins and does not
  // stretch with the row it sits in.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setTextColor(this, palette().color(QPalette::Highlight));
  setAgent(agent);
}

// The letters on the badge stay "AI"; the agent's name appears only in the tool-tip. It is set
// only when it differs, so repeated refreshes with the same agent change nothing.
void AITag::setAgent(const std::string& agent) {
  const QString tip = plain_tool_tip(QString::fromStdString(model::shown_tooltip(agent)));
  if (tip != toolTip()) setToolTip(tip);
}

// Paints the capsule first and lets QLabel draw the letters over it. The inner block ends the
// painter before QLabel::paintEvent opens its own, since a widget takes only one active painter at
// a time.
void AITag::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Highlight);
    fill.setAlphaF(0.18f);
    const QRectF r = QRectF(rect());
    QPainterPath capsule;
    // A radius of half the height turns both ends into half circles: a badge 14 px high gets a
    // radius of 7.
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.fillPath(capsule, fill);
  }
  QLabel::paintEvent(event);
}

// Zero margins and a spacing of 6 matter to UsageColumnHeader, which places its titles by the same
// numbers. A change here has to be made there too.
UsageFigures::UsageFigures(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  cores_ = sessionFigureLabel(kCoresWidth, this, QStringLiteral("Mean cores over the window"));
  memory_ = sessionFigureLabel(kMemoryWidth, this, QStringLiteral("Mean resident memory over the window"));
  cores_->setObjectName(QStringLiteral("meanCores"));
  memory_->setObjectName(QStringLiteral("meanMemory"));
  row->addWidget(cores_);
  row->addWidget(memory_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

// Formats first and compares the text, not the number: 0.501 and 0.502 both read "0.50", so the
// label is left alone.
void UsageFigures::set(double cores, double memoryBytes) {
  const QString c = sessionQs(model::usage_views::fixed(cores, 2));
  const QString m = sessionQs(model::usage_views::memory_text(memoryBytes));
  if (c != cores_->text()) cores_->setText(c);
  if (m != memory_->text()) memory_->setText(m);
}

QString UsageFigures::coresText() const { return cores_->text(); }
QString UsageFigures::memoryText() const { return memory_->text(); }

UsageColumnHeader::UsageColumnHeader(const QString& title, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  // The right margin of 8 and spacing of 6 match the list rows. Memory then ends 8 px from the
  // right edge and Cores 8 + 60 + 6 = 74 px from it, in the header as in the rows below.
  row->setContentsMargins(8, 6, 8, 2);
  row->setSpacing(6);
  title_ = panelLabel(title, TextStyle::Caption, true, this);
  QFont bold = title_->font();
  bold.setWeight(QFont::DemiBold);
  title_->setFont(bold);
  row->addWidget(title_);
  row->addStretch(1);
  // The figures under it are cores (1.00: one core busy the whole time), not percent.
  auto* cpu = sessionFigureLabel(UsageFigures::kCoresWidth, this);
  cpu->setObjectName(QStringLiteral("cpuHeader"));
  cpu->setText(QStringLiteral("Cores"));
  cpu->setToolTip(QStringLiteral("CPU in cores: 1.00 is one core busy the whole time"));
  auto* memory = sessionFigureLabel(UsageFigures::kMemoryWidth, this);
  memory->setText(QStringLiteral("Memory"));
  row->addWidget(cpu);
  row->addWidget(memory);
}

QString UsageColumnHeader::title() const { return title_->text(); }

SessionListRow::SessionListRow(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 3, 8, 3);
  row->setSpacing(6);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* top = new QHBoxLayout;
  top->setSpacing(4);
  name_ = new CutLabel(Qt::ElideRight, this);
  QFont twelve = AppTheme::font(TextStyle::Callout);
  twelve.setPixelSize(12);
  name_->setFont(twelve);
  // The stretch gives the name all the width the badge does not need; while the badge is hidden it
  // takes no room and the name reaches up to the figures.
  top->addWidget(name_, 1);
  tag_ = new AITag({}, this);
  tag_->hide();
  top->addWidget(tag_);
  texts->addLayout(top);
  subtitle_ = new CutLabel(Qt::ElideMiddle, this);
  subtitle_->setFont(AppTheme::font(TextStyle::Caption2));
  setTextColor(subtitle_, AppTheme::secondaryText(subtitle_->palette()));
  texts->addWidget(subtitle_);
  row->addLayout(texts, 1);
  figures_ = new UsageFigures(this);
  row->addWidget(figures_);
}

// Can be called again with another session, as the list reuses its rows. Without an agent the
// badge is only hidden; its old tool-tip stays until the next session that has one.
void SessionListRow::set(const model::SessionRow& session) {
  name_->setFullText(sessionShown(session.session));
  tag_->setVisible(session.agent.has_value());
  if (session.agent) tag_->setAgent(*session.agent);
  subtitle_->setFullText(sessionShown(session.subtitle(sessionHome())));
  figures_->set(session.cores, session.memory_bytes);
}

QString SessionListRow::nameText() const { return name_->fullText(); }
QString SessionListRow::subtitleText() const { return subtitle_->fullText(); }

// Creates the whole frame of the view with empty labels; set has to be called before it shows a
// session. The close button changes nothing here but calls onClose, so it is up to the owner to
// leave the view.
SessionDetailView::SessionDetailView(std::function<void()> onClose, bool energyMeasured, QWidget* parent)
    : QWidget(parent), on_close_(std::move(onClose)), measured_(energyMeasured) {
  setObjectName(QStringLiteral("sessionDetail"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  title_ = panelLabel(QString(), TextStyle::Headline, false, this);
  title_->setObjectName(QStringLiteral("sessionTitle"));
  header->addWidget(title_);
  tag_ = new AITag({}, this);
  header->addWidget(tag_);
  agent_ = panelLabel(QString(), TextStyle::Caption, true, this);
  agent_->setObjectName(QStringLiteral("sessionAgent"));
  header->addWidget(agent_);
  header->addStretch(1);
  close_ = makeSymbolButton("xmark", AppTheme::secondaryText(palette()), QStringLiteral("Close session"), this);
  close_->setObjectName(QStringLiteral("closeSession"));
  close_->setIconSize(QSize(12, 12));
  connect(close_, &QToolButton::clicked, this, [this] {
    if (on_close_) on_close_();
  });
  header->addWidget(close_);
  column->addLayout(header);

  started_by_ = panelLabel(QString(), TextStyle::Caption, true, this);
  started_by_->setObjectName(QStringLiteral("startedBy"));
  column->addWidget(started_by_);
  auto* project = new TwoLinePath(this);
  project->setObjectName(QStringLiteral("projectPath"));
  project->setFont(AppTheme::font(TextStyle::Caption));
  setTextColor(project, AppTheme::secondaryText(project->palette()));
  // Kept as a QLabel pointer because TwoLinePath is known only in this source file. The cast in
  // set relies on this being the only kind of label stored here.
  project_ = project;
  column->addWidget(project_);

  auto* figures = new QWidget;
  auto* figure_row = new QHBoxLayout(figures);
  figure_row->setContentsMargins(0, 0, 0, 0);
  figure_row->setSpacing(24);
  figure_row->addWidget(sessionFigure(QStringLiteral("Cores"), cores_, figures));
  figure_row->addWidget(sessionFigure(QStringLiteral("Memory"), memory_, figures));
  figure_row->addWidget(sessionFigure(QStringLiteral("Energy"), energy_, figures));
  figure_row->addStretch(1);
  column->addWidget(new SectionCard(QStringLiteral("Over the window"), std::nullopt, figures, this));

  auto* processes = new QWidget;
  // Only the layout is kept, as rebuildProcesses empties and refills it while the card around it
  // stays. organizations_ is used in the same way.
  processes_ = new QVBoxLayout(processes);
  processes_->setContentsMargins(0, 0, 0, 0);
  processes_->setSpacing(4);
  processes_card_ = new SectionCard(QStringLiteral("Processes"), QStringLiteral("0"), processes, this);
  processes_card_->setObjectName(QStringLiteral("processesCard"));
  column->addWidget(processes_card_);

  auto* networks = new QWidget;
  organizations_ = new QVBoxLayout(networks);
  organizations_->setContentsMargins(0, 0, 0, 0);
  organizations_->setSpacing(4);
  column->addWidget(new SectionCard(QStringLiteral("Networks"), QStringLiteral("organizations it exchanged traffic with"),
                                    networks, this));
  column->addStretch(1);
}

// Fills every part from one session; hosts serve only to work out the organizations its processes
// exchanged traffic with. Optional parts are hidden rather than removed, so the same view can show
// one session after another.
void SessionDetailView::set(const model::SessionRow& session, const std::vector<model::HostTraffic>& hosts) {
  title_->setText(sessionShown(session.session));
  tag_->setVisible(session.agent.has_value());
  agent_->setVisible(session.agent.has_value());
  if (session.agent) {
    tag_->setAgent(*session.agent);
    agent_->setText(sessionShown(*session.agent));
  }
  started_by_->setVisible(!session.started_by.empty());
  started_by_->setText(QStringLiteral("Started by ") + sessionShown(session.started_by));
  project_->setVisible(session.has_project());
  static_cast<TwoLinePath*>(project_)->setPath(sessionShown(session.project));

  cores_->setText(sessionQs(model::usage_views::fixed(session.cores, 2)));
  memory_->setText(sessionQs(model::usage_views::memory_text(session.memory_bytes)));
  // measured_ goes along because the watts alone do not tell whether the platform measures energy
  // at all.
  energy_->setText(sessionQs(model::usage_views::session_watts(session.energy_watts, measured_)));

  processes_card_->setSubtitle(QString::number(session.processes.size()));
  // The optional is empty until the first call, so the first set builds the rows even for an empty
  // list. For the networks this is what brings up the note that there are none. Later calls
  // rebuild only on a difference, which spares the widgets on a refresh with equal data.
  if (!shown_processes_ || *shown_processes_ != session.processes) rebuildProcesses(session.processes);
  auto organizations = session.organizations(hosts);
  if (!shown_organizations_ || *shown_organizations_ != organizations) rebuildOrganizations(organizations);
}

void SessionDetailView::rebuildProcesses(const std::vector<model::SessionProcess>& processes) {
  // Records what is drawn for the comparison in set; any other way of changing the rows would have
  // to keep it up to date too.
  shown_processes_ = processes;
  clear_layout(processes_);
  // In the order of the figures they show.
  for (const std::size_t i : model::usage_views::session_processes_order(processes)) {
    const auto& p = processes[i];
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("sessionProcess"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Name, cores and memory are created in the order processTexts returns them, since it reads
    // the line's children in order of creation.
    auto* name = new CutLabel(Qt::ElideRight, line);
    name->setFont(AppTheme::font(TextStyle::Caption));
    name->setFullText(sessionShown(p.name));
    row->addWidget(name, 1);
    auto* cores = panelLabel(sessionQs(model::usage_views::fixed(p.cores, 2)) + QStringLiteral(" cores"), TextStyle::Caption,
                             true, line);
    // Where the formatted figure is a dash the unit is dropped: "— cores" becomes "—", while "0.42
    // cores" stays.
    if (cores->text().startsWith(QString::fromUtf8("—"))) cores->setText(QString::fromUtf8("—"));
    row->addWidget(cores);
    auto* memory = sessionFigureLabel(70, line);
    memory->setText(sessionQs(model::usage_views::memory_text(p.memory_bytes)));
    row->addWidget(memory);
    processes_->addWidget(line);
  }
}

void SessionDetailView::rebuildOrganizations(const std::vector<model::OrganizationTraffic>& organizations) {
  shown_organizations_ = organizations;
  clear_layout(organizations_);
  // An empty list gets one centred note in place of rows. It is a bare QLabel, not a line with
  // children, and organizationTexts tells the two apart by that.
  if (organizations.empty()) {
    auto* none = panelLabel(QStringLiteral("No network traffic recorded"), TextStyle::Caption, true);
    none->setObjectName(QStringLiteral("noNetworks"));
    none->setAlignment(Qt::AlignCenter);
    none->setContentsMargins(0, 8, 0, 8);
    organizations_->addWidget(none);
    return;
  }
  // Only the first kMaxOrganizations are drawn, in the order they arrive: of 40 the first 15, of 4
  // all 4. The comparison in set still covers the whole list.
  const std::size_t shown_count = std::min(organizations.size(), kMaxOrganizations);
  for (std::size_t i = 0; i < shown_count; ++i) {
    const auto& o = organizations[i];
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("sessionNetwork"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* name = new CutLabel(Qt::ElideRight, line);
    name->setFont(AppTheme::font(TextStyle::Caption));
    name->setFullText(sessionShown(o.name));
    row->addWidget(name, 1);
    const QString traffic = QStringLiteral("↓ ") + sessionQs(model::format::bytes(o.bytes_in)) + QStringLiteral("  ↑ ") +
                            sessionQs(model::format::bytes(o.bytes_out));
    auto* bytes = panelLabel(traffic, TextStyle::Caption, true, line);
    bytes->setObjectName(QStringLiteral("networkTraffic"));
    row->addWidget(bytes);
    organizations_->addWidget(line);
  }
}

QStringList SessionDetailView::figureTexts() const { return {cores_->text(), memory_->text(), energy_->text()}; }

// Reads the texts back from the widgets on screen, not from shown_processes_, so it shows what was
// really drawn. Cut names are returned in full.
std::vector<QStringList> SessionDetailView::processTexts() const {
  std::vector<QStringList> out;
  for (int i = 0; i < processes_->count(); ++i) {
    auto* line = processes_->itemAt(i)->widget();
    if (!line) continue;
    QStringList texts;
    // Direct children only: the labels of the line itself, without any nested deeper inside them.
    for (auto* label : line->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
      auto* cut = qobject_cast<CutLabel*>(label);
      texts << (cut ? cut->fullText() : label->text());
    }
    out.push_back(texts);
  }
  return out;
}

std::vector<QStringList> SessionDetailView::organizationTexts() const {
  std::vector<QStringList> out;
  for (int i = 0; i < organizations_->count(); ++i) {
    auto* line = organizations_->itemAt(i)->widget();
    if (!line) continue;
    // The note for an empty list is itself a label and gives an entry of one text; a network row
    // is a plain widget and gives its name and traffic.
    if (auto* note = qobject_cast<QLabel*>(line)) {
      out.push_back({note->text()});
      continue;
    }
    QStringList texts;
    for (auto* label : line->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
      auto* cut = qobject_cast<CutLabel*>(label);
      texts << (cut ? cut->fullText() : label->text());
    }
    out.push_back(texts);
  }
  return out;
}

}  // namespace ondara::ui
