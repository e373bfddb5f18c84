// A library's debug level: one integer for the whole process, 0 at load,
// set once at start-up from the section "debug" and read afterwards.
//   inline qz::DebugLevel dbg_module;  (one per library, in its own namespace)
//   if (dbg_module >= 2) qz::print("DBG ...");
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace qz {

class DebugLevel {
 public:
  constexpr DebugLevel() = default;
  // A library whose level starts above 0 (inline qz::DebugLevel dbg_module{1};).
  constexpr explicit DebugLevel(int initial) : level_(initial) {}
  operator int() const { return level_.load(std::memory_order_relaxed); }
  int get() const { return *this; }
  void set(int level) { level_.store(level, std::memory_order_relaxed); }
  // A level read from a setting: beyond the range of int it is as chatty (or as
  // quiet) as the largest (smallest) int; it never wraps around.
  void set_clamped(std::int64_t level);
  // The text of a debug setting ("2", " -1 "); throws ConversionError and keeps
  // the old level on anything that is not a whole number.
  void set_from_text(std::string_view text, std::string_view key = {});

 private:
  std::atomic<int> level_{0};
};

}  // namespace qz
