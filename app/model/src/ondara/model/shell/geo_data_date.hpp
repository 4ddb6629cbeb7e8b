#pragma once
// The date of the IP-location data an installation carries: the newest modification time of the
// pack files in its directory. The app never reads the packs themselves.

#include <optional>
#include <string>

namespace ondara::model {

// The newest modification time (seconds since 1970) among the directory's entries whose names end
// exactly in ".pack" and that are regular files (after following links). Entries whose time cannot
// be read (unreadable, dangling or looping links) are skipped; a missing or unreadable directory,
// or one without such entries, gives none. The listing is read once, entry by entry.
std::optional<double> bundled_date(const std::string& directory);

}  // namespace ondara::model
