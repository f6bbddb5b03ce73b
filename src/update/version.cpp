#include "update/version.h"

#include <array>
#include <cstdint>
#include <optional>

#include "base/text.h"
#include "base/text_unicode.h"

namespace tingchao {
namespace {

// An unsigned decimal number of at most 32 bits: digits only, no sign.
std::optional<uint32_t> parsePart(std::string_view part) {
  if (part.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<std::array<uint32_t, 3>> versionNumbers(std::string_view text) {
  auto normalized = normalizeVersion(text);
  if (!normalized) return std::nullopt;
  auto parts = splitString(*normalized, '.');
  std::array<uint32_t, 3> numbers{};
  for (size_t i = 0; i < 3; ++i) numbers[i] = *parsePart(parts[i]);
  return numbers;
}

}  // namespace

Result<std::string> normalizeVersion(std::string_view text) {
  std::string_view v = trimUnicodeSpace(text);
  if (startsWith(v, "v")) v.remove_prefix(1);
  v = trimUnicodeSpace(v);
  auto parts = splitString(v, '.');
  if (parts.size() != 3) return Error("版本号必须为 major.minor.patch");
  for (const std::string& part : parts) {
    if (part.empty()) return Error("版本号不能为空");
    if (!parsePart(part)) return Error("版本号必须为数字");
  }
  return std::string(v);
}

int compareVersions(std::string_view a, std::string_view b) {
  auto left = versionNumbers(a);
  auto right = versionNumbers(b);
  if (!left || !right) return 0;
  for (size_t i = 0; i < 3; ++i) {
    if ((*left)[i] < (*right)[i]) return -1;
    if ((*left)[i] > (*right)[i]) return 1;
  }
  return 0;
}

}  // namespace tingchao
