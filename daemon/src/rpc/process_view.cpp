/*
 * Turns one process snapshot into the view a client asked for. `read_view_spec` reads the request
 * strictly and stops at the first fault, which it returns as text; `project` computes rates and
 * totals, picks and sorts the rows and adds further processes of interest; `write_json` writes the
 * result to a sink. A view holds positions in the snapshot instead of copies, so the writers must
 * be given the very list that `project` saw, unchanged. Searching and sorting by text work on
 * lowercased text, with plain ASCII handled directly and the rest through ICU.
 */
#include "rpc/process_view.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "lib/json_sink.hpp"
#include "lib/saturating.hpp"
#include "monitor/sessions.hpp"
#include "rpc/params.hpp"

namespace ondac::daemon::rpc::process_view {
namespace {

// ---- reading a spec, with the texts of the request reader -------------------------------------

using ReadFault = std::string;
template <class T>
using ViewRead = Result<T, ReadFault>;

// Returns a bare `Failure`, which converts to a `ViewRead` of any type, so the readers can all
// share it.
Failure<ReadFault> view_invalid_type(const Json& v, std::string_view expected) {
  return Failure{fmt::format("invalid type: {}, expected {}", unexpected_value(v), expected)};
}

// Takes the name as a string or as the single key of an object whose value is null: "cpu" and
// {"cpu": null} mean the same. The position in `names` is cast to the enum, so each name list must
// follow the order of its enumerators, counting from 0.
template <class E, std::size_t N>
ViewRead<E> view_read_enum(const Json& v, const std::array<std::string_view, N>& names) {
  const std::string* text = nullptr;
  if (v.is_string()) {
    text = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    if (v.size() != 1) {
      return Failure{fmt::format("invalid value: {}, expected map with a single key", unexpected_value(v))};
    }
    text = &v.begin().key();
  } else {
    return view_invalid_type(v, "string or map");
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] != *text) continue;
    // Checked only once the name is known: {"cpu": 1} is reported as a wrong type, but {"bogus":
    // 1} as an unknown variant.
    if (v.is_object() && !v.begin().value().is_null()) return view_invalid_type(v.begin().value(), "unit");
    return static_cast<E>(i);
  }
  // Lists every accepted name, for example "one of `all`, `critical`, `warning`, `normal`".
  std::string expected = "one of ";
  for (std::size_t i = 0; i < N; ++i) expected += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return Failure{fmt::format("unknown variant `{}`, expected {}", *text, expected)};
}

// Positions become `SortKey` values through the cast, "level" being 0 and "pid" 8. A key added
// without a branch in `Keys::build` would sort by CPU.
constexpr std::array<std::string_view, 9> kSortKeyNames{"level",  "cpu",  "memory", "disk", "network",
                                                        "energy", "name", "owner",  "pid"};
constexpr std::array<std::string_view, 4> kLevelFilterNames{"all", "critical", "warning", "normal"};
constexpr std::array<std::string_view, 5> kSigningFilterNames{"all", "apple", "third_party", "ad_hoc",
                                                              "unsigned"};

ViewRead<bool> view_read_bool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return view_invalid_type(v, "a boolean");
}

ViewRead<std::string> view_read_string(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return view_invalid_type(v, "a string");
}

// A negative integer is reported with its value, while 5.0 is reported as a wrong type, since it
// is not held as an integer.
ViewRead<std::uint64_t> view_read_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return Failure{fmt::format("invalid value: integer `{}`, expected u64", i)};
  }
  return view_invalid_type(v, "u64");
}

// The range is checked in 64 bits before narrowing, so 2147483648 is rejected instead of wrapping
// to a negative pid.
ViewRead<std::int32_t> view_read_i32(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= 2147483647u) return static_cast<std::int32_t>(u);
    return Failure{fmt::format("invalid value: integer `{}`, expected i32", u)};
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= -2147483648LL && i <= 2147483647LL) return static_cast<std::int32_t>(i);
    return Failure{fmt::format("invalid value: integer `{}`, expected i32", i)};
  }
  return view_invalid_type(v, "i32");
}

