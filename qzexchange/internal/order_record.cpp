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

RecordFacts read_order_record(const OrderRecord& record) {
  RecordFacts f;
  if (!record.is_object()) return f;
  auto value = [&](const char* key) -> const OrderRecord* {
    auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
  };
  if (const auto* v = value("id")) f.id = order_id_of(*v);
  if (const auto* v = value("clientOrderId"); v && v->is_string()) f.client_id = v->get<std::string>();
  if (const auto* v = value("status"); v && v->is_string()) f.status = v->get<std::string>();
  try {
    if (const auto* v = value("amount")) f.amount = record_number(*v, "amount");
    if (const auto* v = value("filled"); v && !v->is_null()) f.filled = record_number(*v, "filled");
    if (const auto* v = value("cost"); v && !v->is_null()) f.cost = record_number(*v, "cost");
  } catch (...) {
    f.error = std::current_exception();
  }
  return f;
}

RecordFacts read_record(const OrderRecord& record, Placement& p) {
  RecordFacts f = read_order_record(record);
  if (f.id) p.orderid = *f.id;
  if (f.client_id && p.client_id.empty()) p.client_id = *f.client_id;
  if (f.status) p.status = *f.status;
  if (f.amount) p.wantedamount = *f.amount;
  if (f.filled) p.filledamount = *f.filled;
  if (f.cost) p.cost = *f.cost;
  if (f.error) std::rethrow_exception(f.error);
  return f;
}

}  // namespace qz::internal
