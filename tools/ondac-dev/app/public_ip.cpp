// ondac-dev app publicip|echo-stubs: the public-address lookup from a shell. `publicip` asks only
// the sources of its --sources file (never the user's settings); `echo-stubs` runs loopback
// stand-ins for the outside services and prints them as such a file.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include "../commands.hpp"
#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"
#include "ondara/core/network/public_ip_lookup.hpp"
#include "ondara/core/network/public_ip_stubs.hpp"

namespace ondara::core::public_ip_commands {
namespace {

using ondac::dev::Command;
using ondac::dev::Registrar;

constexpr const char* kPublicIpUsage = "usage: ondac-dev app publicip v4|v6 --sources FILE\n";

int publicip_command(std::span<char* const> args) {
  // The count is tested first, which makes the three index accesses valid.
  if (args.size() != 3 || std::string_view(args[1]) != "--sources" ||
      (std::string_view(args[0]) != "v4" && std::string_view(args[0]) != "v6")) {
    std::fputs(kPublicIpUsage, stderr);
    return 2;
  }
  const IPFamily family = std::string_view(args[0]) == "v4" ? IPFamily::v4 : IPFamily::v6;
  std::ifstream in(args[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ondac-dev: cannot read %s\n", args[2]);
    return 2;
  }
  // Read whole because the text is parsed twice: once for the sources and once for the
  // certificate, which is picked out separately below.
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const auto sources = model::read_sources_json(text);
  // A refused entry does not end the run; the remaining sources are still asked. The notes go to
  // stderr, so stdout carries only the result.
  for (const auto& refusal : sources.refused) std::fprintf(stderr, "ondac-dev: left out: %s\n", refusal.c_str());

  PublicIpLookup::Options options;
  // The stubs' file carries the certificate their HTTPS stand-in is trusted by.
  if (const auto doc = ondac::read_json(text); doc.ok() && doc->is_object()) {
    // The certificate is optional: a file without one, or with one that is not a string, leaves
    // the options at their defaults.
    if (const auto pem = doc->find("certificate"); pem != doc->end() && pem->is_string()) {
      options.ca_certificates = QByteArray::fromStdString(pem->get<std::string>());
    }
  }

  int argc = 1;
  char name[] = "ondac-dev";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  // Takes the options over by move, so the certificate has to be set before this line.
  PublicIpLookup lookup(std::move(options));
  // Stays 1 unless an answer arrives, so an unavailable address prints its reason and exits 1.
  int status = 1;
  // The callback writes to locals of this function by reference. They outlive it because exec()
  // below holds the function here until the callback calls quit; no timer ends the loop.
  lookup.ask(family, lookup.tiers(sources), [&](const PublicIpResult& result) {
    if (const auto* answer = std::get_if<PublicIpAnswer>(&result)) {
      std::printf("%s via %s\n", answer->ip.c_str(), answer->source.c_str());
      status = 0;
    } else {
      std::printf("%s\n", std::string(std::get<PublicIpUnavailable>(result).text()).c_str());
    }
    std::fflush(stdout);
    QCoreApplication::quit();
  });
  app.exec();
  return status;
}

int echo_stubs_command(std::span<char* const> args) {
  // -1 stands for a missing or malformed count, so the single range check below covers every bad
  // call.
  long seconds = -1;
  if (args.size() == 2 && std::string_view(args[0]) == "--seconds") {
    char* end = nullptr;
    seconds = std::strtol(args[1], &end, 10);
    if (*end != '\0') seconds = -1;
  }
  if (seconds < 1 || seconds > 86'400) {
    std::fputs("usage: ondac-dev app echo-stubs --seconds N\n", stderr);
    return 2;
  }
  int argc = 1;
  char name[] = "ondac-dev";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  // The stubs are declared after the application object and live to the end of the function, so
  // they exist for as long as the event loop runs and are destroyed before it.
  DnsStub dns;
  StunStub stun;
  HttpsStub https;
  // Port 0 marks a stub that could not bind. The HTTPS stub is checked apart from these two, as it
  // has an error text of its own to show.
  if (dns.port() == 0 || stun.port() == 0) {
    std::fputs("ondac-dev: cannot listen on 127.0.0.1\n", stderr);
    return 1;
  }
  if (!https.ok()) {
    std::fprintf(stderr, "ondac-dev: no HTTPS stub: %s\n", qPrintable(https.error()));
    return 1;
  }
  // The ports are known only once the stubs are listening, so the document is built from the live
  // objects. A script can start this command, save its output and run `publicip` on the saved file
  // until the seconds are up.
  model::PublicIpSources sources;
  sources.dns.push_back({"stub-dns", "myip.stub.test", true, model::dns_message::kClassIN, "127.0.0.1",
                         std::nullopt, dns.port()});
  sources.stun.push_back({"stub-stun", "127.0.0.1", stun.port()});
  sources.https.push_back({"stub-https", "127.0.0.1:" + std::to_string(https.port()) + "/", std::nullopt});
  // The same document, plus the certificate `publicip` trusts the HTTPS stub by.
  auto doc = *ondac::read_json(model::write_sources_json(sources));
  doc["certificate"] = https.certificate().toStdString();
  std::printf("%s\n", ondac::write_json_value(doc).c_str());
  // Flushed before the loop starts, because the reader needs the document while the stubs are
  // still running and not after they have gone.
  std::fflush(stdout);
  QTimer::singleShot(std::chrono::seconds(seconds), &app, &QCoreApplication::quit);
  app.exec();
  return 0;
}

constexpr Command kCommands[] = {
    {"app", "publicip", "v4|v6 --sources FILE: the public address, asking only FILE's sources",
     publicip_command},
    {"app", "echo-stubs", "--seconds N: loopback DNS, STUN and HTTPS stand-ins, printed as a sources file",
     echo_stubs_command},
};
const Registrar kRegistrar{kCommands};

}  // namespace
}  // namespace ondara::core::public_ip_commands
