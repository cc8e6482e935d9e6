/*
 * Converts numbers, dates and text to and from strings, and expands format strings over typed
 * arguments. Floating-point output runs through one chain: Digits18 takes 18 decimal digits,
 * RoundDigits shortens them and FloatToStrF lays them out, with FloatToStr and FormatV on top.
 * Parsing has one worker for floats and one for integers, wrapped in variants that report failure
 * by false, by exception or by a default value. Text is UTF-8, and case folding touches ASCII
 * letters only. Dates count days from 1899-12-30 with the time as a fraction, taken apart by
 * SplitDateTime. Separators and patterns come from the TFormatSettings passed in.
 */
#include "rtl/SysUtils.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ctime>

const TFormatSettings DefaultFormatSettings{};

// A single UTF-16 unit is converted as a one-character string, so half of a surrogate pair becomes
// U+FFFD. VString is assigned last because it is taken from Owned, which holds the converted
// UTF-8.
TVarRec::TVarRec(char16_t v) : Kind(vtString) {
  char16_t one[1] = {v};
  Owned = UTF16ToUTF8(std::u16string_view(one, 1));
  VString = Owned;
}
TVarRec::TVarRec(const std::u16string& s) : Kind(vtString), Owned(UTF16ToUTF8(s)) { VString = Owned; }
// A null pointer gives an empty string; the test is needed because a u16string_view cannot be
// built from null.
TVarRec::TVarRec(const char16_t* s) : Kind(vtString) {
  if (s)
    Owned = UTF16ToUTF8(s);
  VString = Owned;
}

