/*
 * Keeps the orders the store refused in a JSON file beside it and hands them back to the journal
 * at the next start. Writer and reader walk the same field table, so they agree on names and
 * types. In KeptOrders, take_into reads the file, follow has settle run on the journal's notices,
 * settle rewrites or removes the file, and keep makes the last write and words the report. holds_
 * marks a file whose orders this object wrote or took in; unread_ marks one it could not read and
 * must not overwrite unasked.
 */
#include "qzbot/internal/kept_orders.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "qzbot/internal/file_claims.h"
#include "qzexchange/order/order_fields.h"
#include "qzexchange/order/order_journal.h"
#include "qzhelper/bounded_file.h"
#include "qzhelper/console.h"
#include "qzhelper/input_error.h"
#include "qzhelper/json_bounded.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/replace_file.h"
#include "qzhelper/strings.h"

namespace qz::bot {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Far beyond the few orders a stop can leave.
constexpr std::size_t kMaxBytes = std::size_t{4} * 1024 * 1024;
// {"orders": [{..., "paper_account": {...}}]}
constexpr int kMaxDepth = 4;
// What a paper fill's order holds beside its fields: the account it left.
constexpr const char* kPaperAccount = "paper_account";
// A count of look-ups or answers in a row; anything larger is no count the bot wrote.
constexpr std::int64_t kMaxCount = 1'000'000;

// Each table entry holds a pointer to a member, and visit picks the branch by that member's type:
// types with a text of their own are stored as that text, the others as plain JSON values. A field
// added to the table is written without a change here.
Json order_json(const TrackedOrder& t, const UnwrittenPaper& paper) {
  Json j = Json::object();
  for (const OrderField* f : kKeptFileOrder) {
    std::visit(
        [&](auto m) {
          if constexpr (kIsTextOfItsOwn<OrderMemberType<decltype(m)>>) {
            j[f->kept_name] = text_of(t.*m);
          } else {
            j[f->kept_name] = t.*m;
          }
        },
        f->member);
  }
  if (const auto account = paper.find(t.key); account != paper.end()) {
    Json held = Json::object();
    for (const auto& [name, amount] : account->second) held[name] = amount;
    j[kPaperAccount] = std::move(held);
  }
  return j;
}

// One field of the file's order `j` into `t`; a missing field keeps its
// default, but a side, an origin and a state must be there.
void read_field(const Json& j, const OrderField& f, TrackedOrder& t, const std::string& where) {
  // Builds the error and leaves the throw to the caller. The message reads like "the file
  // 'candles.db.unwritten', order 2: 'pairname' is no text".
  auto refuse = [&](const std::string& what) {
    return InputError(pyfmt("{}: '{}' is {}", where, f.kept_name, what));
  };
  const auto it = j.find(f.kept_name);
  std::visit(
      [&](auto m) {
        using T = OrderMemberType<decltype(m)>;
        if (it == j.end()) {
          if constexpr (kIsTextOfItsOwn<T>) throw refuse("no text");
          return;
        }
        const Json& v = *it;
        if constexpr (kIsTextOfItsOwn<T>) {
          // Here and in the branches below, the type is tested before get(): on a mismatch the
          // JSON library throws an exception of its own, which take_into, catching only
          // InputError, would let through.
          if (!v.is_string()) throw refuse("no text");
          const std::optional<T> value = value_of<T>(v.get<std::string>());
          // Only a side's text can name none of its values.
          if (!value) throw refuse("neither buy nor sell");
          t.*m = *value;
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (!v.is_string()) throw refuse("no text");
          t.*m = v.get<std::string>();
        } else if constexpr (std::is_same_v<T, bool>) {
          if (!v.is_boolean()) throw refuse("neither true nor false");
          t.*m = v.get<bool>();
        } else if constexpr (std::is_same_v<T, double>) {
          // Finiteness needs its own test, as NaN is not below 0 either.
          if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0.0)
            throw refuse("no finite number at or above 0");
          t.*m = v.get<double>();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // The sign test also stops numbers too large for the type: 9223372036854775808 turns
          // negative when read as a signed 64-bit value.
          if (!v.is_number_integer() || v.get<std::int64_t>() < 0)
            throw refuse("no whole number at or above 0");
          t.*m = v.get<std::int64_t>();
        } else {
          // The range is checked on the 64-bit value, before the cast to the narrower type could
          // cut it.
          if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > kMaxCount)
            throw refuse(pyfmt("no whole number from 0 to {}", kMaxCount));
          t.*m = static_cast<T>(v.get<std::int64_t>());
        }
      },
      f.member);
}

