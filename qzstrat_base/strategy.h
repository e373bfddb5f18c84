// TradeAbstractStrategy: the interface through which the bot and the backtester
// drive a strategy, and the state every strategy shares (settings, info store,
// per-pair results, market range, trend cache, stop-loss check).
//
//   class MyStrategy : public qz::TradeAbstractStrategy { ...the six pure virtuals... };
//   MyStrategy s;
//   s.strat_loadconfigdict({{"sl_usage", "yes"}, {"cache_enable", "yes"}});
//   s.strat_getcrontab();
//   qz::OrderList orders = s.strat_checkstoploss(owned, "stoploss/bot");
//
// One object is used by one thread; nothing here is locked. Strategies keep all
// their state in the object, so several objects can run side by side.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "qzhelper/ordered_map.h"
#include "qzhelper/timetable.h"
#include "qzhelper/tradeorder.h"
#include "qzpairs/qzpair.h"
#include "qzstrat_base/settings_check.h"
#include "qzstrat_base/strategy_types.h"
#include "qzstrat_base/typed_settings.h"

namespace qz {

// The cache switch (strat_loadconfigdict): on exactly for "yes".
inline constexpr KnownSetting kCacheSwitchKeys[] = {{"cache_enable", SettingForm::yes_no}};
// The account's figures that the programs merge in before the checks, and the
// dust limit; a strategy that reads them lists them.
inline constexpr KnownSetting kAccountKeys[] = {{"equity", SettingForm::number},
                                                {"balance_usdt", SettingForm::number},
                                                {"startbalance_usdt", SettingForm::number},
                                                {"dustlimit_usdt", SettingForm::number}};

// Appends `block` to `keys`. Reserving first also keeps g++ 12 at -O3 from a
// false -Wstringop-overflow on the insert (it sizes the new block by the old
// capacity).
inline void add_keys(std::vector<KnownSetting>& keys, std::span<const KnownSetting> block) {
  keys.reserve(keys.size() + block.size());
  keys.insert(keys.end(), block.begin(), block.end());
}

// The pair map (pair name -> pair, "BTC/USDT" first). It owns the pairs.
using PairDict = OrderedMap<std::string, QZPair>;
// Lists of pairs (owned pairs, rankings) point at the pairs of the pair map.
using PairList = std::vector<QZPair*>;

class TradeAbstractStrategy {
 public:
  TradeAbstractStrategy() = default;
  virtual ~TradeAbstractStrategy() = default;
  TradeAbstractStrategy(const TradeAbstractStrategy&) = default;
  TradeAbstractStrategy& operator=(const TradeAbstractStrategy&) = default;

  // Debug level of this object: an integer or its text, clamped to the range
  // of int. A text that is no whole number throws ConversionError naming the
  // setting debug_qzstrat_<strat_name()> and leaves the level at 0.
  virtual void setdebug(const Value& debug);
  virtual int getdebug() const;
  // The strategy's short name as the settings spell it ("quadreg"); empty in
  // the base.
  virtual std::string strat_name() const { return {}; }

  // ---- info store ----
  virtual void strat_clearinfo();
  // "names", "buysell", "show"; no value for a selector the strategy does not know.
  virtual std::optional<InfoStore> strat_getinfo(const std::string& infotype) = 0;
  // Stores "no value" under a type not yet present, then returns what is stored.
  virtual InfoValue strat_getoneinfo(const std::string& infotype);
  // The stored entry itself, added with no value like strat_getoneinfo does:
  // for the checks that count into it, where a copy of the growing counts at
  // every check would be thrown away.
  InfoValue& strat_infoslot(const std::string& infotype);
  virtual void strat_addinfo(const std::string& infotype, InfoValue infotext);
  virtual void strat_createinfos(PairDict& pairdict) = 0;

  // Builds the schedule from the settings; sets `timetable` and `candleseconds`.
  virtual StratTimeTable strat_getcrontab() = 0;

  // ---- settings ----
  // Replaces `config` with a settings file (JSON with # comments), merging its
  // secrets file when `use_secrets` is 1. On any failure: prints the failure and
  // "\nError in config '<file>' ...", waits 5 s, throws ExitRequest{1}.
  virtual void strat_loadconfigfile(const std::string& stratconfig);
  // Merges `stratdict` into `config` and recomputes `cache_enabled`. The texts
  // it brings are converted to numbers here, once (Value::keep_readings).
  virtual void strat_loadconfigdict(const StratConfig& stratdict);
  // strat_loadconfigdict of the one entry `key` -> `value`, without building a
  // map: the figures a program merges in at every check (equity, balances).
  void strat_setconfigvalue(SettingKey key, Value value);
  virtual void strat_printparams(std::ostream& filehandle) = 0;
  // The rules over its settings a set must keep for the strategy to run with
  // it (settings_check.h) beyond the limits of single settings; the base has
  // none.
  virtual std::vector<SettingRule> strat_settingrules() const { return {}; }
  // The limits of its single settings (setting_limits.h), which the settings
  // page states; the base has the stop-loss check's (kStopLossLimits).
  virtual std::vector<SettingLimit> strat_settinglimits() const;
  // Throws SettingsError, naming key and value, for the first candidate of
  // `grid` that breaks a rule: the schedule's (add_schedule_rules), the
  // strategy's, its limits, then that each key strat_settingkeys marks as a
  // number or a whole number reads as one. The bot checks its settings at start-up, the backtester its
  // whole grid before the first run.
  void strat_checksettings(const SettingsGrid& grid) const;
  // The settings the strategy reads in its section, the yes/no switches
  // marked (known_settings.h): the programs warn about every other key they
  // find there. The base has those that the base reads for any strategy: the
  // time table, the cache switch and the stop-loss check's.
  virtual std::vector<KnownSetting> strat_settingkeys() const;