// One bad element fails the whole list. The fault text describes the element but not its position.
template <class T, class ReadOne>
ViewRead<std::vector<T>> view_read_list(const Json& v, ReadOne read_one) {
  if (!v.is_array()) return view_invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto one = read_one(item);
    if (!one.ok()) return Failure{one.error()};
    out.push_back(std::move(one).value());
  }
  return out;
}

// A record given as an object (members by key, unknown keys ignored) or as an array (members by
// position, trailing ones left off). Calls `field(i, value)` for each member present, in declared
// order; `field` returns a fault text or nothing.
template <std::size_t N, class Field>
std::optional<ReadFault> view_read_record(const Json& v, std::string_view expected,
                                          const std::array<std::string_view, N>& keys, Field field) {
  if (v.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      // Members are visited in declared order, so of several bad ones the first in `keys` is
      // reported, however the client ordered them. A null member is not skipped: it reaches its
      // reader and fails there as a wrong type.
      const auto found = v.find(std::string(keys[i]));
      if (found == v.end()) continue;
      if (auto fault = field(i, *found)) return fault;
    }
    return std::nullopt;
  }
  if (v.is_array()) {
    // A shorter array leaves the later members at their defaults, and a longer one is refused. For
    // a sort, ["cpu", true] equals {"key": "cpu", "descending": true}, and a third element gives
    // "invalid length 3".
    if (v.size() > N) return fmt::format("invalid length {}, expected fewer elements in array", v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto fault = field(i, v[i])) return fault;
    }
    return std::nullopt;
  }
  return fmt::format("invalid type: {}, expected {}", unexpected_value(v), expected);
}

// Joins the readers to `view_read_record`: a good value goes into `target`, a fault text is handed
// back. After a fault `target` keeps what it held.
template <class T, class U>
std::optional<ReadFault> view_assign(T& target, ViewRead<U> read) {
  if (!read.ok()) return read.error();
  target = std::move(read).value();
  return std::nullopt;
}

// Starts from a fresh `Sort`, which then replaces the spec's sort as a whole. A missing
// `descending` therefore takes the default of `Sort`, even if `ViewSpec` were to set another.
ViewRead<Sort> view_read_sort(const Json& v) {
  Sort sort;
  constexpr std::array<std::string_view, 2> kKeys{"key", "descending"};
  auto fault = view_read_record(v, "struct Sort", kKeys, [&](std::size_t i, const Json& m) {
    if (i == 0) return view_assign(sort.key, view_read_enum<SortKey>(m, kSortKeyNames));
    return view_assign(sort.descending, view_read_bool(m));
  });
  if (fault) return Failure{std::move(*fault)};
  return sort;
}

// Lists of any length are read and checked in full here; the cap on each list is applied later, by
// `view_first` in `project`.
ViewRead<Pins> view_read_pins(const Json& v) {
  Pins pins;
  constexpr std::array<std::string_view, 4> kKeys{"pids", "names", "name_prefixes", "teams"};
  auto fault = view_read_record(v, "struct Pins", kKeys, [&](std::size_t i, const Json& m) {
    switch (i) {
      case 0:
        return view_assign(pins.pids, view_read_list<std::int32_t>(m, view_read_i32));
      case 1:
        return view_assign(pins.names, view_read_list<std::string>(m, view_read_string));
      case 2:
        return view_assign(pins.name_prefixes, view_read_list<std::string>(m, view_read_string));
      default:
        return view_assign(pins.teams, view_read_list<std::string>(m, view_read_string));
    }
  });
  if (fault) return Failure{std::move(*fault)};
  return pins;
}

// ---- text folding -----------------------------------------------------------------------------

bool view_is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The range from tab to carriage return covers the codes 9 to 13, so line feed, vertical tab and
// form feed count as blanks too.
bool view_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// ASCII without capitals: lowercasing gives the text back unchanged.
bool view_is_lower_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
  });
}

