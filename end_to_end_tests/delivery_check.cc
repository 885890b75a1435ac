/*
 * Compares sent with arrived readings child by child and gives the matched pairs and the first
 * difference that has no excuse. CheckDeliveries groups both lists by child number, and CheckChild
 * walks one child's sent readings while a cursor moves through the arrived ones. MatchReading
 * decides whether two readings agree, with MatchValue judging each value against the offset that
 * FindCorrection looks up. The groups hold pointers into the caller's vectors, while the pairs
 * hold copies.
 */
#include "end_to_end_tests/delivery_check.h"

#include <cmath>
#include <map>

namespace tessaro_sensor_agent::end_to_end {
namespace {

// The record keeps 15 to 17 significant digits and the monitor the shortest
// text that reads back the same double: both are the agent's double.
bool Near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

// Two absent values agree; an absent and a present one do not.
bool Near(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return Near(*a, *b);
}

const Correction* FindCorrection(const std::vector<Correction>& corrections,
                                 const std::string& serial_number, const ReadingValue& value) {
  // The first fitting entry wins, so a second correction for the same serial number, product and
  // quantity has no effect.
  for (const Correction& correction : corrections) {
    if (correction.serial_number == serial_number && correction.product == value.product &&
        correction.quantity == value.quantity) {
      return &correction;
    }
  }
  return nullptr;
}

// kSame, kCorrected (the correction's offset added) or kDifferent.
ReadingMatch MatchValue(const ReadingValue& arrived, const ReadingValue& sent,
                        const Correction* correction) {
  if (arrived.product != sent.product || arrived.quantity != sent.quantity) {
    return ReadingMatch::kDifferent;
  }
  // Tried before the correction, so an offset of 0 gives kSame and not kCorrected.
  if (Near(arrived.value, sent.value)) return ReadingMatch::kSame;
  if (correction != nullptr && Near(arrived.value, sent.value + correction->offset)) {
    return ReadingMatch::kCorrected;
  }
  return ReadingMatch::kDifferent;
}

bool SameEvents(const std::vector<ReadingEvent>& a, const std::vector<ReadingEvent>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].product != b[i].product || a[i].type != b[i].type || a[i].detected != b[i].detected) {
      return false;
    }
  }
  return true;
}

std::string Describe(const Reading& reading) { return reading.line; }

bool SentUnmonitored(const Reading& reading, const DeliveryRules& rules) {
  for (const auto& [from, to] : rules.unmonitored) {
    // Both ends belong to the span.
    if (reading.finished_at >= from && reading.finished_at <= to) return true;
  }
  return false;
}

// Checks one child device's readings; adds the pairs found.
std::string CheckChild(const std::vector<const Reading*>& sent,
                       const std::vector<const Reading*>& arrived, const DeliveryRules& rules,
                       std::vector<DeliveryPair>& pairs) {
  size_t next = 0;  // the next arrived reading to account for
  for (const Reading* reading : sent) {
    if (next < arrived.size()) {
      // The match is tried before any excuse, so a reading that could have been missing but did
      // arrive is still paired.
      const ReadingMatch match = MatchReading(*arrived[next], *reading, rules.corrections);
      if (match != ReadingMatch::kDifferent) {
        pairs.push_back({*reading, *arrived[next], match == ReadingMatch::kCorrected});
        ++next;
        continue;
      }
    }
    // Applies only until this child's first match: once next is above 0, an early finished_at no
    // longer excuses a gap.
    if (next == 0 && reading->finished_at < rules.registered_at) continue;
    // reported_lost may be unset, and calling an empty std::function throws, hence the test before
    // the call.
    if (!reading->acknowledged || SentUnmonitored(*reading, rules) ||
        (rules.reported_lost && rules.reported_lost(*reading))) {
      continue;
    }
    // Needs the arrived list to be used up. If a later reading has already arrived, this one was
    // overtaken and cannot still be on its way.
    if (next == arrived.size() && reading->finished_at > rules.in_flight_after) continue;
    std::string problem = "the simulator sent " + Describe(*reading) + "\nbut ";
    if (next == arrived.size()) return problem + "it did not arrive";
    return problem + "the monitor printed " + Describe(*arrived[next]) + " in its place";
  }
  // Each sent reading was matched or excused, so what is left at the cursor has no sender.
  if (next < arrived.size()) {
    return "the monitor printed " + Describe(*arrived[next]) +
           "\nwhich the simulator did not send (at this place)";
  }
  return "";
}

}  // namespace

ReadingMatch MatchReading(const Reading& arrived, const Reading& sent,
                          const std::vector<Correction>& corrections) {
  // The equal sizes required here let the loop below index both value lists with one counter;
  // values are compared by position, so their order counts.
  if (arrived.child_number != sent.child_number || arrived.serial_number != sent.serial_number ||
      arrived.timestamp != sent.timestamp || arrived.logger_data != sent.logger_data ||
      arrived.child_detection || !Near(arrived.rssi, sent.rssi) ||
      !Near(arrived.battery_voltage, sent.battery_voltage) ||
      arrived.values.size() != sent.values.size() || !SameEvents(arrived.events, sent.events)) {
    return ReadingMatch::kDifferent;
  }
  ReadingMatch result = ReadingMatch::kSame;
  for (size_t i = 0; i < sent.values.size(); ++i) {
    const ReadingMatch match =
        MatchValue(arrived.values[i], sent.values[i],
                   FindCorrection(corrections, sent.serial_number, sent.values[i]));
    if (match == ReadingMatch::kDifferent) return match;
    // One corrected value marks the whole reading, and the loop goes on because a later value may
    // still differ.
    if (match == ReadingMatch::kCorrected) result = match;
  }
  return result;
}

DeliveryCheck CheckDeliveries(const std::vector<Reading>& sent, const std::vector<Reading>& arrived,
                              const DeliveryRules& rules) {
  std::map<int, std::vector<const Reading*>> sent_by_child, arrived_by_child;
  for (const Reading& reading : sent) sent_by_child[reading.child_number].push_back(&reading);
  for (const Reading& reading : arrived) {
    if (!reading.child_detection) arrived_by_child[reading.child_number].push_back(&reading);
  }
  // Indexing creates an empty list for a child that only arrived. Without it the loop below would
  // pass over that child and its readings would go unreported.
  for (const auto& [child, readings] : arrived_by_child) sent_by_child[child];  // seen on one side
  DeliveryCheck check;
  for (const auto& [child, readings] : sent_by_child) {
    // A child with nothing arrived gets an empty list here; the insertion goes into the other map,
    // not the one being iterated.
    const std::string problem = CheckChild(readings, arrived_by_child[child], rules, check.pairs);
    if (!problem.empty()) {
      check.problem = "child " + std::to_string(child) + ": " + problem;
      return check;
    }
  }
  return check;
}

}  // namespace tessaro_sensor_agent::end_to_end