namespace {

// ------------------------------------------------------------ decimal digits
// A decimal value: d[0].d[1]d[2]... * 10^exp; no digits means zero.
struct Decimal {
  String digits;
  // Power of ten of the first digit: 1234.5 has exp 3 and 0.05 has exp -2. When exp is not
  // negative, the integer part therefore has exp + 1 digits.
  int exp = 0;
};

// The 18 significant digits of |v| (correctly rounded), from which every
// format below rounds once more at its own place, halves away from zero.
Decimal Digits18(Extended v) {
  char buf[64];
  // One digit before the point and 17 after it make the 18. The sign is lost here, so callers take
  // it from v themselves.
  std::snprintf(buf, sizeof buf, "%.17Le", std::fabs(v));
  Decimal d;
  const char* p = buf;
  // Digits up to the exponent mark; the separator between them (whatever the
  // C locale makes it) is skipped.
  while (*p && *p != 'e' && *p != 'E') {
    if (*p >= '0' && *p <= '9')
      d.digits += *p;
    ++p;
  }
  if (*p)
    d.exp = std::atoi(p + 1);
  // Zero prints as a row of '0' digits; clearing them gives the empty form that RoundDigits and
  // FixedAbs test for.
  if (std::all_of(d.digits.begin(), d.digits.end(), [](char c) { return c == '0'; })) {
    d.digits.clear();
    d.exp = 0;
  }
  return d;
}

// Keeps keep significant digits (none or fewer when keep <= 0), rounding
// half away from zero; a carry may add a place (9.99 -> 10.0).
Decimal RoundDigits(Decimal d, int keep) {
  if (d.digits.empty())
    return d;
  // A negative keep means the value lies wholly below half a unit of the last wanted place: 0.04
  // with no decimals has exp -2, so keep is -1 and the result is zero.
  if (keep < 0)
    return Decimal{};
  if (keep >= static_cast<int>(d.digits.size())) {
    d.digits.append(static_cast<std::size_t>(keep) - d.digits.size(), '0');
    return d;
  }
  // keep may be 0 here, which leaves only the rounding decision: 0.7 with no decimals has first
  // digit 7 and exp -1, so it rounds up to the single digit 1 with exp 0.
  const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
  d.digits.resize(static_cast<std::size_t>(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9')
      d.digits[static_cast<std::size_t>(i--)] = '0';
    if (i >= 0) {
      ++d.digits[static_cast<std::size_t>(i)];
    } else {
      // All kept digits were 9 and are now 0, so a 1 goes in front and the exponent grows. The
      // last zero is then dropped to hold the count at keep: 995 kept to 2 digits goes 99, 00,
      // 100, 10. With keep 0 there is no zero to drop.
      d.digits.insert(d.digits.begin(), '1');
      ++d.exp;
      if (keep > 0)
        d.digits.pop_back();
    }
  }
  if (std::all_of(d.digits.begin(), d.digits.end(), [](char c) { return c == '0'; }))
    return Decimal{};
  return d;
}

// |v| rounded to n significant digits (exactly n digits; zero gives n zeros).
Decimal ToDecimal(Extended v, int n) {
  n = std::clamp(n, 1, 18);
  Decimal d = RoundDigits(Digits18(v), n);
  // Zero comes back without digits, but FloatToStrF takes the first digit unconditionally, so
  // zeros are filled in while exp stays 0.
  if (d.digits.empty())
    d.digits.assign(static_cast<std::size_t>(n), '0');
  return d;
}

void StripZeros(String& digits) {
  // The last digit stays even if it is '0', so the text cannot become empty.
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
}

bool AllZero(std::string_view s) {
  // Anything other than 1 to 9 passes, the decimal separator included, so finished text such as
  // 0.00 can be judged directly.
  return std::all_of(s.begin(), s.end(), [](char c) { return c < '1' || c > '9'; });
}

// minDigits pads the exponent but never cuts it: 5 with minDigits 3 and plusSign gives +005, and
// -12 with minDigits 0 gives -12.
String ExponentText(int e, int minDigits, bool plusSign) {
  String s = e < 0 ? "-" : (plusSign ? "+" : "");
  String num = std::to_string(e < 0 ? -e : e);
  if (static_cast<int>(num.size()) < minDigits)
    num.insert(0, static_cast<std::size_t>(minDigits) - num.size(), '0');
  return s + num;
}

// Fixed notation of |v| with decimals places, rounded to at most precision
// significant digits.
String FixedAbs(Extended v, int precision, int decimals, char sep) {
  Decimal all = Digits18(v);
  // The digits needed are the exp + 1 before the point plus the decimals: 1234.567 with 2 decimals
  // keeps 3 + 1 + 2 = 6 digits and gives 1234.57. If precision is smaller it wins, and the
  // remaining places show zeros.
  Decimal d = RoundDigits(all, std::min(precision, all.exp + 1 + decimals));
  auto digitAt = [&](int k) {  // the digit for 10^(exp - k)
    // Places outside the kept digits read as 0 on both sides. 0.05 has exp -2, so its first
    // decimal asks for k = -1 and gets 0, and its second asks for k = 0 and gets the 5.
    return k >= 0 && k < static_cast<int>(d.digits.size()) ? d.digits[static_cast<std::size_t>(k)] : '0';
  };
  String intPart, frac;
  // The exponent after rounding counts here: 99.5 with no decimals grows from exp 1 to exp 2 and
  // needs three integer digits, 100.
  if (d.digits.empty() || d.exp < 0) {
    intPart = "0";
  } else {
    for (int i = 0; i <= d.exp; ++i)
      intPart += digitAt(i);
  }
  for (int i = 1; i <= decimals; ++i)
    frac += d.digits.empty() ? '0' : digitAt(d.exp + i);
  return decimals > 0 ? intPart + sep + frac : intPart;
}

// Marks are placed by the number of integer digits still to come, so 1234567.89 is split where 6
// and 3 remain: 1,234,567.89. The text must carry no sign, which would count as a digit;
// FloatToStrF adds the sign afterwards.
String GroupThousands(const String& fixed, char sep, char thousands) {
  std::size_t end = fixed.find(sep);
  if (end == String::npos)
    end = fixed.size();
  String out;
  for (std::size_t i = 0; i < end; ++i) {
    if (i > 0 && (end - i) % 3 == 0)
      out += thousands;
    out += fixed[i];
  }
  out.append(fixed, end, String::npos);
  return out;
}

String Special(Extended v) {
  if (std::isnan(v))
    return "NAN";
  return v < 0 ? "-INF" : "INF";
}

// num is unsigned text, so the sign shows only through the negative layout chosen here. Codes
// without a case of their own take the default: the symbol in front for positive amounts,
// parentheses for negative ones.
String CurrencyText(const String& num, bool neg, const TFormatSettings& fs) {
  const String& c = fs.CurrencyString;
  if (!neg) {
    switch (fs.CurrencyFormat) {
      case 1: return num + c;
      case 2: return c + " " + num;
      case 3: return num + " " + c;
      default: return c + num;
    }
  }
  switch (fs.NegCurrFormat) {
    case 1: return "-" + c + num;
    case 2: return c + "-" + num;
    case 3: return c + num + "-";
    case 4: return "(" + num + c + ")";
    case 5: return "-" + num + c;
    case 6: return num + "-" + c;
    case 7: return num + c + "-";
    case 8: return "-" + num + " " + c;
    default: return "(" + c + num + ")";
  }
}

}  // namespace

// ----------------------------------------------------------------- floats
String FloatToStrF(Extended v, TFloatFormat format, int precision, int digits, const TFormatSettings& fs) {
  // Infinities and NaN leave first, because Digits18 would find no digits in their printed form
  // and treat them as zero.
  if (!std::isfinite(v))
    return Special(v);
  precision = std::clamp(precision, 1, 18);
  // signbit also reports negative zero, so each format below has its own test that keeps the minus
  // off a zero.
  const bool neg = std::signbit(v);
  const char sep = fs.DecimalSeparator;
  switch (format) {
    case ffGeneral: {
      if (v == 0)
        return "0";
      Decimal d = ToDecimal(v, precision);
      StripZeros(d.digits);
      String body;
      const int k = static_cast<int>(d.digits.size());
      // Scientific form starts where the integer part no longer fits the precision, or below
      // 0.0001. With digits 0 and precision 3, 123456 becomes 1.23E5; with precision 15, 0.0001
      // stays fixed while 0.00001 becomes 1E-5.
      if (d.exp >= precision || d.exp < -4) {
        body = d.digits.substr(0, 1);
        if (k > 1)
          body += sep + d.digits.substr(1);
        body += "E" + ExponentText(d.exp, std::clamp(digits, 0, 4), false);
      } else if (d.exp >= 0) {
        // StripZeros may have taken zeros out of the integer part, so they are put back up to the
        // units place: 1200 is held as 12 with exp 3.
        for (int i = 0; i <= d.exp; ++i)
          body += i < k ? d.digits[static_cast<std::size_t>(i)] : '0';
        if (k > d.exp + 1)
          body += sep + d.digits.substr(static_cast<std::size_t>(d.exp) + 1);
      } else {
        // The separator is followed by -exp - 1 zeros: digits 12 with exp -3 give 0.0012.
        body = String("0") + sep + String(static_cast<std::size_t>(-d.exp - 1), '0') + d.digits;
      }
      return neg ? "-" + body : body;
    }
    case ffExponent: {
      Decimal d = ToDecimal(v, precision);
      if (v == 0)
        d.exp = 0;
      String body = d.digits.substr(0, 1);
      if (d.digits.size() > 1)
        body += sep + d.digits.substr(1);
      body += "E" + ExponentText(d.exp, std::clamp(digits, 0, 4), true);
      return neg && v != 0 ? "-" + body : body;
    }
    case ffFixed:
    case ffNumber:
    case ffCurrency: {
      digits = std::clamp(digits, 0, 18);
      // An integer part of exp + 1 digits that exceeds the precision cannot be shown in full, so
      // scientific form is returned, without grouping or currency sign: 123456 with precision 4
      // gives 1.235E+005.
      if (v != 0 && Digits18(v).exp >= precision)
        return FloatToStrF(v, ffExponent, precision, 3, fs);
      String body = FixedAbs(v, precision, digits, sep);
      // The sign is decided from the rounded text, so -0.001 with 2 decimals reads 0.00 without a
      // minus.
      bool shownNeg = neg && !AllZero(body);
      if (format != ffFixed)
        body = GroupThousands(body, sep, fs.ThousandSeparator);
      if (format == ffCurrency)
        return CurrencyText(body, shownNeg, fs);
      return shownNeg ? "-" + body : body;
    }
  }
  return String();
}

// Fifteen digits hide the binary remainder of a Double: 0.1 widened to Extended reads 0.1 and does
// not show the stray digit in its 18th place.
String FloatToStr(Extended v, const TFormatSettings& fs) { return FloatToStrF(v, ffGeneral, 15, 0, fs); }

namespace {

// Checks the grammar by hand and rebuilds the number in norm with '.' as separator, so strtold_l
// sees one plain notation whatever fs uses. With ',' as separator, " 1,5 " becomes 1.5.
// Hexadecimal and trailing text are refused, and out is written only on success.
bool ParseFloat(std::string_view text, Extended& out, const TFormatSettings& fs) {
  std::string_view s = text;
  // The unsigned cast matters: where char is signed, UTF-8 bytes above 0x7F are negative and would
  // be trimmed as blanks.
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
    s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
    s.remove_suffix(1);
  if (s.empty())
    return false;
  std::size_t i = 0;
  bool neg = false;
  if (s[i] == '+' || s[i] == '-')
    neg = s[i++] == '-';
  std::string_view rest = s.substr(i);
  if (SameText(rest, "INF") || SameText(rest, "INFINITY")) {
    out = neg ? -std::numeric_limits<Extended>::infinity() : std::numeric_limits<Extended>::infinity();
    return true;
  }
  if (SameText(rest, "NAN")) {
    out = std::numeric_limits<Extended>::quiet_NaN();
    return true;
  }
  String norm = neg ? "-" : "";
  int mantDigits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    norm += s[i++];
    ++mantDigits;
  }
  if (i < s.size() && (s[i] == fs.DecimalSeparator)) {
    ++i;
    norm += '.';
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      norm += s[i++];
      ++mantDigits;
    }
  }
  // Digits may stand on either side of the separator, so "5." and ".5" pass, while a lone sign or
  // separator does not.
  if (mantDigits == 0)
    return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    norm += 'e';
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
      norm += s[i++];
    int expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      norm += s[i++];
      ++expDigits;
    }
    if (expDigits == 0)
      return false;
  }
  if (i != s.size())
    return false;
  // Created on the first numeric parse and kept for the life of the program. Being static, a
  // failed creation is remembered too, and numbers are then refused.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (!cLocale)
    return false;
  errno = 0;
  char* end = nullptr;
  Extended v = strtold_l(norm.c_str(), &end, cLocale);
  if (end != norm.c_str() + norm.size())
    return false;
  // Only overflow is refused. A value too small to represent can also set ERANGE, but it comes
  // back as zero or a tiny number and is accepted.
  if (errno == ERANGE && std::isinf(v))
    return false;
  out = v;
  return true;
}

