/*
 * Turns an exchange's order record into typed facts. Each key is looked up through one lambda that
 * treats missing and null alike; the text and figure lambdas build on it, so a bad value leaves
 * its own field unset and the rest are still read. A record that is no JSON object returns early
 * with just the reason set.
 */
#include "qzexchange/order/record_facts.h"

#include <cmath>
#include <exception>

#include "qzexchange/internal/order_record.h"
#include "qzhelper/pyformat.h"

namespace qz {

namespace {

constexpr const char* kNoMap = "the record is no map";

}  // namespace

RecordFacts record_facts(const OrderRecord& record) {
  RecordFacts f;
  if (!record.is_object()) {
    f.unreadable = kNoMap;
    return f;
  }
  auto value = [&](const char* key) -> const OrderRecord* {
    auto it = record.find(key);
    return it == record.end() || it->is_null() ? nullptr : &*it;
  };
  auto text = [&](const char* key) -> std::optional<std::string> {
    const OrderRecord* v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  };
  // A figure, or none with why it is none ("" when the record gives none).
  auto number = [&](const char* key, std::optional<double>& out) -> std::string {
    const OrderRecord* v = value(key);
    if (!v) return "";
    double read = 0.0;
    try {
      read = internal::record_number(*v, key);
    } catch (const std::exception&) {
      return pyfmt("'{}' is no number", key);
    }
    if (!std::isfinite(read)) return pyfmt("'{}' is {}", key, read);
    out = read;
    return "";
  };
  if (const OrderRecord* v = value("id")) f.id = internal::order_id_of(*v);
  f.client_id = text("clientOrderId").value_or("");
  f.symbol = text("symbol").value_or("");
  if (const std::optional<std::string> status = text("status")) f.state = state_of_status(*status);
  if (const std::optional<std::string> side = text("side")) {
    f.tells_side = true;
    f.side = side_of(*side);
  }
  f.type = text("type");
  for (const auto& [key, out] : {std::pair<const char*, std::optional<double>*>{"amount", &f.amount},
                                 {"filled", &f.filled},
                                 {"cost", &f.cost}}) {
    // The list's order decides which reason is kept: with "lots" as filled and an array as cost,
    // the filled one stays. The loop runs on, so a later figure is still read.
    if (std::string why = number(key, *out); !why.empty() && f.unreadable.empty()) f.unreadable = why;
  }
  // The returned reason is dropped, so an unreadable price or timestamp stays unset without
  // marking the record unreadable.
  number("price", f.price);
  number("timestamp", f.created_ms);
  return f;
}

}  // namespace qz
