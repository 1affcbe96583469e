// Checking for a newer version and installing it on the user's consent.
//
// The installer is never piped from the network into a shell: it is downloaded into a private
// temporary folder together with its detached Ed25519 signature and run with `sh <file>` only
// when the signature verifies against the public key fixed at build time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"

namespace tamblet::update {

// Everything one update sequence depends on, so that it can run without the real environment.
struct FlowConfig {
  std::string current_version;
  std::string base_url;
  // 64 hex digits of the Ed25519 public key; anything else refuses every install.
  std::string public_key_hex;
  // Where `curl` and `sh` are looked up, in PATH syntax.
  std::string search_path;
  // Parent of the private folder that holds the downloaded installer while it is checked.
  std::string temp_root;
};

// The configuration of a real run: the built-in version and key, `base_url`, the process's
// PATH and TMPDIR.
FlowConfig config_from_environment();

// `check_and_update`: starts the update flow on its own thread and answers null at once.
Outcome check_and_update(const json& args, const Services& io);

// One whole sequence: version request, at most two message boxes and at most one installer
// run. Every outcome is told in a message box.
void run_update_flow(const Services& io, const FlowConfig& config);

// TAMBLET_BASE_URL when it is set and valid UTF-8 (even when empty), else the built-in default.
std::string base_url();

// The server's answer as shown to the user: UTF-8 with invalid sequences replaced by U+FFFD,
// surrounding whitespace and then every leading `v` removed.
std::string clean_version_text(std::string_view body);

// One unsigned number per dot-separated piece; a piece's text after its first `-` is dropped
// and whatever does not read as a number counts as 0.
std::vector<std::uint64_t> parse_version(std::string_view text);

// Whether `latest` is strictly newer than `current`, missing components counting as 0.
bool is_newer(std::string_view latest, std::string_view current);

// The signature file next to the installer, install.sh.sig: the 64-byte detached Ed25519
// signature (libsodium's crypto_sign_detached over the exact bytes of install.sh) written as
// 128 hex digits of either case, optionally surrounded by ASCII whitespace (a final newline is
// fine). Text rather than raw bytes, so it can be published and checked like the key itself.
// Returns the raw signature, or nothing when the text is not of that form.
std::optional<std::vector<unsigned char>> parse_signature(std::string_view text);

// Whether `signature_text` (the format above) is a valid signature of `data` by the key.
bool signature_verifies(std::string_view data, std::string_view signature_text,
                        std::string_view public_key_hex);

}  // namespace tamblet::update
