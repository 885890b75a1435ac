// Test helper: what a Home Assistant value_template of the bridge's
// discovery configurations reads from a reading, so that a test can check
// that each template's path exists in what the state topic carries. Plain
// string search: GCC 12 warns about <regex> in the sanitizer build.
#pragma once

#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tessaro_sensor_agent::mqtt_bridge {

// The text between `opening` (found at or after `from`) and the next single
// quote, and where that quote is; nothing when either is missing.
inline std::optional<std::string> QuotedAfter(const std::string& text, const std::string& opening,
                                              std::size_t from, std::size_t* quote) {
  std::size_t start = text.find(opening, from);
  if (start == std::string::npos) return std::nullopt;
  start += opening.size();
  const std::size_t end = text.find('\'', start);
  if (end == std::string::npos || end == start) return std::nullopt;
  *quote = end;
  return text.substr(start, end - start);
}

// The value that `value_template` names in `reading` (the JSON of the state
// topic), or null when its path is not there: "value_json.data |
// selectattr('product', 'equalto', 'P') | selectattr('quantity', 'equalto',
// 'Q')" or "value_json.MEMBER".
inline nlohmann::json TemplateValue(const std::string& value_template,
                                    const nlohmann::json& reading) {
  static const std::string kProduct = "value_json.data | selectattr('product', 'equalto', '";
  static const std::string kQuantity = "') | selectattr('quantity', 'equalto', '";
  std::size_t quote = 0;
  if (std::optional<std::string> product = QuotedAfter(value_template, kProduct, 0, &quote)) {
    const std::optional<std::string> quantity =
        QuotedAfter(value_template, kQuantity, quote, &quote);
    if (!quantity || !reading.contains("data")) return nullptr;
    for (const nlohmann::json& value : reading["data"]) {
      if (value["product"] == *product && value["quantity"] == *quantity) return value["value"];
    }
    return nullptr;
  }
  static const std::string kMember = "value_json.";
  std::size_t start = value_template.find(kMember);
  if (start == std::string::npos) return nullptr;
  start += kMember.size();
  std::size_t end = start;
  while (end < value_template.size() &&
         (std::islower(static_cast<unsigned char>(value_template[end])) ||
          value_template[end] == '_')) {
    ++end;
  }
  const std::string member = value_template.substr(start, end - start);
  if (member.empty() || !reading.contains(member)) return nullptr;
  return reading[member];
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
