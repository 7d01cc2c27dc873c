#include "desktop/broker/ssh/private_key.h"

#include <string.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/broker/ssh/ssh_error.h"

namespace pendrel::desktop {
namespace {

// A copy with the terminating NUL that libssh needs, wiped when it goes away.
class WipedCopy {
 public:
  explicit WipedCopy(SecretView text) : text_(text) {}
  WipedCopy(const WipedCopy&) = delete;
  WipedCopy& operator=(const WipedCopy&) = delete;
  ~WipedCopy() { ::explicit_bzero(text_.data(), text_.size()); }
  [[nodiscard]] const char* c_str() const { return text_.c_str(); }

 private:
  std::string text_;
};

struct PassphraseRequest {
  std::optional<SecretView> passphrase;
  bool asked = false;
};

// libssh asks only when the key is encrypted and no passphrase was passed in, so being asked
// is how an encrypted key is recognised.
int answer_passphrase(const char* /*prompt*/, char* buffer, size_t length, int /*echo*/,
                      int /*verify*/, void* userdata) {
  auto& request = *static_cast<PassphraseRequest*>(userdata);
  request.asked = true;
  if (!request.passphrase || request.passphrase->size() >= length) return -1;
  ::memcpy(buffer, request.passphrase->data(), request.passphrase->size());
  buffer[request.passphrase->size()] = '\0';
  return 0;
}

std::string decode_base64(std::string_view text) {
  std::string bytes;
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    if (c == '+') value = 62;
    if (c == '/') value = 63;
    if (value < 0) continue;
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((accumulator >> bits) & 0xff));
    }
  }
  return bytes;
}

// Reads the SSH wire strings of an OpenSSH key's unencrypted header.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : rest_(bytes) {}
  std::optional<std::string_view> string() {
    if (rest_.size() < 4) return std::nullopt;
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      length = (length << 8) | static_cast<unsigned char>(rest_[i]);
    }
    rest_.remove_prefix(4);
    if (length > rest_.size()) return std::nullopt;
    auto value = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return value;
  }
  bool skip(std::size_t count) {
    if (count > rest_.size()) return false;
    rest_.remove_prefix(count);
    return true;
  }

 private:
  std::string_view rest_;
};

// Why a key in OpenSSH's own format cannot be used though it is well formed, or nothing.
std::optional<std::string> openssh_key_obstacle(std::string_view text) {
  constexpr std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  constexpr std::string_view end = "-----END OPENSSH PRIVATE KEY-----";
  auto start = text.find(begin);
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start + begin.size());
  text = text.substr(0, text.find(end));
  const std::string bytes = decode_base64(text);
  constexpr std::string_view magic{"openssh-key-v1\0", std::size_t{15}};
  if (!std::string_view(bytes).starts_with(magic)) return std::nullopt;
  WireReader reader(std::string_view(bytes).substr(magic.size()));
  auto cipher = reader.string();
  auto kdf = reader.string();
  auto kdf_options = reader.string();
  if (!cipher || !kdf || !kdf_options || !reader.skip(4)) return std::nullopt;
  static constexpr std::array<std::string_view, 8> ciphers{"none",       "aes128-ctr", "aes192-ctr",
                                                           "aes256-ctr", "aes128-cbc", "aes192-cbc",
                                                           "aes256-cbc", "3des-cbc"};
  bool known_cipher = false;
  for (std::string_view known : ciphers)
    known_cipher = known_cipher || known == *cipher;
  if (!known_cipher) return "it is encrypted with " + std::string(*cipher);
  if (*kdf != "none" && *kdf != "bcrypt") return "it uses the KDF " + std::string(*kdf);
  auto public_blob = reader.string();
  if (!public_blob) return std::nullopt;
  WireReader public_key(*public_blob);
  auto type = public_key.string();
  if (type && type->starts_with("sk-")) {
    return "it is a security-key type (" + std::string(*type) + ") that needs the device";
  }
  return std::nullopt;
}

// Why a recognised key text cannot be used, or nothing when it is simply not a key.
std::optional<std::string> unsupported_reason(std::string_view text) {
  if (text.find("PuTTY-User-Key-File-") != std::string_view::npos) {
    return "it is in PuTTY's format: convert it to OpenSSH's (puttygen KEY -O private-openssh)";
  }
  if (text.find("---- BEGIN SSH2 ") != std::string_view::npos) {
    return "it is in the SSH2 export format: convert it to OpenSSH's (ssh-keygen -i)";
  }
  return openssh_key_obstacle(text);
}

}  // namespace

std::expected<OwnedKey, ErrorBody> import_private_key(SecretView text,
                                                      std::optional<SecretView> passphrase) {
  WipedCopy copy(text);
  PassphraseRequest request{passphrase, false};
  ssh_key raw = nullptr;
  // The passphrase goes through the callback, never as an argument: that way libssh's asking
  // tells an encrypted key apart from one that is damaged.
  int status =
      ssh_pki_import_privkey_base64(copy.c_str(), nullptr, answer_passphrase, &request, &raw);
  if (status == SSH_OK && raw != nullptr) return OwnedKey(raw);
  const auto reason = unsupported_reason(text);
  if (reason) {
    return std::unexpected(ssh_failure(ErrorCode::key_unsupported,
                                       "the host's private key cannot be used: " + *reason));
  }
  if (request.asked && !passphrase) {
    return std::unexpected(ssh_failure(ErrorCode::key_passphrase_required,
                                       "the host's private key is encrypted and no passphrase "
                                       "is stored for it; a person must add the passphrase"));
  }
  if (request.asked) {
    return std::unexpected(ssh_failure(ErrorCode::key_wrong_passphrase,
                                       "the stored passphrase does not open the host's private "
                                       "key; a person must store the right one"));
  }
  return std::unexpected(ssh_failure(ErrorCode::key_invalid,
                                     "the host's stored private key is not a readable key "
                                     "(damaged or incomplete); a person must store it again"));
}

}  // namespace pendrel::desktop
