#pragma once
// The sidebar's AI button: a pop-up with a ready-made block of Markdown for an AI agent's
// instructions (where `ondac` is, read its help first, use --json, the rules to keep) and a Copy
// button. The block is written anew each time the pop-up opens.

#include <functional>

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QFrame>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

namespace ondara::ui {

class AIConnectButton : public QToolButton {
  Q_OBJECT

 public:
  static const QString kHelp;
  static const QString kTitle;
  static const QString kHint;

  // Where the program is, whether the command link names it, and the clipboard; tests put in
  // their own.
  struct Probes {
    std::function<QString()> ondacPath;
    std::function<bool(const QString& path)> isLinked;
    std::function<void(const QString& text)> copy;
  };

  explicit AIConnectButton(QWidget* parent = nullptr);
  void setProbes(Probes probes);

  // Opens the pop-up, or closes it when open.
  void toggle();
  QFrame* popup() const { return popup_.data(); }
  // Copied since the pop-up opened (a closed pop-up forgets it).
  bool copied() const { return copied_ && !popup_.isNull(); }
  // The block the open pop-up shows ("" when closed).
  QString promptText() const;
  QPushButton* copyButton() const { return copy_.data(); }

 private:
  void open();
  void copy();
  void updateCopy();

  Probes probes_;
  QPointer<QFrame> popup_;
  QPointer<QPlainTextEdit> text_;
  QPointer<QPushButton> copy_;
  bool copied_ = false;
};

}  // namespace ondara::ui