// The paper account a paper fill left, as the file's order `j` holds it.
PaperHoldings paper_account_of(const Json& j, const std::string& where) {
  // Unlike an order's own numbers, an amount held may be negative; it only has to be finite.
  const std::string head = pyfmt("{}: '{}'", where, kPaperAccount);
  if (!j.is_object()) throw InputError(head + " is no object");
  PaperHoldings held;
  for (const auto& [name, amount] : j.items()) {
    if (name.empty()) throw InputError(head + " names nothing held");
    if (!amount.is_number() || !std::isfinite(amount.get<double>()))
      throw InputError(pyfmt("{}: '{}' is no finite number", head, strip_control(name)));
    held.emplace_back(name, amount.get<double>());
  }
  return held;
}

// All fields are read before the account is stored, because the account is filed under t.key. Two
// orders with one key would overwrite each other's account here; kept_orders_of refuses that
// afterwards.
TrackedOrder order_of(const Json& j, const std::string& where, UnwrittenPaper& paper) {
  if (!j.is_object()) throw InputError(where + " is no object");
  TrackedOrder t;
  for (const OrderField* f : kKeptFileOrder) read_field(j, *f, t, where);
  if (t.client_id.empty() && t.id.empty())
    throw InputError(where + ": neither 'id' nor 'client_id' names it");
  if (t.pairname.empty()) throw InputError(where + ": 'pairname' is empty");
  if (const auto account = j.find(kPaperAccount); account != j.end())
    paper[t.key] = paper_account_of(*account, where);
  return t;
}

}  // namespace

