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

}  // namespace qz::internal
