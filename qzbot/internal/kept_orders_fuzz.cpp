// The reader of the orders a stop kept beside the store, on any file: a
// list of orders (a paper fill's with its account) or InputError, in bounded time and memory; what reads is
// written back to the same text, and a start takes the file in without
// throwing, its orders in the journal and the store.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qzbot/internal/kept_orders.h"
#include "qzexchange/order/order_journal.h"
#include "qzhelper/input_error.h"
#include "qzsim/clock.h"
#include "testsupport/fuzz_support.h"
#include "testsupport/memory_order_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::testing::quiet_stdout();
  static const std::string path = qz::testing::fuzz_scratch_path("candles.db.unwritten");
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto text_of = [](const qz::bot::KeptFile& f) {
      return qz::bot::kept_orders_text(f.orders, f.paper);
    };
    const std::string written = text_of(qz::bot::kept_orders_of(text, "the file"));
    qz::testing::fuzz_check(text_of(qz::bot::kept_orders_of(written, "the file")) == written,
                            "the orders read back otherwise");
  } catch (const qz::InputError&) {
  }
  qz::testing::write_fuzz_file(path, data, size);
  qz::sim::ManualClock clock(1000.0);
  qz::testing::MemoryOrderStore store;
  qz::OrderJournal journal(clock, [](const qz::TrackedOrder&) { return qz::OrderReport{}; });
  journal.open(&store);
  qz::bot::KeptOrders kept(path);
  kept.take_into(journal);
  qz::testing::fuzz_check(store.kept.size() == journal.orders().size(), "an order taken in was not written");
  return 0;
}
