#include "qzhelper/failure_words.h"

#include <utility>

namespace qz {

namespace {

// The kinds of the system's failures, by their names without a namespace.
constexpr std::pair<std::string_view, std::string_view> kWords[] = {
    {"ConfigError", "the configuration is refused"},
    {"IniSyntaxError", "the configuration file breaks the INI format"},
    {"SettingsError", "a setting is refused"},
    {"ConversionError", "a value does not read as a number"},
    {"ValueError", "a value does not read as a number"},
    {"KeyError", "a key is missing"},
    {"TypeError", "a value is of the wrong kind"},
    {"FormatError", "a text could not be laid out"},
    {"InputError", "an input is refused"},
    {"OperationalException", "the bot cannot go on without your action"},
    {"DependencyException", "a part the program needs is missing"},
    {"NetworkException", "the network failed"},
    {"DiffPeriodsException", "the candle lengths differ"},
    {"ExchangeError", "the exchange refused the request"},
    {"InsufficientFunds", "the account cannot pay for the order"},
    {"OrderNotFound", "the exchange knows no such order"},
    {"AuthenticationError", "the exchange refused the keys"},
    {"BadSymbol", "the exchange does not know the pair"},
    {"InvalidOrder", "the exchange refused the order"},
    {"MarketClosed", "the exchange refused the order: the market is not trading"},
    {"RequestRefused", "the exchange refused the request before carrying it out"},
    {"DuplicateOrder", "the exchange holds an order of this client id already"},
    {"BadResponse", "the exchange's answer cannot be read"},
    {"NetworkError", "the exchange could not be reached"},
    {"ExchangeNotAvailable", "the exchange is not available"},
    {"RateLimitExceeded", "the exchange refused for the request rate"},
    {"OrderStateUnknown", "whether the exchange took the order is not known"},
    {"RefusalInDoubt", "the exchange refused the order and may hold an earlier copy of it"},
    {"TelegramError", "the chat service failed"},
    {"TelegramFloodError", "the chat service refused for flooding"},
    {"TelegramRefusal", "the chat service refused"},
    {"DatabaseError", "the store failed"},
    {"StoreDamaged", "the store is damaged"},
    {"InvalidCandleRow", "a candle is refused"},
    {"JournalWriteError", "the order journal could not be written"},
    {"HttpError", "the service could not be reached"},
    {"HttpStatusError", "the service refused the request"},
    {"JsonDecodeError", "the service's answer cannot be read"},
    {"PriceHistoryError", "the price service failed"},
    {"CandleFileError", "a candle file is refused"},
    {"CsvError", "a CSV file is refused"},
    {"BotStopped", "the stop ended the run"},
    {"ExitRequest", "the program's end was asked for"},
};

// Kinds that name no more than that something failed.
constexpr std::string_view kPlain[] = {"Error", "Exception", "UnknownError", "unknown", ""};

}  // namespace

std::string failure_heading(std::string_view kind) {
  for (const std::string_view plain : kPlain)
    if (kind == plain) return "an error";
  std::string_view name = kind;
  if (name.substr(0, 5) != "std::") {
    if (const std::size_t cut = name.rfind("::"); cut != std::string_view::npos) name = name.substr(cut + 2);
  }
  for (const auto& [known, words] : kWords)
    if (name == known) return std::string(words) + " (" + std::string(name) + ")";
  return "an error (" + std::string(name) + ")";
}

}  // namespace qz