  // ---- market range ----
  // Stores the text upper-cased, as it is (no splitting).
  virtual void strat_setrangecoins(const std::string& rangecoins);
  virtual void strat_setrange(std::int64_t i_range, const std::string& s_range,
                              std::optional<RangeTrends> data);
  virtual MarketRange strat_getrange() const;
  // The names in `rangecoins`, upper-cased and split at single blanks (two
  // blanks give an empty name); split again only when the text has changed.
  // `rangecoins` must hold a value.
  const std::vector<std::string>& strat_rangecoin_names();

  // Makes the strategy start the next run as a new one: empties the pair data
  // and the info store, puts the market range back to (0, "none", no data)
  // and the range the checks switch from back to side; keeps settings, range
  // coins, debug level and the trend cache.
  virtual void strat_clearstrat();
  virtual void strat_initbacktest(PairDict& pairdict);
  // True when strat_initbacktest reads the pairs' full-candle windows; a
  // backtest run fills them only then.
  virtual bool strat_readsfullwindow() const { return false; }
  virtual RangeTrends calc_rangetrends(PairDict& pairdict) = 0;

  // ---- stop-loss ----
  // `ownedpairs` must hold the "BTC/USDT" pair; `strattype` is tested for
  // "backtest"; `logfile` is the backtest run log (nullptr in the bot).
  virtual OrderList strat_checkstoploss(const PairList& ownedpairs, const std::string& strattype,
                                        std::ostream* logfile = nullptr);
  virtual OrderList strat_checkstoploss_old(const PairList& ownedpairs, const std::string& strattype,
                                            std::ostream* logfile = nullptr);
  // Variant with a trend range per coin; nothing calls it.
  virtual OrderList strat_checkstoploss_new(const PairList& ownedpairs, const std::string& strattype,
                                            std::ostream* logfile = nullptr);

  // One strategy check; no value when the strategy has nothing to say.
  virtual std::optional<OrderList> strat_execute(PairDict& pairdict, const std::string& strattype,
                                                 std::ostream* logfile = nullptr) = 0;

  // ---- per-pair data ----
  virtual void strat_setpairdata(const std::string& pairname, StratPairData data);
  // No value (and nothing stored) for a pair without data.
  virtual std::optional<StratPairData> strat_getpairdata(const std::string& pairname) const;
  virtual const PairDataStore& strat_getallpairdata() const;

  // ---- trend cache ----
  // The cache itself (not a copy); the backtester saves it to files.
  virtual TrendCache& get_cache();
  // Takes `wholecache` over as the cache; the previous one is dropped.
  virtual void set_cache(TrendCache wholecache);

  // ---- state (public: the strategies and the programs read it directly) ----
  StratConfig config;
  PairDataStore pairdata;
  int dbg_module = 0;
  InfoStore stratinfo;
  std::int64_t i_range = 0;
  std::string s_range = "none";
  std::optional<RangeTrends> o_range;
  // Market range that the checks remember from one check to the next
  // (1 bull, 0 side, -1 bear, -2 badbear) and its name (check_steps.h:
  // switch_range). Kept per object, so objects and backtest runs stay
  // independent.
  std::int64_t range_cur = 0;
  std::string range_cur_name = "side";

  // Set by strat_getcrontab.
  std::int64_t candleseconds = 0;
  std::optional<StratTimeTable> timetable;
  // Trend cache and its switch (1 when `cache_enable` is "yes").
  TrendCache cache;
  int cache_enabled = 0;
  // Range coins; no value until strat_setrangecoins.
  std::optional<std::string> rangecoins;

  // The base's settings as typed fields, current with `config`.
  const CommonSettings& common_settings() {
    refresh_settings();
    return common_settings_;
  }

 protected:
  // Reads the typed settings fields again when `config` changed since they
  // were read (its revision); an integer compare otherwise, so the checks
  // call it where they read settings.
  void refresh_settings() {
    if (settings_revision_ != config.revision()) {
      resolve_settings();
      settings_revision_ = config.revision();
    }
  }
  // Reads every typed settings field from `config`; throws nothing (a field
  // that cannot be read fails where it is read, as the read by name did). A
  // strategy with fields of its own reads them after the base's.
  virtual void resolve_settings() { common_settings_.resolve(config); }
  // Merges one value as strat_setconfigvalue does, without the cache switch:
  // the account's figures, merged at every candle, update their fields alone.
  void set_setting(SettingKey key, Value value);

 private:
  void merge_setting(SettingKey key, Value value);
  void set_cache_switch();

  // strat_rangecoin_names' last split and the text it was made from.
  std::optional<std::string> rangecoin_split_text_;
  std::vector<std::string> rangecoin_split_;
  CommonSettings common_settings_;
  // The revision of `config` the typed fields were read from (0: none yet).
  std::uint64_t settings_revision_ = 0;
};

}  // namespace qz