[[noreturn]] void BadFloat(std::string_view s) {
  throw EConvertError("'" + String(s) + "' is not a valid floating point value");
}

}  // namespace

bool TryStrToFloat(std::string_view s, Extended& out, const TFormatSettings& fs) {
  Extended v;
  if (!ParseFloat(s, v, fs))
    return false;
  out = v;
  return true;
}

bool TryStrToFloat(std::string_view s, Double& out, const TFormatSettings& fs) {
  Extended v;
  if (!ParseFloat(s, v, fs))
    return false;
  // A finite value beyond the range of Double is refused before the narrowing cast; an infinity
  // written as INF passes through.
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<Double>::max())
    return false;
  out = static_cast<Double>(v);
  return true;
}

Extended StrToFloat(std::string_view s, const TFormatSettings& fs) {
  Extended v;
  if (!ParseFloat(s, v, fs))
    BadFloat(s);
  return v;
}

Extended StrToFloatDef(std::string_view s, Extended def, const TFormatSettings& fs) {
  Extended v;
  return ParseFloat(s, v, fs) ? v : def;
}

namespace {
constexpr Extended kTwo63 = 9223372036854775808.0L;

Int64 ToInt64Checked(Extended r, Extended v) {
  // The bounds are uneven because Int64 holds -2^63 but not 2^63. NaN needs its own test, since it
  // compares false with both. The checks must come before the cast, which is undefined for values
  // out of range. The message shows v, the value before rounding.
  if (std::isnan(r) || r >= kTwo63 || r < -kTwo63)
    throw EInvalidOp("Invalid floating point operation (" + FloatToStr(v) + " does not fit an integer)");
  return static_cast<Int64>(r);
}
}  // namespace

// nearbyintl follows the current rounding mode, by default halves to the even neighbour: 2.5 gives
// 2 and 3.5 gives 4. The text formats above differ, rounding halves away from zero.
Int64 Round(Extended v) { return ToInt64Checked(std::nearbyintl(v), v); }
// Cuts toward zero, so -2.7 gives -2.
Int64 Trunc(Extended v) { return ToInt64Checked(std::truncl(v), v); }

// --------------------------------------------------------------- integers
String IntToStr(Int64 v) { return std::to_string(v); }
String UIntToStr(UInt64 v) { return std::to_string(v); }

String IntToHex(UInt64 v, int digits) {
  static const char hex[] = "0123456789ABCDEF";
  String s;
  // The body runs once even for zero, which therefore gives "0". digits only pads: 255 with 4
  // gives 00FF, and with 1 it still gives FF.
  do {
    s.insert(s.begin(), hex[v & 15]);
    v >>= 4;
  } while (v);
  if (static_cast<int>(s.size()) < digits)
    s.insert(0, static_cast<std::size_t>(digits) - s.size(), '0');
  return s;
}

