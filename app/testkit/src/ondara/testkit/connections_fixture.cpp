/*
 * Builds canned JSON answers, keyed by method name, that agree with one another on pids, addresses
 * and networks. The constant places feed both the geo answer and the traffic rows through one JSON
 * builder, so an address shows the same organisation in both. Sockets refer to processes by pid
 * and name, and the process view repeats those pairs. Arrays are filled first, emptied if network
 * detail is off, and turned into text only at the end. Times, pids and byte counts are constants
 * or follow from loop indexes, so repeated calls give equal results.
 */
#include "ondara/testkit/connections_fixture.hpp"

#include <cstdint>
#include <vector>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace ondara::testkit {
namespace {

// Null pointers and a zero asn mean that the value is absent; place_json then leaves the key out
// instead of writing null or 0.
struct Place {
  const char* country;  // null: none
  std::uint32_t asn;    // 0: none
  const char* org;
  bool cdn = false;
  bool local = false;
};

struct Host {
  const char* ip;
  Place place;
};

// Shared by the live hosts, the traffic rows and the organisation table in connections_fixture.
// The two alerts there spell out their asn and org by hand, so a change to kFastly or kLine has to
// be repeated in them.
const Place kApple{"US", 714, "Apple Inc."};
const Place kCloudflare{"US", 13335, "Cloudflare, Inc.", true};
const Place kGoogleDe{"DE", 15169, "Google LLC"};
const Place kFastly{"US", 54113, "Fastly, Inc.", true};
const Place kGoogleCloud{"US", 396982, "Google Cloud"};
const Place kIonos{"DE", 8560, "IONOS SE"};
const Place kDropbox{"US", 19679, "Dropbox, Inc."};
const Place kLine{"JP", 38631, "LINE Corporation"};
const Place kKddi{"JP", 2516, "KDDI Corporation"};
const Place kHetzner{"DE", 24940, "Hetzner Online GmbH"};
const Place kLocal{nullptr, 0, nullptr, false, true};

// Writes scope and cdn for each place, and country, asn and org only when present. kLocal
// therefore becomes just scope "local" and cdn false. Callers add their own keys to the returned
// object, such as ip or the byte counts.
QJsonObject place_json(const Place& p) {
  QJsonObject o;
  o[QStringLiteral("scope")] = p.local ? QStringLiteral("local") : QStringLiteral("public");
  if (p.country) o[QStringLiteral("country")] = QString::fromLatin1(p.country);
  // The cast picks one QJsonValue constructor; a plain unsigned 32-bit value would be ambiguous
  // between the integer, double and bool ones.
  if (p.asn) o[QStringLiteral("asn")] = static_cast<qint64>(p.asn);
  if (p.org) o[QStringLiteral("org")] = QString::fromUtf8(p.org);
  o[QStringLiteral("cdn")] = p.cdn;
  return o;
}

QJsonObject socket_json(int pid, const char* name, const char* ip, int port, int local_port, const char* protocol,
                        const char* state) {
  return QJsonObject{{QStringLiteral("pid"), pid},
                     {QStringLiteral("process_name"), QString::fromUtf8(name)},
                     {QStringLiteral("remote_ip"), QString::fromLatin1(ip)},
                     {QStringLiteral("remote_port"), port},
                     {QStringLiteral("local_port"), local_port},
                     {QStringLiteral("protocol"), QString::fromLatin1(protocol)},
                     {QStringLiteral("state"), QString::fromLatin1(state)}};
}

// One running process as the daemon's process view lists it: an app using a little CPU.
QJsonObject fixture_process_row(int pid, const QString& name, double cpu_share, qint64 memory) {
  // CPU time is the share of a one-second interval scaled by 1e9, so 0.04 gives 40,000,000.
  // Subtracting the pid gives each process its own start time, and all of them lie before the
  // view's observed_at. Disk and network deltas stay at zero.
  const QJsonObject sample{{QStringLiteral("pid"), pid},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("class"), QStringLiteral("app")},
                           {QStringLiteral("ppid"), 1},
                           {QStringLiteral("command"), QStringLiteral("/usr/bin/") + name},
                           {QStringLiteral("cpu_time_delta"), static_cast<qint64>(cpu_share * 1e9)},
                           {QStringLiteral("disk_read_delta"), 0},
                           {QStringLiteral("disk_write_delta"), 0},
                           {QStringLiteral("net_io_delta"), 0},
                           {QStringLiteral("mem_resident"), memory},
                           {QStringLiteral("phys_footprint"), memory},
                           {QStringLiteral("start_time"), 1765750000 - pid},
                           {QStringLiteral("virtual_mem"), memory * 4},
                           {QStringLiteral("thread_count"), 4},
                           {QStringLiteral("interval_secs"), 1.0},
                           {QStringLiteral("identity"), QJsonObject{{QStringLiteral("uid"), 1000}}}};
  // The total is cut to a whole number while the parts keep their fractions: a share of 0.04
  // scores 0.8, which gives total 0, cpu_component 0.64 and mem_component 0.16.
  const double score = cpu_share * 20;
  const QJsonObject scored{{QStringLiteral("total"), static_cast<int>(score)},
                           {QStringLiteral("cpu_component"), score * 0.8},
                           {QStringLiteral("gpu_component"), 0},
                           {QStringLiteral("io_component"), 0},
                           {QStringLiteral("net_component"), 0},
                           {QStringLiteral("mem_component"), score * 0.2}};
  return QJsonObject{{QStringLiteral("sample"), sample}, {QStringLiteral("score"), scored}};
}

