#include "core/base64/base64.h"

#include <array>
#include <cstdint>

namespace zemlor::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<uint8_t, 256> kDecode = make_decode_table();

std::string symbol_error(const char* what, unsigned char byte, size_t index) {
  return std::string(what) + std::to_string(byte) + ", offset " + std::to_string(index) + ".";
}

}  // namespace

std::string encode(std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  // Made at its size and written through a pointer: a push per symbol
  // costs several times the encoding itself on texts of hundreds of MB.
  std::string out(encoded_size(n), '=');
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (n - i >= 1) {  // one or two bytes left: the rest of the group stays "="
    uint32_t v = uint32_t(in[i]) << 16;
    if (n - i == 2) v |= uint32_t(in[i + 1]) << 8;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (n - i == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

bool decode(std::string_view text, std::string& out, std::string& error) {
  // The padding is the run of "=" at the very end; any other "=" is a
  // symbol outside the alphabet.
  size_t data_len = text.size();
  while (data_len > 0 && text[data_len - 1] == '=') --data_len;
  const size_t padding = text.size() - data_len;
  for (size_t i = 0; i < data_len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (kDecode[c] == kInvalid) {
      error = symbol_error("Invalid symbol ", c, i);
      return false;
    }
  }
  const size_t tail = data_len % 4;  // symbols of the last, partial group
  if (tail == 1) {
    error = "Invalid input length: " + std::to_string(data_len);
    return false;
  }
  if (padding != (tail == 0 ? 0 : 4 - tail)) {
    error = "Invalid padding";
    return false;
  }
  if (tail != 0) {
    // Two symbols carry 8 bits (4 unused), three carry 16 (2 unused).
    size_t last = data_len - 1;
    unsigned char c = static_cast<unsigned char>(text[last]);
    uint8_t unused_mask = tail == 2 ? 0x0F : 0x03;
    if (kDecode[c] & unused_mask) {
      error = symbol_error("Invalid last symbol ", c, last);
      return false;
    }
  }

  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  // Made at its size (a partial group of two or three symbols gives one or
  // two bytes) and written through a pointer.
  out.assign(data_len / 4 * 3 + (tail == 0 ? 0 : tail - 1), '\0');
  char* o = out.data();
  size_t i = 0;
  for (; i + 4 <= data_len; i += 4, o += 3) {
    uint32_t v = (uint32_t(kDecode[in[i]]) << 18) | (uint32_t(kDecode[in[i + 1]]) << 12) |
                 (uint32_t(kDecode[in[i + 2]]) << 6) | kDecode[in[i + 3]];
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>((v >> 8) & 0xFF);
    o[2] = static_cast<char>(v & 0xFF);
  }
  if (tail >= 2) {
    uint32_t v = (uint32_t(kDecode[in[i]]) << 18) | (uint32_t(kDecode[in[i + 1]]) << 12);
    if (tail == 3) v |= uint32_t(kDecode[in[i + 2]]) << 6;
    o[0] = static_cast<char>(v >> 16);
    if (tail == 3) o[1] = static_cast<char>((v >> 8) & 0xFF);
  }
  return true;
}

}  // namespace zemlor::base64
