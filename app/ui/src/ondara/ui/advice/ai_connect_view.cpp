/*
 * Puts up a button that opens a pop-up with a generated prompt and a Copy button. Each opening
 * asks the probes for the program's path and link state, builds the text from them and creates the
 * pop-up anew. The pop-up, its text field and its Copy button are held in QPointers, which turn
 * null once the closed pop-up is deleted; the other methods test them before use. Copying goes
 * through a probe too, and the copied flag then decides the button's label and icon.
 */
#include "ondara/ui/advice/ai_connect_view.hpp"

#include <algorithm>

#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeySequence>
#include <QtGui/QScreen>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/advice/ai_connect_prompt.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/inspector_card.hpp"
#include "ondara/ui/kit/popup_position.hpp"
#include "ondara/ui/kit/symbols.hpp"

namespace ondara::ui {

const QString AIConnectButton::kHelp = QStringLiteral("Prompt that tells an AI agent how to query Ondara");
const QString AIConnectButton::kTitle = QStringLiteral("Connect an AI agent");
const QString AIConnectButton::kHint =
    QStringLiteral("Paste this into AGENTS.md, CLAUDE.md or the agent's prompt. The CLI help stays current.");

AIConnectButton::AIConnectButton(QWidget* parent) : QToolButton(parent) {
  setObjectName(QStringLiteral("aiConnect"));
  setAutoRaise(true);
  setIcon(symbolIcon("sparkles", palette().color(QPalette::WindowText)));
  setToolTip(kHelp.toHtmlEscaped());
  setAccessibleName(kTitle);
  setFixedSize(24, 24);
  // Fills in the default probes, so that open() and copy() can call them without a check.
  setProbes({});
  connect(this, &QToolButton::clicked, this, &AIConnectButton::toggle);
}

// Each probe left empty gets its default, so a caller can replace just one. A later call replaces
// the whole set and does not keep earlier replacements.
void AIConnectButton::setProbes(Probes probes) {
  probes_ = std::move(probes);
  if (!probes_.ondacPath) probes_.ondacPath = [] { return core::AIConnectPrompt::ondac_path(); };
  if (!probes_.isLinked) probes_.isLinked = [](const QString& p) { return core::AIConnectPrompt::is_linked(p); };
  if (!probes_.copy) {
    probes_.copy = [](const QString& text) {
      QClipboard* board = QGuiApplication::clipboard();
      board->clear();
      board->setText(text);
    };
  }
}

void AIConnectButton::toggle() {
  // Visibility is tested as well as the pointer, because a closed pop-up is deleted only when the
  // event loop gets to it and the pointer is still set until then.
  if (popup_ && popup_->isVisible()) {
    popup_->close();
    return;
  }
  open();
}

QString AIConnectButton::promptText() const { return text_ ? text_->toPlainText() : QString(); }

void AIConnectButton::open() {
  const QString path = probes_.ondacPath();
  const QString block = core::AIConnectPrompt::text(path, probes_.isLinked(path));
  // Each opening starts uncopied, so the button reads "Copy" again.
  copied_ = false;

  auto* popup = new QFrame(this, Qt::Popup);
  popup->setObjectName(QStringLiteral("aiConnectPopup"));
  // Deleting on close is what clears the three QPointers and makes promptText() empty again.
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setFrameShape(QFrame::StyledPanel);
  popup->setFixedWidth(520);
  auto* column = new QVBoxLayout(popup);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);
  auto* title = panelLabel(kTitle, TextStyle::Headline, false, popup);
  column->addWidget(title);
  auto* hint = panelLabel(kHint, TextStyle::Caption, true, popup);
  hint->setWordWrap(true);
  column->addWidget(hint);
  auto* text = new QPlainTextEdit(popup);
  text->setObjectName(QStringLiteral("aiConnectText"));
  text->setReadOnly(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(AppTheme::pixelSize(TextStyle::Caption));
  text->setFont(mono);
  text->document()->setDocumentMargin(8);
  // As wide as the longest line (the program's path makes it long) where the screen has room;
  // beyond that a line wraps rather than disappear past the edge. Copying takes the text as is.
  {
    const QFontMetrics metrics(mono);
    int longest = 0;
    for (const auto& line : block.split(QLatin1Char('\n'))) longest = std::max(longest, metrics.horizontalAdvance(line));
    // What surrounds a line of text: the document margin of 8 on both sides, the frame, the scroll
    // bar, the column's margins and 8 to spare. With a frame of 1 and a scroll bar of 14 that is
    // 16 + 2 + 14 + 28 + 8 = 68, so a longest line of 600 asks for 668.
    const int chrome = 2 * 8 + 2 * text->frameWidth() + text->verticalScrollBar()->sizeHint().width() +
                       column->contentsMargins().left() + column->contentsMargins().right() + 8;
    int wide = std::max(520, longest + chrome);
    // Leaves 40 of the screen's width free, but 520 is the floor even on a narrower screen: with
    // 1366 available, a wish for 1568 becomes 1326, and with 500 available the width stays 520.
    if (const QScreen* s = screen()) wide = std::min(wide, std::max(520, s->availableGeometry().width() - 40));
    popup->setFixedWidth(wide);
  }
  text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  text->setFixedHeight(260);
  text->setPlainText(block);
  text->setAccessibleName(QStringLiteral("Prompt for an AI agent"));
  column->addWidget(text);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* copy = new QPushButton(popup);
  copy->setObjectName(QStringLiteral("aiConnectCopy"));
  copy->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  connect(copy, &QPushButton::clicked, this, &AIConnectButton::copy);
  row->addWidget(copy);
  column->addLayout(row);

  // Set before updateCopy(), which returns at once while the Copy button's pointer is null.
  popup_ = popup;
  text_ = text;
  copy_ = copy;
  updateCopy();
  // The label and icon are in place by now, so the size counts them; the move below needs the
  // final height to line up the bottoms.
  popup->adjustSize();
  // Beside the button, its bottom at the button's bottom, kept on the screen.
  popup->move(keptOnScreen(QRect(mapToGlobal(QPoint(0, 0)), size()),
                           mapToGlobal(QPoint(width() + 4, height() - popup->height())), popup->size()));
  popup->show();
  // With the focus on the button, Space copies without a click.
  copy->setFocus();
}

void AIConnectButton::copy() {
  // Null once the pop-up is gone: there is nothing to copy then, and the flag stays as it was.
  if (!text_) return;
  probes_.copy(text_->toPlainText());
  copied_ = true;
  updateCopy();
}

void AIConnectButton::updateCopy() {
  if (!copy_) return;
  const QColor ink = copy_->palette().color(QPalette::ButtonText);
  // QAbstractButton::setText() replaces the shortcut with the text's mnemonic, and these labels
  // have none, so the shortcut has to be set again afterwards.
  copy_->setText(copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy"));
  copy_->setIcon(symbolIcon(copied_ ? "checkmark" : "doc.on.doc", ink));
  // The label changed; the shortcut stays.
  copy_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
}

}  // namespace ondara::ui
