#pragma once
// How a list of processes opens the one process menu: the host passes a hook that builds and shows
// the menu for a pid at a screen position. A list without a hook shows no menu.

#include <cstdint>
#include <functional>

#include <QtCore/QPoint>
#include <QtCore/QString>

namespace ondara::ui {

// `fallbackName` names the process when the daemon no longer knows the pid (empty: none).
using ProcessMenuHook =
    std::function<void(std::int32_t pid, const QString& fallbackName, const QPoint& globalPos)>;

}  // namespace ondara::ui
