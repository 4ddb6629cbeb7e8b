#pragma once
// Who made an executable, from its code signature, and the evidence that an administrator manages
// a process. Linux executables carry no code signature and the system keeps no management
// profiles, so every answer here is the designed "not known" one: no developer, not notarized,
// no evidence.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondara/model/wire/records.hpp"

namespace ondara::model {

// What an executable's signature says.
struct SignerDetails {
  std::optional<std::string> developer;  // the organisation of the signing certificate
  bool notarized = false;
  bool operator==(const SignerDetails&) const = default;
};

// The developer in a certificate's subject summary: after the first ":", without a trailing
// "(TEAMID)", trimmed. "Developer ID Application: Example Ltd (AB12CD34EF)" gives "Example Ltd".
std::string developer_name(std::string_view summary);

// Reads one executable's signature; called on a worker thread, so it must be thread-safe.
class SignatureReader {
 public:
  virtual ~SignatureReader() = default;
  // Whether this system has code signatures to read at all.
  virtual bool available() const = 0;
  virtual SignerDetails read(const std::string& path) = 0;
};

// The reader of this system: nothing to read, the file is never opened.
class UnsignedSystemReader final : public SignatureReader {
 public:
  bool available() const override { return false; }
  SignerDetails read(const std::string&) override { return {}; }
};

namespace ManagedPolicy {
// The lines that show a profile manages the process: none on this system, and nothing is read or
// cached to find that out.
std::vector<std::string> evidence(const ProcessSample& s);
}  // namespace ManagedPolicy

}  // namespace ondara::model