std::string kept_orders_text(const std::vector<TrackedOrder>& orders, const UnwrittenPaper& paper) {
  Json doc = Json::object();
  doc["orders"] = Json::array();
  for (const TrackedOrder& t : orders) doc["orders"].push_back(order_json(t, paper));
  // With `replace`, bytes that are not valid UTF-8 become a replacement character. By default
  // dump() would throw, and one bad byte would keep all the orders out of the file.
  return doc.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// All or nothing: one order that does not read throws, and none of the others is taken.
KeptFile kept_orders_of(std::string_view text, std::string_view what) {
  JsonLimits limits;
  limits.max_bytes = kMaxBytes;
  limits.max_depth = kMaxDepth;
  const Json doc = parse_json_bounded(text, what, limits);
  const std::string name(what);
  if (!doc.is_object() || !doc.contains("orders") || !doc["orders"].is_array())
    throw InputError(name + " holds no list \"orders\"");
  KeptFile out;
  // Orders are counted from 1 in messages, so the first entry is "order 1".
  for (std::size_t i = 0; i < doc["orders"].size(); ++i)
    out.orders.push_back(order_of(doc["orders"][i], pyfmt("{}, order {}", name, i + 1), out.paper));
  // A paper fill's account is found by its order's key.
  for (const auto& entry : out.paper) {
    // A named key, not a structured binding: clang 14 cannot capture one.
    const auto& key = entry.first;
    // With a key on two orders it would be open which one the account belongs to. Orders without
    // an account may share a key.
    if (std::count_if(out.orders.begin(), out.orders.end(),
                      [&](const TrackedOrder& t) { return t.key == key; }) > 1)
      throw InputError(pyfmt("{}: the key {} of a paper order is another order's too", name, key));
  }
  return out;
}

// Built on the resolved path, so a bot started through a symbolic link finds the same file: a link
// to /data/candles.db gives /data/candles.db.unwritten.
std::string KeptOrders::file_of(const std::string& dbfile) {
  return real_path_of(dbfile).string() + ".unwritten";
}

// The level is compared letter by letter: "ERROR" and "Warn" choose the log's level, and any other
// text is logged as info. On the console "Info" shows as a leading "- ", the others by name.
void KeptOrders::say(const std::string& level, const std::string& text) {
  print(level == "Info" ? "- " + text : level + " - " + text);
  auto log = logger("qzbot");
  if (level == "ERROR") {
    log->error(text);
  } else if (level == "Warn") {
    log->warn(text);
  } else {
    log->info(text);
  }
}

// Returns the text for the chat when the file cannot be read, and "" in every other case, also
// when there is no file.
std::string KeptOrders::take_into(OrderJournal& journal) {
  std::error_code ec;
  // Any other doubt about the file (a folder that cannot be searched) is the reader's to name.
  if (fs::symlink_status(file_, ec).type() == fs::file_type::not_found) return "";
  const std::string shown = strip_control(file_);
  const std::string what = "the file '" + shown + "'";
  KeptFile kept;
  try {
    kept = kept_orders_of(read_regular_file(file_, what, kMaxBytes), what);
  } catch (const InputError& e) {
    // Makes the next write() move this file aside instead of replacing it.
    unread_ = true;
    const std::string text = pyfmt(
        "the orders a stop kept beside the store (which refused them) could not be read: {} "
        "- the file is left as it is; the bot follows what the exchange lists open",
        strip_control(e.what()));
    say("ERROR", text);
    // A user who reads only the chat learns it too: a final report of those
    // orders may never come.
    return text + ", and a report of those orders may be missing";
  }
  say("Info",
      pyfmt("{} orders a stop kept in '{}' (the store refused them) taken back", kept.orders.size(), shown));
  // The orders are moved out here, so their count has to be reported before.
  journal.take_in(std::move(kept.orders), kept.paper);
  // Must be set before settle(), which removes the file only when holds_ is true. Otherwise orders
  // the store has just accepted would stay in the file and be taken in again at the next start.
  holds_ = true;
  settle(journal);
  if (holds_) {
    say("Warn", pyfmt("the orders of '{}' are not written down in the store yet: the file stays until it "
                      "takes them",
                      shown));
  }
  return "";
}

// Returns "" on success, else the reason, so no caller has to catch. The unread file is moved away
// first, as replace_file would overwrite it. A failed write leaves holds_ as it was, so an earlier
// file still counts as held.
std::string KeptOrders::write(const OrderJournal& journal) {
  set_aside_unread();
  try {
    replace_file(file_, kept_orders_text(journal.unwritten(), journal.unwritten_paper()));
    holds_ = true;
    return "";
  } catch (const std::exception& e) {
    return strip_control(e.what());
  }
}

// Brings the file in line with the journal: it is rewritten whole while orders are unwritten, and
// removed once there are none.
void KeptOrders::settle(const OrderJournal& journal) {
  const std::vector<TrackedOrder> orders = journal.unwritten();
  if (!orders.empty()) {
    // A kill from here on finds them in the file too (a stop says so).
    if (const std::string why = write(journal); !why.empty())
      say("Warn",
          pyfmt("the orders the store refused could not be kept in '{}' ({})", strip_control(file_), why));
    return;
  }
  // Guards a file that could not be read: holds_ is false then, and an empty journal must not
  // delete it.
  if (!holds_) return;
  std::error_code ec;
  fs::remove(file_, ec);
  if (ec) {
    say("Warn", pyfmt("'{}' could not be removed ({}): its orders are in the store; the next start takes "
                      "them again",
                      strip_control(file_), ec.message()));
  } else {
    say("Info",
        pyfmt("the orders of '{}' are written down in the store: the file is removed", strip_control(file_)));
  }
  // Cleared even when the removal failed, so the warning comes once and not at each later notice.
  holds_ = false;
}

// The journal's callback points to this object and must be taken back before it goes. The journal
// therefore has to outlive it, or at least this call.
KeptOrders::~KeptOrders() {
  if (followed_) followed_->on_unwritten(nullptr);
}

void KeptOrders::follow(OrderJournal& journal) {
  // One journal is followed at a time; the former one must not go on calling settle() for the new
  // one's orders.
  if (followed_) followed_->on_unwritten(nullptr);
  followed_ = &journal;
  journal.on_unwritten([this] { settle(*followed_); });
}

void KeptOrders::set_aside_unread() {
  std::error_code ec;
  // symlink_status does not follow links, so a link that leads nowhere counts as a file to move
  // too.
  if (!unread_ || !fs::exists(fs::symlink_status(file_, ec))) return;
  std::string aside = file_ + ".unread";
  // Looks for a free name, since rename would replace a file moved aside earlier: ".unread" first,
  // then ".unread.2", ".unread.3" and so on.
  for (int n = 2; fs::exists(fs::symlink_status(aside, ec)) && n < 1000; ++n)
    aside = pyfmt("{}.unread.{}", file_, n);
  fs::rename(file_, aside, ec);
  if (!ec) {
    say("Warn", pyfmt("'{}', which did not read at the start, is moved to '{}'", strip_control(file_),
                      strip_control(aside)));
  }
  unread_ = false;
}

// Returns the lines for the chat, escaped for HTML, while console and log get the plain text. With
// nothing unwritten it returns no lines and lets settle() remove a file that is no longer needed.
std::vector<std::string> KeptOrders::keep(const OrderJournal& journal) {
  const std::vector<TrackedOrder> orders = journal.unwritten();
  if (orders.empty()) {
    settle(journal);
    return {};
  }
  const std::string shown = strip_control(file_);
  std::vector<std::string> lines;
  const std::string why = write(journal);
  // The general failure comes first, and the lines per order below then leave out the "kept in"
  // part, so no order is reported as kept when it was not.
  if (!why.empty()) {
    const std::string text = pyfmt(
        "the orders the store refused could not be kept in '{}' ({}): the next start knows of them only "
        "what the exchange lists open",
        shown, why);
    say("ERROR", text);
    lines.push_back(html_escape(text));
  }
  for (const TrackedOrder& t : orders) {
    // The id carries its own trailing blank, so an order without one reads "the buy order for ..."
    // with no double blank.
    const std::string what = pyfmt("the {} order {}for {} (client id {}) was not written down in the store",
                                   side_text(t.side), t.id.empty() ? "" : strip_control(t.id) + " ",
                                   strip_control(t.pairname), strip_control(t.client_id));
    const std::string where = why.empty() ? pyfmt(": kept in '{}' for the next start", shown) : "";
    say("ERROR", what + where);
    lines.push_back(html_escape(what + where));
  }
  return lines;
}

}  // namespace qz::bot
