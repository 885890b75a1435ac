// Fuzz target: the status report's JSON and Prometheus writers, for any
// report (the input is the report's wire form, so any figure, text and
// count of children, sinks and failure reasons occurs). The JSON text must
// parse as one object; every Prometheus line must be a HELP or TYPE line
// or a sample "name{label="value",...} number" of a "tessaro_" metric, with
// the label values escaped so that no line breaks inside one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "agent_status.pb.h"
#include "sensorctl/status_json_format.h"
#include "sensorctl/status_prometheus_format.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "status_format_fuzz: %s\n", what);
    std::abort();
  }
}

bool NameCharacter(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         (!first && c >= '0' && c <= '9');
}

// Reads the label set from `at` (just after "{"); returns the position after
// "}", or npos when the set is malformed.
std::size_t SkipLabels(const std::string& line, std::size_t at) {
  while (at < line.size() && line[at] != '}') {
    const std::size_t name_start = at;
    while (at < line.size() && NameCharacter(line[at], at == name_start)) ++at;
    if (at == name_start || line.compare(at, 2, "=\"") != 0) return std::string::npos;
    at += 2;
    while (at < line.size() && line[at] != '"') {
      if (line[at] == '\\') {
        if (at + 1 >= line.size()) return std::string::npos;
        const char escaped = line[at + 1];
        if (escaped != '\\' && escaped != '"' && escaped != 'n') return std::string::npos;
        ++at;
      }
      ++at;
    }
    if (at >= line.size()) return std::string::npos;
    ++at;  // closing quote
    if (at < line.size() && line[at] == ',') ++at;
  }
  return at < line.size() ? at + 1 : std::string::npos;
}

bool SampleValue(const std::string& text) {
  if (text == "NaN" || text == "+Inf" || text == "-Inf") return true;
  if (text.empty()) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

void CheckPrometheus(const std::string& text) {
  Require(!text.empty() && text.back() == '\n', "Prometheus text does not end with a newline");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 7, "# HELP ") == 0 || line.compare(0, 7, "# TYPE ") == 0) {
      Require(line.compare(7, 8, "tessaro_") == 0, "HELP or TYPE of a foreign metric");
      continue;
    }
    Require(line.compare(0, 8, "tessaro_") == 0, "sample of a foreign metric or a broken line");
    std::size_t at = 0;
    while (at < line.size() && NameCharacter(line[at], at == 0)) ++at;
    if (at < line.size() && line[at] == '{') at = SkipLabels(line, at + 1);
    Require(at != std::string::npos && at < line.size() && line[at] == ' ',
            "malformed metric name or label set");
    Require(SampleValue(line.substr(at + 1)), "sample value is no number");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessaro_sensor_status::StatusReport report;
  if (!report.ParseFromArray(data, static_cast<int>(size))) return 0;
  const std::string json = tessaro_sensor_agent::sensorctl::FormatStatusJson(report);
  Require(json.find('\n') == std::string::npos, "JSON text spans lines");
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  Require(!parsed.is_discarded() && parsed.is_object(), "JSON text is no object");
  CheckPrometheus(tessaro_sensor_agent::sensorctl::FormatStatusPrometheus(report));
  return 0;
}
