#include "qztelegram/internal/locale.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qz::telegram_internal {

namespace {

std::string locale_name_from_environment() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return "";
}

}  // namespace

DefaultLocale default_locale() {
  DefaultLocale result;
  std::string name = locale_name_from_environment();
  const std::size_t cut = name.find_first_of(".@");
  std::string language = name.substr(0, cut);
  result.language = (language == "C" || language == "POSIX") ? "" : language;

  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr))
    loc = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  if (loc != static_cast<locale_t>(nullptr)) {
    result.encoding = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
  }
  return result;
}

bool encodable(const std::string& text, const std::string& encoding) {
  iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
  // NOLINTNEXTLINE(performance-no-int-to-ptr): (iconv_t)-1 is iconv_open's failure value.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::vector<char> in(text.begin(), text.end());
  std::vector<char> out(text.size() * 8 + 16);
  char* inp = in.data();
  std::size_t inleft = in.size();
  char* outp = out.data();
  std::size_t outleft = out.size();
  const std::size_t rc = iconv(cd, &inp, &inleft, &outp, &outleft);
  // glibc counts characters converted in an implementation-defined way as
  // irreversible conversions: those are losses too.
  const bool ok = rc == 0 && inleft == 0;
  iconv_close(cd);
  return ok;
}

}  // namespace qz::telegram_internal