namespace {

// Parses into a magnitude and sign; hexadecimal values are bit patterns of
// at most maxHex.
bool ParseInt(std::string_view text, Int64 minV, Int64 maxV, UInt64 maxHex, Int64& out) {
  std::string_view s = text;
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
    s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
    s.remove_suffix(1);
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    neg = s[i++] == '-';
  bool hex = false;
  // The prefix comes after the sign, so -$10 is valid and means -16. A prefix with nothing after
  // it is refused by the length test below.
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= s.size())
    return false;
  UInt64 mag = 0;
  // A negative decimal may go one further than maxV, to 2147483648 in the 32-bit case. Hexadecimal
  // is bounded by bit width instead, so $FFFFFFFF is accepted there and means -1.
  const UInt64 limit = hex ? maxHex : static_cast<UInt64>(maxV) + (neg ? 1u : 0u);
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    const UInt64 base = hex ? 16 : 10;
    // Tests for overflow before multiplying. With limit 2147483647 and mag 214748364, a 7 gives
    // (limit - 7) / 10 = 214748364 and passes, while an 8 gives 214748363 and is refused.
    if (mag > (limit - static_cast<UInt64>(d)) / base)
      return false;
    mag = mag * base + static_cast<UInt64>(d);
  }
  Int64 v;
  if (hex) {
    // The bit pattern of the target width, sign-extended.
    if (maxHex == 0xFFFFFFFFull)
      v = static_cast<std::int32_t>(static_cast<std::uint32_t>(mag));
    else
      v = static_cast<Int64>(mag);
    // Negation is done unsigned, where wrap-around is defined. The 32-bit case is then narrowed
    // again, so -$80000000 comes out as -2147483648 rather than as 2147483648, which would be out
    // of range.
    if (neg)
      v = static_cast<Int64>(0 - static_cast<UInt64>(v));
    if (maxHex == 0xFFFFFFFFull)
      v = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<UInt64>(v)));
  } else {
    // Subtracting as unsigned covers the lowest Int64 too, whose magnitude 2^63 has no positive
    // Int64 to negate.
    v = neg ? static_cast<Int64>(0 - mag) : static_cast<Int64>(mag);
  }
  if (v < minV || v > maxV)
    return false;
  out = v;
  return true;
}

[[noreturn]] void BadInt(std::string_view s) {
  throw EConvertError("'" + String(s) + "' is not a valid integer value");
}

}  // namespace

bool TryStrToInt(std::string_view s, Integer& out) {
  Int64 v;
  if (!ParseInt(s, std::numeric_limits<Integer>::min(), std::numeric_limits<Integer>::max(), 0xFFFFFFFFull, v))
    return false;
  out = static_cast<Integer>(v);
  return true;
}
bool TryStrToInt64(std::string_view s, Int64& out) {
  // The all-ones limit allows 64-bit patterns, so $FFFFFFFFFFFFFFFF reads as -1.
  return ParseInt(s, std::numeric_limits<Int64>::min(), std::numeric_limits<Int64>::max(), ~0ull, out);
}
Integer StrToInt(std::string_view s) {
  Integer v;
  if (!TryStrToInt(s, v))
    BadInt(s);
  return v;
}
Int64 StrToInt64(std::string_view s) {
  Int64 v;
  if (!TryStrToInt64(s, v))
    BadInt(s);
  return v;
}
// The default also stands in for numbers outside the range of Integer, not just for malformed
// text.
Integer StrToIntDef(std::string_view s, Integer def) {
  Integer v;
  return TryStrToInt(s, v) ? v : def;
}
Int64 StrToInt64Def(std::string_view s, Int64 def) {
  Int64 v;
  return TryStrToInt64(s, v) ? v : def;
}

// ----------------------------------------------------------------- Format
namespace {

// Keeps at most n code points of s.
std::string_view TakeCodePoints(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  // Each round takes one byte plus the continuation bytes (10xxxxxx) behind it, so the cut does
  // not separate a character from its trailing bytes.
  while (i < s.size() && count < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
      ++i;
    ++count;
  }
  return s.substr(0, i);
}

String MinDigits(String digits, int prec) {
  // The sign must be added after this padding, as FormatV does: -5 with precision 3 becomes -005.
  if (prec > 0 && static_cast<int>(digits.size()) < prec)
    digits.insert(0, static_cast<std::size_t>(prec) - digits.size(), '0');
  return digits;
}

}  // namespace