// The text lowercased: the text itself when that changes nothing (most process names), else the
// lowercased copy kept in `scratch`.
std::string_view view_lowered(std::string_view text, std::string& scratch) {
  if (view_is_lower_ascii(text)) return text;
  // Overwrites what an earlier call left in `scratch`, so a view from that call must no longer be
  // in use. `project` is done with the name before it lowers the command.
  scratch = lowercase(text);
  return scratch;
}

// ---- projection -------------------------------------------------------------------------------

struct Figures {
  // Percent of one core, so a process that keeps two cores busy shows 200.
  double cpu = 0;
  // Bytes per second, reads and writes together.
  double disk = 0;
  double net = 0;
  double watts = 0;
};

Figures view_figures(const ProcessSample& s) {
  Figures f;
  // Leaves every figure at 0 when there is no interval to divide by. The negated comparison also
  // catches NaN, which `<= 0` would let through.
  if (!(s.interval_secs > 0)) return f;
  // CPU, disk and energy are divided by the read span when there is one; the network figure below
  // uses the interval itself.
  const double span = s.read_span_secs > 0 ? s.read_span_secs : s.interval_secs;
  // With 500,000,000 ns of its own, 250,000,000 ns from exited children and a span of 0.5 s, this
  // gives 150 percent. The saturating sum keeps two huge deltas from wrapping round to a small
  // figure.
  f.cpu = static_cast<double>(saturating_add(s.cpu_time_delta, s.exited_child_cpu_delta)) / span / 1e9 * 100.0;
  f.disk = (static_cast<double>(s.disk_read_delta) + static_cast<double>(s.disk_write_delta)) / span;
  // A network delta that was not measured counts as 0, so it adds nothing to the sums or to the
  // sort.
  f.net = s.status.network == MetricStatus::Measured ? static_cast<double>(s.net_io_delta) / s.interval_secs : 0.0;
  f.watts = static_cast<double>(s.energy_nj) / span / 1e9;
  return f;
}

// The match is exact, not a threshold: the warning filter leaves critical processes out.
bool view_level_passes(LevelFilter filter, Level level) {
  switch (filter) {
    case LevelFilter::All:
      return true;
    case LevelFilter::Critical:
      return level == Level::Critical;
    case LevelFilter::Warning:
      return level == Level::Warning;
    case LevelFilter::Normal:
      return level == Level::Normal;
  }
  return false;
}

bool view_signing_passes(SigningFilter filter, const ProcessSample& s) {
  if (filter == SigningFilter::All) return true;
  // A process whose signing is unknown passes only the `All` filter; it is not taken for unsigned.
  if (!s.identity || !s.identity->signing) return false;
  const Signing signing = *s.identity->signing;
  switch (filter) {
    case SigningFilter::Apple:
      return signing == Signing::Apple;
    case SigningFilter::ThirdParty:
      // The same two kinds make up the `third_party` count in `project`. Keep both in step, or the
      // count and the filter will disagree.
      return signing == Signing::Developer || signing == Signing::Signed;
    case SigningFilter::AdHoc:
      return signing == Signing::AdHoc;
    case SigningFilter::Unsigned:
      return signing == Signing::Unsigned;
    case SigningFilter::All:
      break;
  }
  return true;
}

int view_cmp(auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); }

