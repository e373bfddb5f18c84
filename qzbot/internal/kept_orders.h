// The orders the store refused (another program held its lock, the disk
// was full), kept beside it in "<store>.unwritten" for the next start: as
// soon as the store refuses a change, after each run that left some
// unwritten, and at the stop, which says so on the console, in the log and
// in the chat. A stop-loss sale sent while the store
// refused it lives nowhere else, and once it fills while the bot is down no
// listing shows it any more. The start takes the file's orders into the
// journal (written to the store, followed by their client ids, their fills
// reported once) and removes the file once the store has taken them all. A
// file that does not read is named on the console, in the log and in the
// chat (a report of its orders may be missing) and left where it is (moved
// aside only when new orders are to be kept).
//
//   bot::KeptOrders kept(bot::KeptOrders::file_of(dbfile));
//   std::string said = kept.take_into(journal);   // at the start, the journal open ("" or the chat's word)
//   kept.follow(journal);                    // then each refused change kept at once
//   kept.settle(journal);                    // after each run: kept while the store refuses, then removed
//   for (auto& line : kept.keep(journal)) ...   // at the stop: the chat's lines (HTML), empty when none
//
// The file is one JSON document, {"orders": [{"key": 3, "id": "", "client_id":
// "qz...", "pairname": "ETH/BTC", "side": "sell", ...}, ...]}, every field of
// each order, and for a paper fill the paper account it left ("paper_account":
// {"USDT": 299.6, "BTC/USDT": 0.0}, in the account's order), which the store
// takes only together with the fill; it is written to a temporary file
// beside it and renamed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qzexchange/order/order.h"
#include "qzexchange/order/order_journal.h"

namespace qz::bot {

// What the file keeps: the orders, and the paper fills among them with the
// paper account each left (by the orders' keys).
struct KeptFile {
  std::vector<TrackedOrder> orders;
  UnwrittenPaper paper;
};

// The file's text for `orders` (`paper`: the accounts of their paper fills).
std::string kept_orders_text(const std::vector<TrackedOrder>& orders, const UnwrittenPaper& paper = {});
// What a file's text keeps; throws InputError naming `what` (and the order
// and field at fault) for a text that is no such document, larger than 4 MiB
// or nested deeper than the document is.
KeptFile kept_orders_of(std::string_view text, std::string_view what);

class KeptOrders {
 public:
  explicit KeptOrders(std::string file) : file_(std::move(file)) {}
  ~KeptOrders();
  KeptOrders(const KeptOrders&) = delete;
  KeptOrders& operator=(const KeptOrders&) = delete;
  // "<dbfile>.unwritten" beside the store's real path.
  static std::string file_of(const std::string& dbfile);
  const std::string& file() const { return file_; }

  // At the start, once the journal is open: the file's orders taken in.
  // Returns what the chat is to hear of a file that does not read (plain
  // text), "" otherwise.
  std::string take_into(OrderJournal& journal);
  // After each run: what the store has not taken yet is kept in the file
  // (so that a kill finds it there too), and the file is removed once the
  // store has taken every order of it.
  void settle(const OrderJournal& journal);
  // From now until this object goes: each change the store refuses is
  // kept in the file as soon as the journal keeps it in memory (a chat
  // report delivered in the wait between runs, an order's change in a
  // chat command), so a kill before the next settle finds it there too.
  // Once the file's own orders are taken in (take_into).
  void follow(OrderJournal& journal);
  // At the stop, after the last try to write: the orders the store has not
  // taken kept in the file (said on the console and in the log); the lines
  // the chat is to hear of them, empty when the store has them all.
  std::vector<std::string> keep(const OrderJournal& journal);

 private:
  // Said on the console and in the log; `level` "Info", "Warn" or "ERROR".
  static void say(const std::string& level, const std::string& text);
  // A file that did not read at the start is moved aside before a new one
  // takes its name.
  void set_aside_unread();
  // The journal's unwritten orders into the file; why it failed, or "".
  std::string write(const OrderJournal& journal);

  std::string file_;
  OrderJournal* followed_ = nullptr;
  // The file holds orders of the journal (read at the start, or written here).
  bool holds_ = false;
  bool unread_ = false;
};

}  // namespace qz::bot
