#include "qzbacktest/optimizer/set_table.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "qzhelper/pyformat.h"

namespace qz {

namespace {

// The kind of a packed value, its first byte.
enum Tag : unsigned char { kNone = 0, kFalse = 1, kTrue = 2, kInt = 3, kFloat = 4, kText = 5 };

void put_size(std::string& out, std::size_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7f) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

std::size_t take_size(std::string_view in, std::size_t& pos) {
  std::size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[pos++]);
    n |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return n;
  }
}

template <class T>
void put_raw(std::string& out, T v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out.append(bytes, sizeof(T));
}

template <class T>
T take_raw(std::string_view in, std::size_t& pos) {
  T v;
  std::memcpy(&v, in.data() + pos, sizeof(T));
  pos += sizeof(T);
  return v;
}

void pack_value(std::string& out, const Value& v) {
  if (v.is_text()) {
    out.push_back(static_cast<char>(kText));
    put_size(out, v.as_text().size());
    out += v.as_text();
  } else if (v.is_int()) {
    out.push_back(static_cast<char>(kInt));
    put_raw(out, v.as_int());
  } else if (v.is_float()) {
    out.push_back(static_cast<char>(kFloat));
    put_raw(out, v.as_float());
  } else if (v.is_bool()) {
    out.push_back(static_cast<char>(v.as_bool() ? kTrue : kFalse));
  } else {
    out.push_back(static_cast<char>(kNone));
  }
}

void pack_text(std::string& out, std::string_view text) {
  out.push_back(static_cast<char>(kText));
  put_size(out, text.size());
  out += text;
}

// The value at `pos`, which moves past it.
Value unpack_value(std::string_view in, std::size_t& pos) {
  switch (static_cast<Tag>(in[pos++])) {
    case kText: {
      const std::size_t n = take_size(in, pos);
      const std::string_view text = in.substr(pos, n);
      pos += n;
      return Value(text);
    }
    case kInt:
      return Value(take_raw<std::int64_t>(in, pos));
    case kFloat:
      return Value(take_raw<double>(in, pos));
    case kTrue:
      return Value(true);
    case kFalse:
      return Value(false);
    case kNone:
      break;
  }
  return Value();
}

// Moves `pos` past the value there.
void skip_value(std::string_view in, std::size_t& pos) {
  switch (static_cast<Tag>(in[pos++])) {
    case kText: {
      const std::size_t n = take_size(in, pos);
      pos += n;
      return;
    }
    case kInt:
    case kFloat:
      pos += 8;
      return;
    default:
      return;
  }
}

// The text of the value at `pos` as Value::to_text() gives it; `pos` moves past it.
std::string text_at(std::string_view in, std::size_t& pos) {
  if (static_cast<Tag>(in[pos]) == kText) {
    ++pos;
    const std::size_t n = take_size(in, pos);
    std::string text(in.substr(pos, n));
    pos += n;
    return text;
  }
  return unpack_value(in, pos).to_text();
}

std::string joined_keys(const std::vector<std::string>& keys) {
  std::string joined;
  for (const std::string& k : keys) {
    joined += k;
    joined.push_back('\0');
  }
  return joined;
}

bool same_keys(const ParamSet& set, const SetTable::Shape& shape) {
  if (set.size() != shape.keys.size()) return false;
  std::size_t k = 0;
  for (const auto& entry : set)
    if (entry.first != shape.keys[k++]) return false;
  return true;
}

}  // namespace

SetTable::SetTable() : mutex_(std::make_unique<std::mutex>()) {}

SetTable::SetTable(std::initializer_list<ParamSet> sets) : SetTable() {
  for (const ParamSet& set : sets) push_back(set);
}

SetTable::SetTable(const std::vector<ParamSet>& sets) : SetTable() {
  for (const ParamSet& set : sets) push_back(set);
}

SetTable::SetTable(SetTable&& o) noexcept
    : rows_(std::move(o.rows_)), shapes_(std::move(o.shapes_)), mutex_(std::make_unique<std::mutex>()) {}

SetTable& SetTable::operator=(SetTable&& o) noexcept {
  rows_ = std::move(o.rows_);
  shapes_ = std::move(o.shapes_);
  return *this;
}

SetTable::~SetTable() = default;

std::shared_ptr<const SetTable::Shape> SetTable::make_shape(std::vector<std::string> keys) {
  auto shape = std::make_shared<Shape>();
  shape->index.reserve(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) shape->index.try_emplace(keys[k], k);
  shape->keys = std::move(keys);
  return shape;
}

std::shared_ptr<const SetTable::Shape> SetTable::shape_of(const ParamSet& set) const {
  std::vector<std::string> keys;
  keys.reserve(set.size());
  for (const auto& entry : set) keys.push_back(entry.first);
  std::string joined = joined_keys(keys);
  const std::lock_guard<std::mutex> lock(*mutex_);
  auto& shape = shapes_[std::move(joined)];
  if (!shape) shape = make_shape(std::move(keys));
  return shape;
}

SetTable::Row SetTable::pack(const ParamSet& set) const {
  Row row;
  row.shape = shape_of(set);
  for (const auto& entry : set) pack_value(row.packed, entry.second);
  row.packed.shrink_to_fit();
  return row;
}

