#pragma once
// Catches the links a view opens through QDesktopServices, so that tests see them and no browser
// starts. Installed for the given schemes while the recorder lives.

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

namespace ondara::testkit {

class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  explicit UrlRecorder(QStringList schemes = {QStringLiteral("http"), QStringLiteral("https")});
  ~UrlRecorder() override;
  const QList<QUrl>& opened() const { return opened_; }

 public slots:
  void open(const QUrl& url) { opened_.append(url); }

 private:
  QStringList schemes_;
  QList<QUrl> opened_;
};

}  // namespace ondara::testkit