// The 40 running processes: the owners of the live sockets, then the rest of a desktop session.
QJsonObject fixture_process_view() {
  struct Known {
    int pid;
    const char* name;
  };
  // Pids and names have to match the socket_json calls in connections_fixture, or a socket would
  // have no process behind it. Slack holds no socket there and turns up only in the stored
  // traffic.
  const Known owners[] = {{412, "Safari"},      {1201, "firefox"}, {2210, "curl"},    {3301, "Spotify"},
                          {4410, "ssh"},        {5120, "thunderbird"}, {6101, "zoom"}, {7007, "dropbox"},
                          {8120, "LINE"},       {9001, "Slack"}};
  QJsonArray rows;
  for (const auto& o : owners) rows.append(fixture_process_row(o.pid, QString::fromLatin1(o.name), 0.04, 180'000'000));
  const char* others[] = {"systemd", "dbus-daemon", "pipewire", "wireplumber", "Xorg", "gnome-shell", "nautilus",
                          "gnome-terminal", "bash", "tracker-miner", "evolution-data", "gvfsd", "at-spi-bus",
                          "ibus-daemon", "gsd-power", "gsd-color", "NetworkManager", "wpa_supplicant", "cupsd",
                          "avahi-daemon", "udisksd", "polkitd", "colord", "rtkit-daemon", "fwupd",
                          "packagekitd", "snapd", "cron", "journald", "ondacd"};
  // Pids climb in steps of 37 from 137 to 1210 for the 30 names. None of them meets an owner's
  // pid, such as 412 or 1201; check this again when adding names or changing the step.
  int pid = 100;
  for (const char* name : others) {
    pid += 37;
    rows.append(fixture_process_row(pid, QString::fromLatin1(name), 0.01, 40'000'000));
  }
  // Taken after both loops, so it covers the 10 owners and the 30 others. Total, matching, normal
  // and unsigned all reuse it and stay consistent when a name is added.
  const qint64 count = rows.size();
  const QJsonObject counts{{QStringLiteral("total"), count},    {QStringLiteral("normal"), count},
                           {QStringLiteral("warning"), 0},      {QStringLiteral("critical"), 0},
                           {QStringLiteral("apple"), 0},        {QStringLiteral("third_party"), 0},
                           {QStringLiteral("ad_hoc"), 0},       {QStringLiteral("unsigned"), count}};
  // These sums are set by hand and not added up from the rows, whose network deltas are zero. The
  // network rate is 1.4 * 1024 * 1024 bytes per second.
  const QJsonObject sums{{QStringLiteral("disk_bytes_per_sec"), 0},
                         {QStringLiteral("net_bytes_per_sec"), 1'468'006.4},
                         {QStringLiteral("watts"), 0}};
  return QJsonObject{{QStringLiteral("observed_at"), 1765760000}, {QStringLiteral("total"), count},
                     {QStringLiteral("matching"), count},      {QStringLiteral("counts"), counts},
                     {QStringLiteral("sums"), sums},           {QStringLiteral("names"), QJsonArray{}},
                     {QStringLiteral("rows"), rows},           {QStringLiteral("extra"), QJsonArray{}}};
}

