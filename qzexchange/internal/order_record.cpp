#include "qzexchange/internal/order_record.h"

#include <cstdint>
#include <stdexcept>

#include "qzhelper/convert.h"
#include "qzhelper/strings.h"

namespace qz::internal {

double record_number(const OrderRecord& value, const char* key) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return to_float(value.get<std::string>(), key);
  throw std::invalid_argument(std::string("order reply: '") + key + "' is no number");
}

std::string record_text(const OrderRecord& record) {
  return strip_control(record.dump(-1, ' ', false, OrderRecord::error_handler_t::replace));
}

std::string order_id_of(const OrderRecord& id) {
  if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
  if (id.is_number_float()) return std::to_string(static_cast<std::int64_t>(id.get<double>()));
  if (id.is_string()) {
    const std::string& s = id.get_ref<const std::string&>();
    try {
      return std::to_string(to_int(s));
    } catch (const std::exception&) {
      return s;
    }
  }
  return record_text(id);
}

bool read_record(const OrderRecord& record, TrackedOrder& order) {
  if (!record.is_object()) return false;
  auto value = [&](const char* key) -> const OrderRecord* {
    auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
  };
  if (const auto* v = value("id")) {
    if (std::string id = order_id_of(*v); !id.empty()) order.id = std::move(id);
  }
  if (const auto* v = value("clientOrderId"); v && v->is_string() && order.client_id.empty())
    order.client_id = v->get<std::string>();
  if (const auto* v = value("status"); v && v->is_string()) order.status = v->get<std::string>();
  if (const auto* v = value("amount")) order.amount = record_number(*v, "amount");
  bool told_fill = false;
  if (const auto* v = value("filled"); v && !v->is_null()) {
    order.filled = record_number(*v, "filled");
    told_fill = true;
  }
  if (const auto* v = value("cost"); v && !v->is_null()) order.cost = record_number(*v, "cost");
  return told_fill;
}

bool read_anew(const OrderRecord& record, const TrackedOrder& before, double filled_untold,
               TrackedOrder& now) {
  now = before;
  now.status.clear();
  now.filled = filled_untold;
  now.cost = 0.0;
  now.amount = 0.0;
  const bool told = read_record(record, now);
  if (!(now.amount > 0.0)) now.amount = before.amount;
  return told;
}

}  // namespace qz::internal