// One sort key per process, of the kind the view's sort key asks for.
class Keys {
 public:
  // Fills just the lists that `cmp` reads for this sort key, with one entry for each process in
  // snapshot order. `figures` must run parallel to `processes`. Doing the costly work here, such
  // as lowercasing and owner names, keeps it out of the comparisons.
  static Keys build(const std::vector<ScoredProcess>& processes, const std::vector<Figures>& figures,
                    SortKey key) {
    Keys keys;
    keys.key_ = key;
    const std::size_t n = processes.size();
    switch (key) {
      case SortKey::Name:
        // Names already in lower case are compared in place; only the others are copied.
        keys.views_.reserve(n);
        for (const auto& p : processes) {
          const std::string& name = p.sample.name;
          if (view_is_lower_ascii(name)) {
            keys.views_.push_back(name);
          } else {
            keys.views_.push_back(keys.lowered_.emplace_back(lowercase(name)));
          }
        }
        break;
      case SortKey::Owner: {
        std::unordered_map<std::uint32_t, std::string> owners;  // each uid looked up once
        keys.texts_.reserve(n);
        for (const auto& p : processes) {
          if (!p.sample.identity || !p.sample.identity->uid) {
            // An unknown owner still gets an entry, which keeps positions aligned with the
            // snapshot. The empty text sorts before every named owner in ascending order.
            keys.texts_.emplace_back();
            continue;
          }
          const std::uint32_t uid = *p.sample.identity->uid;
          auto found = owners.find(uid);
          if (found == owners.end()) found = owners.emplace(uid, lowercase(owner_name(uid))).first;
          keys.texts_.push_back(found->second);
        }
        break;
      }
      case SortKey::Pid:
        keys.ints_.reserve(n);
        for (const auto& p : processes) keys.ints_.push_back(p.sample.pid);
        break;
      default:
        keys.numbers_.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          const Figures& f = figures[i];
          // CPU is the starting value, replaced for the other number keys. For `Level` it stays
          // and orders processes of equal level.
          double value = f.cpu;
          if (key == SortKey::Memory) value = static_cast<double>(processes[i].sample.phys_footprint);
          if (key == SortKey::Disk) value = f.disk;
          if (key == SortKey::Network) value = f.net;
          if (key == SortKey::Energy) value = f.watts;
          // As integers the values have a full order even when one is NaN; comparing such doubles
          // directly would break the ordering `std::stable_sort` requires.
          keys.numbers_.push_back(total_order_key(value));
          if (key == SortKey::Level) keys.levels_.push_back(static_cast<int>(processes[i].severity.level));
        }
        break;
    }
    // Moving a `Keys` leaves the deque's strings where they are, so the views stay valid. A copy's
    // views would still point into the original.
    return keys;
  }

  // Takes snapshot positions, not row positions. Only the sign of the result counts, as the text
  // comparison may return numbers other than -1 and 1.
  int cmp(std::size_t a, std::size_t b) const {
    switch (key_) {
      case SortKey::Name:
        return views_[a].compare(views_[b]);
      case SortKey::Owner:
        return view_cmp(texts_[a], texts_[b]);
      case SortKey::Pid:
        return view_cmp(ints_[a], ints_[b]);
      case SortKey::Level:
        if (levels_[a] != levels_[b]) return view_cmp(levels_[a], levels_[b]);
        return view_cmp(numbers_[a], numbers_[b]);
      default:
        return view_cmp(numbers_[a], numbers_[b]);
    }
  }

 private:
  SortKey key_ = SortKey::Level;
  std::vector<std::int64_t> numbers_;  // total-order keys of the numbers
  std::vector<int> levels_;
  std::vector<std::int64_t> ints_;
  std::vector<std::string> texts_;
  std::vector<std::string_view> views_;  // into the snapshot's names or `lowered_`
  std::deque<std::string> lowered_;      // a deque: its strings never move
};

template <class T>
std::span<const T> view_first(const std::vector<T>& list) {
  // Entries past the cap are ignored without an error. The span points into the spec's own list,
  // so the spec must outlive it.
  return {list.data(), std::min(list.size(), kPinsPerList)};
}

void view_write_process_list(JsonSink& s, const std::vector<std::size_t>& indices,
                             const std::vector<ScoredProcess>& processes) {
  s.begin_array();
  // Positions are used unchecked, so they must come from a view of this same list.
  for (const std::size_t i : indices) ondac::write_json(s, processes[i]);
  s.end_array();
}

}  // namespace