// QJsonDocument takes an array or an object at the top level, hence the two branches. A value that
// is neither would come out as an empty object, because toObject falls back to one.
std::string text(const QJsonValue& v) {
  if (v.isArray()) return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString();
  return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

ConnectionsFixture connections_fixture(bool networkDetail) {
  ConnectionsFixture f;

  // The live sockets and the places of their addresses.
  const std::vector<Host> live_hosts{
      {"17.253.144.10", kApple},         {"104.16.132.229", kCloudflare},
      {"2a00:1450:4001:82b::200e", kGoogleDe}, {"185.199.108.153", kFastly},
      {"35.186.224.25", kGoogleCloud},   {"192.168.1.20", kLocal},
      {"212.227.17.170", kIonos},        {"162.125.19.131", kDropbox},
      {"147.92.146.10", kLine},          {"106.146.35.2", kKddi},
  };
  // Several sockets share a process and address on purpose of grouping: Safari has three to one
  // address, one of them in TimeWait, and thunderbird has two on different remote ports. The 14
  // sockets form 11 pairs of process and remote address. The dropbox socket carries the
  // IPv4-mapped form, while the place and traffic data use the plain one.
  QJsonArray sockets{
      socket_json(412, "Safari", "17.253.144.10", 443, 52110, "Tcp", "Established"),
      socket_json(412, "Safari", "17.253.144.10", 443, 52111, "Tcp", "Established"),
      socket_json(412, "Safari", "17.253.144.10", 443, 52002, "Tcp", "TimeWait"),
      socket_json(1201, "firefox", "104.16.132.229", 443, 40410, "Tcp", "Established"),
      socket_json(1201, "firefox", "2a00:1450:4001:82b::200e", 443, 40412, "Tcp", "Established"),
      socket_json(2210, "curl", "185.199.108.153", 443, 38800, "Tcp", "Established"),
      socket_json(3301, "Spotify", "35.186.224.25", 4070, 50500, "Tcp", "Established"),
      socket_json(3301, "Spotify", "106.146.35.2", 443, 50501, "Udp", "Closed"),
      socket_json(4410, "ssh", "192.168.1.20", 22, 60022, "Tcp", "Established"),
      socket_json(5120, "thunderbird", "212.227.17.170", 993, 45993, "Tcp", "Established"),
      socket_json(5120, "thunderbird", "212.227.17.170", 587, 45587, "Tcp", "TimeWait"),
      socket_json(6101, "zoom", "203.0.113.50", 8801, 51801, "Udp", "Closed"),
      socket_json(7007, "dropbox", "::ffff:162.125.19.131", 443, 47443, "Tcp", "Established"),
      socket_json(8120, "LINE", "147.92.146.10", 443, 48443, "Tcp", "Established"),
  };
  f.hostNames = {
      {"17.253.144.10", "time.example-apple.net"},
      {"2a00:1450:4001:82b::200e", "fra16s48-in-x0e.1e100.net"},
      {"185.199.108.153", "cdn-185-199-108-153.github.example"},
      {"35.186.224.25", "25.224.186.35.bc.googleusercontent.com"},
      {"212.227.17.170", "imap.ionos.de"},
      {"::ffff:162.125.19.131", "client.dropbox-dns.example"},
      {"162.125.19.131", "client.dropbox-dns.example"},
      {"147.92.146.10", "gw.line.example.jp"},
  };

  // 110 hosts of stored traffic over ten organisations: three large, seven in the long tail.
  const Place* orgs[] = {&kApple, &kCloudflare, &kGoogleDe, &kFastly, &kGoogleCloud,
                         &kIonos, &kDropbox,    &kLine,     &kKddi,   &kHetzner};
  // Eight apps against ten organisations: the two indexes run out of step, so an organisation gets
  // traffic from several apps.
  const char* apps[] = {"Safari", "firefox", "curl", "Spotify", "thunderbird", "dropbox", "LINE", "Slack"};
  QJsonArray traffic;
  // Starts from the place's keys and adds process, address and bytes, so a traffic row carries its
  // own geo data and does not depend on the LookupGeo answer.
  const auto add_row = [&](const char* process, const QString& ip, const Place& place, qint64 in, qint64 out) {
    QJsonObject row = place_json(place);
    row[QStringLiteral("process")] = QString::fromUtf8(process);
    row[QStringLiteral("remote_ip")] = ip;
    row[QStringLiteral("bytes_in")] = in;
    row[QStringLiteral("bytes_out")] = out;
    traffic.append(row);
  };
  // The rows of the live groups (traffic rows write mapped addresses in their IPv4 form).
  add_row("Safari", QStringLiteral("17.253.144.10"), kApple, 412'000'000, 9'800'000);
  add_row("firefox", QStringLiteral("104.16.132.229"), kCloudflare, 88'000'000, 4'100'000);
  add_row("firefox", QStringLiteral("2a00:1450:4001:82b::200e"), kGoogleDe, 61'000'000, 2'300'000);
  add_row("curl", QStringLiteral("185.199.108.153"), kFastly, 2'400'000, 51'000);
  add_row("Spotify", QStringLiteral("35.186.224.25"), kGoogleCloud, 190'000'000, 1'200'000);
  add_row("thunderbird", QStringLiteral("212.227.17.170"), kIonos, 5'600'000, 880'000);
  add_row("dropbox", QStringLiteral("162.125.19.131"), kDropbox, 1'200'000, 73'000'000);
  add_row("LINE", QStringLiteral("147.92.146.10"), kLine, 720'000, 310'000);
  add_row("ssh", QStringLiteral("192.168.1.20"), kLocal, 14'000'000, 2'000'000);
  // The rest: 101 more hosts, the large networks with the most bytes.
  for (int i = 0; i < 101; ++i) {
    const Place& place = *orgs[i % 10];
    // Indexes ending in 0, 1 or 2 fall on the first three entries of orgs and get 100 times the
    // scale of the others.
    const qint64 scale = i % 10 < 3 ? 9'000'000 : 90'000;
    add_row(apps[i % 8], QStringLiteral("198.18.%1.%2").arg(i / 50).arg(10 + i % 50), place,
            scale * (1 + (i * 7) % 13), scale / 10 * (1 + (i * 3) % 5));
  }

  QJsonArray places;
  for (const auto& h : live_hosts) {
    QJsonObject row = place_json(h.place);
    row[QStringLiteral("ip")] = QString::fromLatin1(h.ip);
    places.append(row);
  }
  // 203.0.113.50 has no place: the lookup answers without it.

  const QJsonArray alerts{
      QJsonObject{{QStringLiteral("at"), 1765700000}, {QStringLiteral("process"), QStringLiteral("curl")},
                  {QStringLiteral("asn"), 54113}, {QStringLiteral("org"), QStringLiteral("Fastly, Inc.")}},
      QJsonObject{{QStringLiteral("at"), 1765690000}, {QStringLiteral("process"), QStringLiteral("LINE")},
                  {QStringLiteral("asn"), 38631}, {QStringLiteral("org"), QStringLiteral("LINE Corporation")}},
  };

  // Has to run before the arrays are turned into text below. Only sockets, traffic and alerts
  // become empty; places, host names and the process view stay the same in both modes.
  if (!networkDetail) {
    sockets = {};
    traffic = {};
  }
  f.results["GetConnections"] = text(QJsonObject{{QStringLiteral("connections"), sockets}});
  f.results["GetHostTraffic"] = text(traffic);
  f.results["LookupGeo"] = text(places);
  f.results["GetNetworkDetail"] =
      text(QJsonObject{{QStringLiteral("on"), networkDetail}, {QStringLiteral("network_interval"), QStringLiteral("auto")}});
  f.results["GetNewNetworks"] = text(networkDetail ? alerts : QJsonArray{});
  f.results["SetProcessView"] = text(fixture_process_view());
  return f;
}

}  // namespace ondara::testkit
