#pragma once
// `ondac hash`: the SHA-256 of the image a process runs and the address of its file-reputation
// page. The digest is computed here, with this program's rights; nothing is uploaded anywhere.

#include <cstdint>
#include <string>

#include "hashing/file_digest.hpp"
#include "lib/result.hpp"
#include "ondac/client.hpp"
#include "ondac/error.hpp"
#include "ondac/output.hpp"

namespace ondac::cli::hash {

// The reads are shared with the app (library ondara_hashing).
using hashing::ImageDigest;
using hashing::ImageError;
using hashing::ImageFailure;
using hashing::kDigestChunkBytes;
using hashing::on_disk_name;
using hashing::OnDisk;
using hashing::ReadError;
using hashing::sha256_fd;
using hashing::sha256_file;
using hashing::sha256_of_running_image;
using hashing::start_ticks_of_stat;

// The host of the file-reputation web service (a build setting); only printed, never contacted.
std::string_view lookup_host();

// "https://<host>/gui/file/<digest>".
std::string lookup_address(std::string_view digest);

Result<Output, CliError> hash(Client& client, std::int32_t pid);

}  // namespace ondac::cli::hash