// Null params and an empty object both give the default spec. An array is read by position in the
// order of `kKeys`, which is therefore part of the format: a new key belongs at the end.
Result<ViewSpec, std::string> read_view_spec(const Json& params) {
  static const Json kEmpty = Json::object();
  const Json& v = params.is_null() ? kEmpty : params;
  ViewSpec spec;
  constexpr std::array<std::string_view, 6> kKeys{"sort", "level", "signing",
                                                  "search", "limit", "pins"};
  auto fault = view_read_record(v, "struct ViewSpec", kKeys, [&](std::size_t i, const Json& m) {
    switch (i) {
      case 0:
        return view_assign(spec.sort, view_read_sort(m));
      case 1:
        return view_assign(spec.level, view_read_enum<LevelFilter>(m, kLevelFilterNames));
      case 2:
        return view_assign(spec.signing, view_read_enum<SigningFilter>(m, kSigningFilterNames));
      case 3:
        return view_assign(spec.search, view_read_string(m));
      case 4:
        // Any unsigned value is accepted, 0 included; `project` brings it into range.
        return view_assign(spec.limit, view_read_u64(m));
      default:
        return view_assign(spec.pins, view_read_pins(m));
    }
  });
  if (fault) return Failure{std::move(*fault)};
  return spec;
}

// Maps a double to an integer that sorts the same way. 0.0 gives 0 and -0.0 gives -1, just below
// it; infinity sorts above all finite numbers, and a NaN lands beyond the infinity of its own
// sign.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  // Negative numbers have their magnitude bits flipped so that more negative sorts lower.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