// A specifier reads %[index:][-][width][.precision]type, and its arguments are drawn through the
// shared counter next. An index moves that counter, and later specifiers go on from there: "%1:s
// %0:s %s" with a and b gives "b a b". Running out of arguments throws, while unused ones are
// ignored.
String FormatV(std::string_view fmt, const TVarRec* args, std::size_t count, const TFormatSettings& fs) {
  String out;
  out.reserve(fmt.size() + 16);
  std::size_t next = 0;
  std::size_t i = 0;
  const std::size_t n = fmt.size();
  auto invalid = [&]() -> void {
    throw EConvertError("Format '" + String(fmt) + "' invalid or incompatible with argument");
  };
  auto arg = [&]() -> const TVarRec& {
    if (next >= count)
      throw EConvertError("No argument for format '" + String(fmt) + "'");
    return args[next++];
  };
  auto isInt = [](const TVarRec& a) {
    return a.Kind == TVarRec::vtInteger || a.Kind == TVarRec::vtInt64 || a.Kind == TVarRec::vtUInt64;
  };
  // Digits or "*" (an integer argument); returns false when neither is there.
  auto readNumber = [&](int& v) -> bool {
    if (i < n && fmt[i] == '*') {
      ++i;
      const TVarRec& a = arg();
      if (!isInt(a))
        invalid();
      // Bounded both ways, so the value fits an int, can be negated below, and puts a ceiling on
      // padding.
      v = static_cast<int>(std::clamp<Int64>(a.VInt, -1000000, 1000000));
      return true;
    }
    if (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
      Int64 x = 0;
      while (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
        // Saturating at each digit keeps x small however long the run of digits is.
        x = std::min<Int64>(x * 10 + (fmt[i] - '0'), 1000000);
        ++i;
      }
      v = static_cast<int>(x);
      return true;
    }
    return false;
  };

  while (i < n) {
    char c = fmt[i];
    if (c != '%') {
      std::size_t j = fmt.find('%', i);
      if (j == std::string_view::npos)
        j = n;
      out.append(fmt.substr(i, j - i));
      i = j;
      continue;
    }
    ++i;
    if (i < n && fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    int num = 0;
    // The first number stays ambiguous until the next character is seen: a ':' makes it an
    // argument index, otherwise it is the width. Clearing have lets a width follow the index, as
    // in %0:5d.
    bool have = readNumber(num);
    if (have && i < n && fmt[i] == ':') {
      ++i;
      if (num < 0)
        invalid();
      next = static_cast<std::size_t>(num);
      have = false;
    }
    bool left = false;
    if (!have && i < n && fmt[i] == '-') {
      left = true;
      ++i;
    }
    int width = -1;
    if (have)
      width = num;
    else if (readNumber(num))
      width = num;
    // A number read directly after the % can only be negative if it came from '*'. It then means
    // left alignment: "%*d" with -5 and 42 gives 42 followed by three spaces.
    if (width < 0 && have) {
      left = true;
      width = -width;
    }
    // -1 stands for no precision, and each type then picks its own default. A bare '.' means 0,
    // and a negative value from '*' counts as not given.
    int prec = -1;
    if (i < n && fmt[i] == '.') {
      ++i;
      if (!readNumber(prec))
        prec = 0;
      if (prec < 0)
        prec = -1;
    }
    if (i >= n)
      invalid();
    // Type letters work in either case; %x and %X both give upper-case digits.
    char type = static_cast<char>(fmt[i] >= 'A' && fmt[i] <= 'Z' ? fmt[i] + 32 : fmt[i]);
    ++i;
    // Drawn after width and precision, so "%*d" expects the width first and the number second.
    const TVarRec& a = arg();
    String text;
    switch (type) {
      case 'd': {
        if (!isInt(a))
          invalid();
        if (a.Kind == TVarRec::vtUInt64) {
          text = MinDigits(std::to_string(static_cast<UInt64>(a.VInt)), prec);
        } else {
          // The magnitude is formed unsigned because the lowest Int64 has no positive counterpart.
          UInt64 mag = a.VInt < 0 ? 0 - static_cast<UInt64>(a.VInt) : static_cast<UInt64>(a.VInt);
          text = (a.VInt < 0 ? "-" : "") + MinDigits(std::to_string(mag), prec);
        }
        break;
      }
      case 'u': {
        if (!isInt(a))
          invalid();
        // A vtInteger is cut to 32 bits first, so -1 prints as 4294967295 and not as the 64-bit
        // value. The 'x' case does the same and gives FFFFFFFF.
        UInt64 u = a.Kind == TVarRec::vtInteger ? static_cast<std::uint32_t>(a.VInt) : static_cast<UInt64>(a.VInt);
        text = MinDigits(std::to_string(u), prec);
        break;
      }
      case 'x': {
        if (!isInt(a))
          invalid();
        UInt64 u = a.Kind == TVarRec::vtInteger ? static_cast<std::uint32_t>(a.VInt) : static_cast<UInt64>(a.VInt);
        text = IntToHex(u, prec);
        break;
      }
      case 'p': {
        if (a.Kind != TVarRec::vtPointer)
          invalid();
        // Without a precision the address is padded to the full pointer width, two digits a byte.
        text = IntToHex(reinterpret_cast<std::uintptr_t>(a.VPointer), prec < 0 ? 2 * sizeof(void*) : prec);
        break;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm': {
        if (a.Kind != TVarRec::vtExtended)
          invalid();
        Extended v = a.VExtended;
        // For f, n and m the precision means decimals, and 18 significant digits are kept; for e
        // and g it means significant digits, 15 unless given. Only e forces a three-digit
        // exponent.
        switch (type) {
          case 'e': text = FloatToStrF(v, ffExponent, prec < 0 ? 15 : prec, 3, fs); break;
          case 'f': text = FloatToStrF(v, ffFixed, 18, prec < 0 ? 2 : prec, fs); break;
          case 'g': text = FloatToStrF(v, ffGeneral, prec < 0 ? 15 : prec, 0, fs); break;
          case 'n': text = FloatToStrF(v, ffNumber, 18, prec < 0 ? 2 : prec, fs); break;
          default: text = FloatToStrF(v, ffCurrency, 18, prec < 0 ? fs.CurrencyDecimals : prec, fs); break;
        }
        break;
      }
      case 's': {
        std::string_view s;
        // ch is declared beside s because s may point into it; text takes its own copy before both
        // go out of scope.
        char ch[1];
        if (a.Kind == TVarRec::vtString) {
          s = a.VString;
        } else if (a.Kind == TVarRec::vtChar) {
          ch[0] = static_cast<char>(a.VInt);
          s = std::string_view(ch, 1);
        } else {
          invalid();
        }
        if (prec >= 0)
          s = TakeCodePoints(s, static_cast<std::size_t>(prec));
        text = String(s);
        break;
      }
      default:
        invalid();
    }
    // Characters, not bytes: strings and a money value's currency sign may
    // be UTF-8.
    std::size_t len = UTF8Length(text);
    // Width is only a minimum, so longer text is kept whole.
    if (width > 0 && len < static_cast<std::size_t>(width)) {
      String pad(static_cast<std::size_t>(width) - len, ' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}

// ---------------------------------------------------------------- strings
String UpperCase(std::string_view s) {
  // Only ASCII letters change, so UTF-8 sequences stay intact and the byte length stays the same.
  // StringReplace relies on that.
  String r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
  return r;
}

String LowerCase(std::string_view s) {
  String r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  return r;
}

int CompareStr(std::string_view a, std::string_view b) {
  // The order is by byte value, without regard to language, and the result is reduced to exactly
  // -1, 0 or 1.
  int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Folding goes to upper case, which settles where the characters between 'Z' and 'a' fall: '_'
// sorts after the letters. When one text is the start of the other, the shorter comes first.
int CompareText(std::string_view a, std::string_view b) {
  const std::size_t m = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < m; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z')
      x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z')
      y = static_cast<unsigned char>(y - 32);
    if (x != y)
      return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }
bool SameStr(std::string_view a, std::string_view b) { return a == b; }

String TrimLeft(std::string_view s) {
  // Everything up to and including the space counts as blank, so tabs, line ends and other control
  // characters go too.
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
    s.remove_prefix(1);
  return String(s);
}
String TrimRight(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
    s.remove_suffix(1);
  return String(s);
}
String Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

// Quotes inside the text are doubled, so it's becomes 'it''s' with a single quote as the mark;
// DequotedStr reverses this.
String QuotedStr(std::string_view s, char quote) {
  String r(1, quote);
  for (char c : s) {
    r += c;
    if (c == quote)
      r += quote;
  }
  r += quote;
  return r;
}

// Text that does not begin with the quote is returned unchanged. Otherwise reading ends at the
// first quote that is not doubled, and whatever follows is dropped; without a closing quote the
// rest of the text is taken.
String DequotedStr(std::string_view s, char quote) {
  if (s.empty() || s[0] != quote)
    return String(s);
  String r;
  std::size_t i = 1;
  while (i < s.size()) {
    if (s[i] == quote) {
      if (i + 1 < s.size() && s[i + 1] == quote) {
        r += quote;
        i += 2;
        continue;
      }
      break;
    }
    r += s[i++];
  }
  return r;
}

String StringReplace(std::string_view s, std::string_view from, std::string_view to, bool all, bool ignoreCase) {
  // An empty search text would match at every position without moving pos forward, so the loop
  // below would not end.
  if (from.empty())
    return String(s);
  // The search runs on the folded copies while the output is cut from s, so the original case
  // survives. Offsets agree because folding changes no lengths.
  String hay = ignoreCase ? UpperCase(s) : String(s);
  String needle = ignoreCase ? UpperCase(from) : String(from);
  String r;
  std::size_t pos = 0;
  while (true) {
    std::size_t j = hay.find(needle, pos);
    if (j == String::npos)
      break;
    r.append(s.substr(pos, j - pos));
    r.append(to);
    // pos moves through the source and not the result, so inserted text is not searched again:
    // replacing a by aa in "aa" gives "aaaa" and stops.
    pos = j + from.size();
    if (!all)
      break;
  }
  r.append(s.substr(pos));
  return r;
}

bool StartsText(std::string_view prefix, std::string_view s) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}
bool EndsText(std::string_view suffix, std::string_view s) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

String BoolToStr(bool b, bool useBoolStrs) {
  if (useBoolStrs)
    return b ? "True" : "False";
  return b ? "-1" : "0";
}

// ----------------------------------------------------------------- UTF-16
namespace {

// Decodes one code point at s[i]; malformed bytes give U+FFFD and advance by one.
char32_t DecodeUTF8(std::string_view s, std::size_t& i) {
  // i must be below s.size(). It advances by at least one byte on every path, which is what ends
  // the loops in UTF8ToUTF16 and UTF8Length.
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  // minCp is the smallest value that needs a sequence of this length; anything lower is an
  // overlong form.
  char32_t cp, minCp;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    minCp = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    minCp = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    minCp = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 82 AC starts with 2, goes to 0x82 and ends at
    // 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // These checks need the finished value. Only the first byte is consumed on refusal, so each
  // continuation byte then gives a U+FFFD of its own: C0 80 yields two.
  if (cp < minCp || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

}  // namespace

// The caller supplies a valid code point; UTF16ToUTF8 replaces lone surrogates before calling.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUTF8(String& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

UnicodeString16 UTF8ToUTF16(std::string_view s) {
  UnicodeString16 r;
  // One input byte yields at most one UTF-16 unit, so this reservation is enough for the whole
  // result.
  r.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = DecodeUTF8(s, i);
    if (cp >= 0x10000) {
      // The 20 bits left after the subtraction are split into two tens: U+1F600 leaves 0xF600,
      // giving D83D and DE00.
      cp -= 0x10000;
      r += static_cast<char16_t>(0xD800 + (cp >> 10));
      r += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      r += static_cast<char16_t>(cp);
    }
  }
  return r;
}

String UTF16ToUTF8(std::u16string_view s) {
  String r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    // A high surrogate counts only when a low one follows directly; the pair is joined and the
    // extra unit skipped. Any other surrogate falls to the next branch and becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    AppendUTF8(r, u);
  }
  return r;
}

std::size_t UTF8Length(std::string_view s) {
  std::size_t i = 0, count = 0;
  while (i < s.size()) {
    // Sharing the decoder means a malformed byte counts as one character, matching the single
    // U+FFFD that UTF8ToUTF16 makes of it.
    DecodeUTF8(s, i);
    ++count;
  }
  return count;
}

// --------------------------------------------------------- dates and times
namespace {

// Days since 1899-12-30 of a civil date, and back (proleptic Gregorian).
Int64 DaysFromCivil(Int64 y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and the leap
  // day falls at the very end.
  y -= m <= 2;
  // Shifting negative years makes the division round down, so yoe stays within 0 to 399.
  const Int64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, this formula gives the days before each month from the repeating
  // pattern of 31 and 30. January is month 10, so its first day has doy 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. 719468 moves the origin from 0000-03-01 to 1970-01-01,
  // and 25569 moves it on to 1899-12-30. For 1970-01-01 the era is 4 and doe is 135080, together
  // 719468, so the result is 25569.
  return era * 146097 + static_cast<Int64>(doe) - 719468 + 25569;
}

void CivilFromDays(Int64 days, Int64& y, unsigned& m, unsigned& d) {
  Int64 z = days - 25569 + 719468;
  const Int64 era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days gathered so far, so that dividing by 365 gives the year
  // within the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<Int64>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Turns the March-based month back into 1 to 12; January and February then return to the next
  // calendar year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// The year of a date, refused before 0001-01-01 (the first day EncodeDate
// makes): such a year has no Word and no four-digit text.
Int64 CheckedYear(Int64 year) {
  if (year < 1)
    throw EConvertError("Invalid date/time value: before the year 1");
  return year;
}

// Splits dt into whole days and milliseconds of the day (rounded).
void SplitDateTime(TDateTime dt, Int64& days, Int64& ms) {
  // The limit keeps the conversion to whole days well within range, and NaN and infinities are
  // refused with it.
  if (!std::isfinite(dt) || std::fabs(dt) > 3.0e6)
    throw EConvertError("Invalid date/time value");
  days = static_cast<Int64>(std::trunc(dt));
  // The fraction is a time of day running forward even for negative dates: -1.25 is day -1 at
  // 06:00, not 18:00 of the day before.
  ms = static_cast<Int64>(std::llround(std::fabs(dt - static_cast<double>(days)) * MSecsPerDay));
  // Rounding can reach a full day, which would otherwise read as hour 24. The carry goes away from
  // zero because negative values hold their day number that way.
  if (ms >= MSecsPerDay) {
    ms -= MSecsPerDay;
    days += dt < 0 ? -1 : 1;
  }
}

const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

String Pad(Int64 v, int width) {
  String s = std::to_string(v);
  if (static_cast<int>(s.size()) < width)
    s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return s;
}

void AppendFormatted(String& out, std::string_view f, TDateTime dt, const TFormatSettings& fs, int depth) {
  Int64 days, ms;
  SplitDateTime(dt, days, ms);
  Int64 year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  const Int64 hour = ms / 3600000, minute = ms / 60000 % 60, second = ms / 1000 % 60, milli = ms % 1000;
  // Day 0 gives (-1 % 7 + 7) % 7 = 6, Saturday. Adding 7 is needed because % keeps the sign for
  // dates before the origin.
  const int dow = static_cast<int>(((days - 1) % 7 + 7) % 7);  // 1899-12-30 was a Saturday
  // Whether the format has an am/pm marker outside quoted text: then hours
  // run 1..12. Quotes are skipped as the loop below skips them.
  bool twelve = false;
  // The marker often follows the hour, so it has to be found before the main loop writes anything.
  for (std::size_t k = 0; k < f.size() && !twelve; ++k) {
    if (f[k] == '"' || f[k] == '\'') {
      const std::size_t j = f.find(f[k], k + 1);
      if (j == std::string_view::npos)
        break;
      k = j;
      continue;
    }
    const std::string_view rest = f.substr(k);
    twelve = StartsText("am/pm", rest) || StartsText("a/p", rest) || StartsText("ampm", rest);
  }
  // Decides whether 'm' means minutes or the month. Separators, spaces and quoted text leave it
  // set, so both "hh:mm" and "hh mm" give minutes. A nested pattern starts with a flag of its own.
  bool lastWasHour = false;
  std::size_t i = 0;
  auto count = [&](char c) {
    std::size_t n = 0;
    while (i + n < f.size() && (f[i + n] == c || f[i + n] == c - 32 || f[i + n] == c + 32))
      ++n;
    return n;
  };
  while (i < f.size()) {
    const char c = f[i];
    const char lc = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (c == '"' || c == '\'') {
      std::size_t j = f.find(c, i + 1);
      // Quoted text without a closing quote runs to the end of the format.
      if (j == std::string_view::npos)
        j = f.size();
      out.append(f.substr(i + 1, j - i - 1));
      i = j + 1;
      continue;
    }
    if (c == '/') {
      out += fs.DateSeparator;
      ++i;
      continue;
    }
    if (c == ':') {
      out += fs.TimeSeparator;
      ++i;
      continue;
    }
    if (lc == 'a') {
      std::string_view rest = f.substr(i);
      if (StartsText("am/pm", rest)) {
        out += hour < 12 ? rest.substr(0, 2) : rest.substr(3, 2);  // in the format's case
        i += 5;
      } else if (StartsText("a/p", rest)) {
        bool upperCase = rest[0] == 'A';
        out += hour < 12 ? (upperCase ? "A" : "a") : (upperCase ? "P" : "p");
        i += 3;
      } else if (StartsText("ampm", rest)) {
        out += hour < 12 ? fs.TimeAMString : fs.TimePMString;
        i += 4;
      } else {
        out += c;
        ++i;
      }
      continue;
    }
    std::size_t n;
    switch (lc) {
      case 'c':
        ++i;
        // The patterns in fs may themselves contain 'c', 't' or long runs of 'd'. Stopping at
        // depth 2 ends such recursion, and the specifier then adds nothing.
        if (depth < 2) {
          AppendFormatted(out, fs.ShortDateFormat, dt, fs, depth + 1);
          // Exactly midnight shows the date alone.
          if (ms != 0) {
            out += ' ';
            AppendFormatted(out, fs.LongTimeFormat, dt, fs, depth + 1);
          }
        }
        continue;
      case 'd':
        n = count('d');
        i += n;
        if (n == 1)
          out += std::to_string(day);
        else if (n == 2)
          out += Pad(day, 2);
        else if (n == 3)
          out += kShortDays[dow];
        else if (n == 4)
          out += kLongDays[dow];
        else if (depth < 2)
          AppendFormatted(out, n == 5 ? fs.ShortDateFormat : fs.LongDateFormat, dt, fs, depth + 1);
        continue;
      case 'm':
        n = count('m');
        i += n;
        // Three or more letters mean the month name even directly after an hour.
        if (lastWasHour && n <= 2) {
          out += n == 1 ? std::to_string(minute) : Pad(minute, 2);
        } else if (n == 1) {
          out += std::to_string(month);
        } else if (n == 2) {
          out += Pad(month, 2);
        } else if (n == 3) {
          out += kShortMonths[month - 1];
        } else {
          out += kLongMonths[month - 1];
        }
        lastWasHour = false;
        continue;
      case 'y':
        n = count('y');
        i += n;
        // One or two letters give the last two digits, so 2024 reads 24; longer runs give at least
        // four digits.
        out += n <= 2 ? Pad(CheckedYear(year) % 100, 2) : Pad(CheckedYear(year), 4);
        continue;
      case 'h': {
        n = count('h');
        i += n;
        Int64 h = hour;
        if (twelve) {
          // Hours 0 and 12 both leave 0 here and are shown as 12.
          h %= 12;
          if (h == 0)
            h = 12;
        }
        out += n == 1 ? std::to_string(h) : Pad(h, 2);
        lastWasHour = true;
        continue;
      }
      case 'n':
        n = count('n');
        i += n;
        out += n == 1 ? std::to_string(minute) : Pad(minute, 2);
        continue;
      case 's':
        n = count('s');
        i += n;
        out += n == 1 ? std::to_string(second) : Pad(second, 2);
        continue;
      case 'z':
        n = count('z');
        i += n;
        // This is a count of milliseconds, not a decimal fraction: 5 ms reads 5 with one or two
        // letters and 005 with more.
        out += n < 3 ? std::to_string(milli) : Pad(milli, 3);
        continue;
      case 't':
        n = count('t');
        i += n;
        if (depth < 2)
          AppendFormatted(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, dt, fs, depth + 1);
        continue;
      default:
        out += c;
        ++i;
        if (c != ' ')
          lastWasHour = false;
        continue;
    }
  }
}

}  // namespace

bool IsLeapYear(Word year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

Word DaysInAMonth(Word year, Word month) {
  static const Word days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returning 0 for a bad month also keeps the table index in range.
  if (month < 1 || month > 12)
    return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(Word year, Word month, Word day, TDateTime& out) {
  // out is written only for a real date from 0001-01-01 to 9999-12-31.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
    return false;
  out = static_cast<TDateTime>(DaysFromCivil(year, month, day));
  return true;
}

bool TryEncodeTime(Word hour, Word min, Word sec, Word msec, TDateTime& out) {
  if (hour >= 24 || min >= 60 || sec >= 60 || msec >= 1000)
    return false;
  // The result is a fraction of a day, so 06:00 gives 0.25. It can be added to a date from
  // 1899-12-30 on; for earlier dates SplitDateTime expects the fraction to be subtracted.
  out = (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(Word year, Word month, Word day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r))
    throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(Word hour, Word min, Word sec, Word msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, min, sec, msec, r))
    throw EConvertError("Invalid argument to time encode");
  return r;
}

void DecodeDate(TDateTime dt, Word& year, Word& month, Word& day) {
  Int64 days, ms;
  SplitDateTime(dt, days, ms);
  Int64 y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  // The check comes before the cast because a year below 1 has no place in the unsigned Word.
  year = static_cast<Word>(CheckedYear(y));
  month = static_cast<Word>(m);
  day = static_cast<Word>(d);
}

void DecodeTime(TDateTime dt, Word& hour, Word& min, Word& sec, Word& msec) {
  Int64 days, ms;
  SplitDateTime(dt, days, ms);
  hour = static_cast<Word>(ms / 3600000);
  min = static_cast<Word>(ms / 60000 % 60);
  sec = static_cast<Word>(ms / 1000 % 60);
  msec = static_cast<Word>(ms % 1000);
}

Word DayOfWeek(TDateTime dt) {
  Int64 days, ms;
  SplitDateTime(dt, days, ms);
  // Sunday is 1 and Saturday is 7, one more than the index AppendFormatted uses for its day names.
  return static_cast<Word>(((days - 1) % 7 + 7) % 7 + 1);
}

TDateTime Now() {
  timespec ts{};
  // Seconds and milliseconds come from one reading of the clock, so they belong to the same
  // instant.
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  // tm counts years from 1900 and months from 0, hence the two corrections.
  const double dayPart =
      static_cast<double>(DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                        static_cast<unsigned>(local.tm_mday)));
  const double msOfDay = local.tm_hour * 3600000.0 + local.tm_min * 60000.0 + local.tm_sec * 1000.0 +
                         static_cast<double>(ts.tv_nsec / 1000000);
  return dayPart + msOfDay / MSecsPerDay;
}

TDateTime Date() { return std::trunc(Now()); }
TDateTime Time() {
  // The clock is read once, so the day subtracted belongs to the same moment. Separate calls to
  // Date and Time may fall on either side of midnight; a matching pair needs one Now.
  TDateTime n = Now();
  return n - std::trunc(n);
}

String FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs) {
  String out;
  // An empty format means "c": the short date, plus the long time unless it is midnight.
  AppendFormatted(out, format.empty() ? std::string_view("c") : format, dt, fs, 0);
  return out;
}

String DateTimeToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime("c", dt, fs); }
String DateToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime(fs.ShortDateFormat, dt, fs); }
String TimeToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime(fs.LongTimeFormat, dt, fs); }
