#pragma once
// The public address as the internet sees it, asked of DNS resolvers, then STUN servers, then
// HTTPS echo services: a tier at a time, every source of a tier at once, the first valid answer
// wins. Everything runs on the calling thread's event loop and nothing blocks: sockets are
// non-blocking, names resolve through QHostInfo (or an injected resolver), HTTPS goes through
// QNetworkAccessManager without a proxy.
//
// The sources are settings (group "publicAddress"), of any host; HTTPS goes over TLS only, and a
// redirect may only lead to another https:// URL. Only builds that define
// ONDARA_PUBLIC_LOOKUP_DEFAULTS (the package's) ask built-in outside services when the settings
// name none; every other build, the tests' among them, has no built-in source at all.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include "ondara/model/network/public_ip.hpp"

namespace ondara::core {
class PreferenceStore;
}

namespace ondara::core {

using model::IPFamily;

// Stops what it was returned for; harmless once that has ended, and when called again.
using Cancel = std::function<void()>;

struct PublicIpAnswer {
  std::string ip;      // canonical text
  std::string source;  // the name of the source that answered
  bool operator==(const PublicIpAnswer&) const = default;
};

struct PublicIpUnavailable {
  static constexpr std::string_view kText = "no DNS, STUN or HTTPS source answered";
  static constexpr std::string_view kNoSourceText = "no DNS, STUN or HTTPS source is set";
  // True when there was nothing to ask: no tier had a source.
  bool no_source = false;
  std::string_view text() const { return no_source ? kNoSourceText : kText; }
  bool operator==(const PublicIpUnavailable&) const = default;
};

using PublicIpResult = std::variant<PublicIpAnswer, PublicIpUnavailable>;

// A source's answer: its text, or none when it failed. Called at most once, never after cancel.
using SourceDone = std::function<void(std::optional<std::string> text)>;

struct PublicIpSource {
  std::string name;
  std::function<Cancel(IPFamily, SourceDone)> ask;
};

struct PublicIpTier {
  std::vector<PublicIpSource> sources;
  std::chrono::milliseconds timeout{2000};
};

// Finds the addresses of a host name in one family: the first address as text, or none.
using Resolver = std::function<Cancel(const QString& host, IPFamily family,
                                      std::function<void(std::optional<std::string>)> done)>;

namespace public_ip_detail {
struct LookupShared;
}

class PublicIpLookup {
 public:
  // True only in builds that define ONDARA_PUBLIC_LOOKUP_DEFAULTS.
  static const bool kShippedDefaults;
  static constexpr std::size_t kMaxHttpsBody = 4096;
  static constexpr std::chrono::milliseconds kDnsTimeout{2000};
  static constexpr std::chrono::milliseconds kStunTimeout{2000};
  static constexpr std::chrono::milliseconds kHttpsTimeout{8000};

  struct Options {
    Resolver resolver;  // empty: QHostInfo
    // PEM certificates, the only authorities HTTPS sources are trusted by; none: the system's.
    std::optional<QByteArray> ca_certificates;
    std::chrono::milliseconds udp_limit{3000};  // one datagram exchange gives up after this
  };

  // Stops a running ask: no further source or tier starts and its completion is never called.
  class Handle {
   public:
    Handle() = default;
    explicit Handle(Cancel cancel) : cancel_(std::move(cancel)) {}
    void cancel() {
      if (cancel_) std::exchange(cancel_, {})();
    }

   private:
    Cancel cancel_;
  };

  PublicIpLookup();
  explicit PublicIpLookup(Options options);
  ~PublicIpLookup();
  PublicIpLookup(const PublicIpLookup&) = delete;
  PublicIpLookup& operator=(const PublicIpLookup&) = delete;

  // Asks the tiers in order for `family`; `completion` gets the first valid answer, or
  // PublicIpUnavailable when every tier has given none (`no_source` when none had a source).
  // It is always called from the event loop, never from inside ask(). The run keeps going when
  // this object or the handle is dropped.
  Handle ask(IPFamily family, std::vector<PublicIpTier> tiers,
             std::function<void(PublicIpResult)> completion) const;

  // The tiers of the shared preferences (or `store`), or of the shipped defaults where the build
  // has them and the settings name no source. A tier without sources is skipped at once.
  std::vector<PublicIpTier> standard() const;
  std::vector<PublicIpTier> standard(PreferenceStore& store) const;
  std::vector<PublicIpTier> tiers(const model::PublicIpSources& sources) const;

  PublicIpSource dns(const model::DnsSourceSpec& spec) const;
  PublicIpSource stun(const model::StunSourceSpec& spec) const;
  PublicIpSource https(const model::HttpsSourceSpec& spec) const;

  // The sources in the group "publicAddress" (QSettings arrays "dns", "stun" and "https" of
  // texts); refusals are listed, not fatal.
  static model::PublicIpSources read_settings(PreferenceStore& store);
  // The built-in sources; empty unless kShippedDefaults. Never written to settings.
  static model::PublicIpSources shipped_defaults();

 private:
  std::shared_ptr<public_ip_detail::LookupShared> shared_;
};

}  // namespace ondara::core