void SetTable::push_back(const ParamSet& set) { rows_.push_back(pack(set)); }

void SetTable::push_texts(const std::shared_ptr<const Shape>& keys, const std::vector<std::string>& cells) {
  if (cells.size() != keys->keys.size())
    throw std::invalid_argument(
        pyfmt("SetTable::push_texts(): {} values for {} columns", cells.size(), keys->keys.size()));
  Row row;
  row.shape = keys;
  std::size_t bytes = 0;
  for (const std::string& c : cells) bytes += c.size() + 2;
  row.packed.reserve(bytes);
  for (const std::string& c : cells) pack_text(row.packed, c);
  rows_.push_back(std::move(row));
}

void SetTable::replace_packed(std::string& packed, std::string&& next) {
  if (next.size() <= packed.capacity()) {
    packed.assign(next);
    return;
  }
  // A new block of the size needed, not twice the old one.
  next.shrink_to_fit();
  packed = std::move(next);
}

ParamSet SetTable::get(std::size_t i) const {
  if (i >= rows_.size())
    throw std::out_of_range(pyfmt("parameter set {} asked for, but only {} are loaded", i, rows_.size()));
  const Row& row = rows_[i];
  std::vector<std::pair<std::string, Value>> entries;
  entries.reserve(row.shape->keys.size());
  std::size_t pos = 0;
  for (const std::string& key : row.shape->keys) entries.emplace_back(key, unpack_value(row.packed, pos));
  return ParamSet(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

void SetTable::put(std::size_t i, const ParamSet& set) {
  if (i >= rows_.size())
    throw std::out_of_range(pyfmt("parameter set {} asked for, but only {} are loaded", i, rows_.size()));
  Row& row = rows_[i];
  if (same_keys(set, *row.shape)) {
    std::string packed;
    packed.reserve(row.packed.size());
    for (const auto& entry : set) pack_value(packed, entry.second);
    replace_packed(row.packed, std::move(packed));
    return;
  }
  row = pack(set);
}

std::optional<Value> SetTable::cell(std::size_t i, std::string_view key) const {
  const Row& row = rows_.at(i);
  const auto at = row.shape->index.find(std::string(key));
  if (at == row.shape->index.end()) return std::nullopt;
  std::size_t pos = 0;
  for (std::size_t k = 0; k < at->second; ++k) skip_value(row.packed, pos);
  return unpack_value(row.packed, pos);
}

void SetTable::set_cell(std::size_t i, std::string_view key, const Value& value) {
  Row& row = rows_.at(i);
  const auto at = row.shape->index.find(std::string(key));
  if (at == row.shape->index.end()) {
    ParamSet set = get(i);
    set.insert_or_assign(key, value);
    row = pack(set);
    return;
  }
  std::size_t from = 0;
  for (std::size_t k = 0; k < at->second; ++k) skip_value(row.packed, from);
  std::size_t to = from;
  skip_value(row.packed, to);
  std::string packed;
  pack_value(packed, value);
  const std::size_t size = row.packed.size() - (to - from) + packed.size();
  if (size <= row.packed.capacity()) {
    row.packed.replace(from, to - from, packed);
    return;
  }
  std::string next;
  next.reserve(size);
  next.append(row.packed, 0, from).append(packed).append(row.packed, to);
  replace_packed(row.packed, std::move(next));
}

bool SetTable::texts(std::size_t i, const std::vector<std::string>& keys, std::vector<std::string>& out,
                     std::string* missing) const {
  const Row& row = rows_.at(i);
  out.resize(keys.size());
  std::size_t pos = 0;
  if (row.shape->keys == keys) {
    for (std::size_t k = 0; k < keys.size(); ++k) out[k] = text_at(row.packed, pos);
    return true;
  }
  // The row's own order: every value's place first, then the keys asked.
  std::vector<std::size_t> starts(row.shape->keys.size());
  for (std::size_t k = 0; k < starts.size(); ++k) {
    starts[k] = pos;
    skip_value(row.packed, pos);
  }
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const auto at = row.shape->index.find(keys[k]);
    if (at == row.shape->index.end()) {
      if (missing != nullptr) *missing = keys[k];
      return false;
    }
    std::size_t p = starts[at->second];
    out[k] = text_at(row.packed, p);
  }
  return true;
}

void SetTable::keep(const std::vector<std::size_t>& order) {
  std::vector<Row> kept;
  kept.reserve(order.size());
  for (const std::size_t i : order) kept.push_back(std::move(rows_.at(i)));
  rows_ = std::move(kept);
}

std::size_t SetTable::row_bytes(std::size_t columns, std::size_t text_bytes) {
  // The row, its packed values (a kind and a length byte each) and the
  // allocation that holds them.
  constexpr std::size_t kAllocation = 16;
  return sizeof(Row) + kAllocation + 2 * columns + text_bytes;
}

std::size_t SetTable::bytes() const {
  std::size_t n = rows_.capacity() * sizeof(Row);
  for (const Row& row : rows_) n += row.packed.capacity() + 16;
  return n;
}

}  // namespace qz
