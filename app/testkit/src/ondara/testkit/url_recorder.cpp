/*
 * Points the given URL schemes at the recorder's open slot on construction and gives them back on
 * destruction.
 */
#include "ondara/testkit/url_recorder.hpp"

#include <QtGui/QDesktopServices>

namespace ondara::testkit {

UrlRecorder::UrlRecorder(QStringList schemes) : schemes_(std::move(schemes)) {
  for (const auto& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlRecorder::~UrlRecorder() {
  for (const auto& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
}

}  // namespace ondara::testkit