std::string lowercase(std::string_view text) {
  if (view_is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // Bytes that are not valid UTF-8 become the replacement character U+FFFD here instead of failing
  // the call.
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

// Brings the search text into the form the names are compared in: "  Web Server " becomes "web
// server", with the inner blank kept. A text of blanks alone becomes empty, which `project` takes
// as no search.
std::string fold_search(std::string_view text) {
  if (view_is_ascii(text)) {
    while (!text.empty() && view_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && view_ascii_space(text.back())) text.remove_suffix(1);
    return lowercase(text);
  }
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  wide.trim();
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

namespace {

std::string view_lookup_owner(std::uint32_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // `sysconf` gives -1 when the system suggests no size, and 16 KiB is used instead.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
    // Doubles the buffer until it reaches 1 MiB, then gives up.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == 0 && found != nullptr && found->pw_name != nullptr) return found->pw_name;
    // No entry, a failed lookup and an oversized record all end here, so uid 501 is shown as "501"
    // and the result is never empty.
    return std::to_string(uid);
  }
}

}  // namespace

// The user database is read once per uid for the daemon's life: a projection runs every pass, and
// one look-up costs tens of microseconds (a uid without an entry reads the whole database).
std::string owner_name(std::uint32_t uid) {
  static std::mutex mutex;
  static std::unordered_map<std::uint32_t, std::string> known;
  {
    const std::lock_guard lock(mutex);
    if (auto found = known.find(uid); found != known.end()) return found->second;
  }
  // Runs without the lock, so a slow lookup does not hold up threads asking for names already
  // known.
  std::string name = view_lookup_owner(uid);
  const std::lock_guard lock(mutex);
  // If another thread has stored this uid in the meantime, `emplace` keeps that entry and both
  // return the same name. A number used in place of a name is kept as well.
  return known.emplace(uid, std::move(name)).first->second;
}

// Counts and sums cover the whole snapshot whatever the filters say. Of 400 processes with 120
// passing the filters and a limit of 50 that is within `kMaxViewRows`, `total` is 400, `matching`
// 120 and `rows` holds 50 positions. `extra` then adds processes outside the rows that still
// matter to the client.
ProcessView project(const std::vector<ScoredProcess>& processes, const ViewSpec& spec) {
  ProcessView view;
  const std::size_t n = processes.size();
  view.total = n;

  // Figures, counts, sums and display names, once per process.
  std::vector<Figures> figures;
  figures.reserve(n);
  // An ordered map, so `view.names` comes out sorted by name with each name once.
  std::map<std::string, std::string, std::less<>> display;
  for (const auto& p : processes) {
    const ProcessSample& s = p.sample;
    figures.push_back(view_figures(s));
    // The view carries the time of its newest sample, or the default for an empty snapshot.
    view.observed_at = std::max(view.observed_at, s.observed_at);
    ++view.counts.total;
    switch (p.severity.level) {
      case Level::Normal:
        ++view.counts.normal;
        break;
      case Level::Warning:
        ++view.counts.warning;
        break;
      case Level::Critical:
        ++view.counts.critical;
        break;
    }
    if (s.identity && s.identity->signing) {
      switch (*s.identity->signing) {
        case Signing::Apple:
          ++view.counts.apple;
          break;
        case Signing::Developer:
        case Signing::Signed:
          ++view.counts.third_party;
          break;
        case Signing::AdHoc:
          ++view.counts.ad_hoc;
          break;
        case Signing::Unsigned:
          ++view.counts.unsigned_count;
          break;
      }
    }
    view.sums.disk_bytes_per_sec += figures.back().disk;
    view.sums.net_bytes_per_sec += figures.back().net;
    view.sums.watts += figures.back().watts;
    std::string shown = monitor::sessions::session_name(s);
    // Only names whose shown form differs are listed. Of several processes with one name, the
    // first with a differing form decides.
    if (shown != s.name && display.find(s.name) == display.end()) display.emplace(s.name, std::move(shown));
  }
  view.names.reserve(display.size());
  for (auto& [name, shown] : display) view.names.push_back({name, std::move(shown)});

  // Matching, in snapshot order.
  const std::string search = fold_search(spec.search);
  std::vector<std::size_t> matching;
  matching.reserve(n);
  std::string scratch;
  for (std::size_t i = 0; i < n; ++i) {
    const ProcessSample& s = processes[i].sample;
    if (!view_level_passes(spec.level, processes[i].severity.level)) continue;
    if (!view_signing_passes(spec.signing, s)) continue;
    // The command is searched only when the name does not match; an empty search lets every
    // process through.
    if (!search.empty() && view_lowered(s.name, scratch).find(search) == std::string_view::npos &&
        view_lowered(s.command, scratch).find(search) == std::string_view::npos) {
      continue;
    }
    matching.push_back(i);
  }
  // Taken before the limit cuts the list, so the client can tell how many rows were left out.
  view.matching = matching.size();

  // Sorted rows: descending compares b with a, so ties keep snapshot order both ways.
  const Keys keys = Keys::build(processes, figures, spec.sort.key);
  const bool descending = spec.sort.descending;
  std::stable_sort(matching.begin(), matching.end(), [&](std::size_t a, std::size_t b) {
    return descending ? keys.cmp(b, a) < 0 : keys.cmp(a, b) < 0;
  });
  // A limit of 0 gives one row, and anything above `kMaxViewRows` gives that many.
  const std::uint64_t limit = std::clamp<std::uint64_t>(spec.limit, 1, kMaxViewRows);
  if (matching.size() > limit) matching.resize(limit);
  view.rows = std::move(matching);
  std::vector<bool> is_row(n, false);
  for (const std::size_t i : view.rows) is_row[i] = true;

  // The pinned pids' families: each pinned process, its parent and all its descendants.
  std::vector<bool> in_family(n, false);
  const auto pinned_pids = view_first(spec.pins.pids);
  if (!pinned_pids.empty()) {
    std::unordered_map<std::int32_t, std::size_t> by_pid;
    std::unordered_map<std::int32_t, std::vector<std::size_t>> children;
    for (std::size_t i = 0; i < n; ++i) {
      // If a pid occurs twice, its first entry is the one a pin finds; `children` keeps both
      // entries.
      by_pid.emplace(processes[i].sample.pid, i);
      children[processes[i].sample.ppid].push_back(i);
    }
    // Shared by all pins, so overlapping families are walked once, and a loop of parent pids, such
    // as a process that is its own parent, ends. It is kept apart from `in_family` because a
    // parent is marked there without being walked; if it is pinned too, its descendants must still
    // be visited.
    std::vector<bool> visited(n, false);
    std::vector<std::size_t> stack;
    for (const std::int32_t pid : pinned_pids) {
      const auto found = by_pid.find(pid);
      if (found == by_pid.end()) continue;
      const auto parent = by_pid.find(processes[found->second].sample.ppid);
      // Adds the parent alone: siblings and grandparents do not join the family.
      if (parent != by_pid.end()) in_family[parent->second] = true;
      stack.push_back(found->second);
      while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        if (visited[i]) continue;
        visited[i] = true;
        in_family[i] = true;
        const auto kids = children.find(processes[i].sample.pid);
        if (kids != children.end()) stack.insert(stack.end(), kids->second.begin(), kids->second.end());
      }
    }
  }

  // The five busiest by CPU, highest first.
  std::vector<bool> in_top(n, false);
  {
    // Ranks the whole snapshot, not just the matching processes, so a search cannot hide the
    // busiest ones.
    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    const std::size_t top = std::min<std::size_t>(5, n);
    std::stable_sort(all.begin(), all.end(), [&](std::size_t a, std::size_t b) {
      return total_order_key(figures[a].cpu) > total_order_key(figures[b].cpu);
    });
    for (std::size_t k = 0; k < top; ++k) in_top[all[k]] = true;
  }

  const auto names = view_first(spec.pins.names);
  const auto prefixes = view_first(spec.pins.name_prefixes);
  const auto teams = view_first(spec.pins.teams);
  for (std::size_t i = 0; i < n; ++i) {
    // Rows are skipped, so no process is sent in both lists.
    if (is_row[i]) continue;
    const ScoredProcess& p = processes[i];
    const std::string& name = p.sample.name;
    // The filters and the limit play no part here: a critical process is sent even if the search
    // leaves it out. Names, prefixes and teams are compared with case, unlike the search. An empty
    // prefix is ignored, since it would match every name.
    const bool wanted =
        p.severity.level != Level::Normal || in_family[i] || in_top[i] ||
        std::find(names.begin(), names.end(), name) != names.end() ||
        std::any_of(prefixes.begin(), prefixes.end(),
                    [&](const std::string& prefix) { return !prefix.empty() && name.starts_with(prefix); }) ||
        (p.sample.identity && p.sample.identity->team_id &&
         std::find(teams.begin(), teams.end(), *p.sample.identity->team_id) != teams.end());
    if (wanted) view.extra.push_back(i);
  }
  return view;
}

// Writes positions out as full records, rows in sorted order and extras in snapshot order. The
// members go out in a fixed order through the sink, so the same code serves any kind of sink.
void write_json(JsonSink& s, const ProcessView& view, const std::vector<ScoredProcess>& processes) {
  s.begin_object();
  s.key("observed_at");
  s.unsigned_integer(view.observed_at);
  s.key("total");
  s.unsigned_integer(view.total);
  s.key("matching");
  s.unsigned_integer(view.matching);
  s.key("counts");
  s.begin_object();
  const std::array<std::pair<std::string_view, std::uint64_t>, 8> counts{{
      {"total", view.counts.total},
      {"normal", view.counts.normal},
      {"warning", view.counts.warning},
      {"critical", view.counts.critical},
      {"apple", view.counts.apple},
      {"third_party", view.counts.third_party},
      {"ad_hoc", view.counts.ad_hoc},
      {"unsigned", view.counts.unsigned_count},
  }};
  for (const auto& [key, value] : counts) {
    s.key(key);
    s.unsigned_integer(value);
  }
  s.end_object();
  s.key("sums");
  s.begin_object();
  s.key("disk_bytes_per_sec");
  s.number(view.sums.disk_bytes_per_sec);
  s.key("net_bytes_per_sec");
  s.number(view.sums.net_bytes_per_sec);
  s.key("watts");
  s.number(view.sums.watts);
  s.end_object();
  s.key("rows");
  view_write_process_list(s, view.rows, processes);
  s.key("extra");
  view_write_process_list(s, view.extra, processes);
  s.key("names");
  s.begin_array();
  for (const auto& entry : view.names) {
    s.begin_object();
    s.key("name");
    s.string(entry.name);
    s.key("display");
    s.string(entry.display);
    s.end_object();
  }
  s.end_array();
  s.end_object();
}

// Runs `write_json` into a tree builder, so a member added there appears in this form too.
Json to_json(const ProcessView& view, const std::vector<ScoredProcess>& processes) {
  TreeBuilder builder;
  write_json(builder, view, processes);
  return std::move(builder).take();
}

}  // namespace ondac::daemon::rpc::process_view
