/*
 * Turns the text of a machine id into a 12-digit lowercase hex name by parsing two 128-bit ids
 * into bytes, hashing one with the other as key, and spelling out the start of the digest.
 */
#include "mqtt_bridge/machine_identity.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

using Id128 = std::array<unsigned char, 16>;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits, as systemd writes a 128-bit id; nullopt for anything else.
std::optional<Id128> ParseId128(const std::string& text) {
  if (text.size() != 32) return std::nullopt;
  Id128 id{};
  // The length test above keeps 2 * i + 1 at 31 or below. The pair "a7" gives 10 and 7, so the
  // byte 167.
  for (std::size_t i = 0; i < id.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return id;
}

}  // namespace

std::optional<std::string> MachineSpecificName(const std::string& machine_id) {
  std::string text = machine_id;
  // Only one newline is removed: 33 characters become 32, while a second line end or a space makes
  // the parse fail.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const std::optional<Id128> key = ParseId128(text);
  const std::optional<Id128> application = ParseId128(kBridgeApplicationId);
  if (!key || !application) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key->data(), static_cast<int>(key->size()), application->data(),
           application->size(), digest, &length) == nullptr ||
      length < 6) {
    return std::nullopt;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string name;
  // Six bytes give twelve digits, high half first: 0x3f becomes "3f".
  for (unsigned int i = 0; i < 6; ++i) {
    name += kDigits[digest[i] >> 4];
    name += kDigits[digest[i] & 0xf];
  }
  return name;
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
