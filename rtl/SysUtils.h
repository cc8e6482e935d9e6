// Text and numbers: Format with the language's specifiers, number to text and
// back, rounding, case and trimming helpers, UTF-8 <-> UTF-16.
//
// Everything here is locale-independent: the decimal separator is "." and the
// thousands separator ",", whatever setlocale says, so files and messages read
// the same on every machine.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <vector>

#include "rtl/System.h"

// ------------------------------------------------------------ format settings
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  String CurrencyString = "$";
  Byte CurrencyFormat = 0;     // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  Byte NegCurrFormat = 0;      // 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$", 6 "1-$", 7 "1$-", 8 "-1 $"
  Byte CurrencyDecimals = 2;
  // Dates and times: in the formats, "/" stands for DateSeparator and ":"
  // for TimeSeparator.
  char DateSeparator = '-';
  char TimeSeparator = ':';
  String ShortDateFormat = "yyyy/mm/dd";
  String LongDateFormat = "dddd, mmmm d, yyyy";
  String ShortTimeFormat = "hh:nn";
  String LongTimeFormat = "hh:nn:ss";
  String TimeAMString = "AM";
  String TimePMString = "PM";
};
// The settings every function below uses unless given others. Constant: the
// text of numbers never depends on the machine.
extern const TFormatSettings DefaultFormatSettings;

// ------------------------------------------------------------------- Format
// One argument of Format, made implicitly from integers, floating-point values,
// strings, characters, booleans and pointers.
struct TVarRec {
  enum TKind : Byte { vtInteger, vtInt64, vtUInt64, vtExtended, vtString, vtChar, vtBoolean, vtPointer };
  TKind Kind = vtInteger;
  Int64 VInt = 0;            // vtInteger (32-bit), vtInt64, vtUInt64 (as bits), vtChar, vtBoolean
  Extended VExtended = 0;    // vtExtended
  std::string_view VString;  // vtString (not owned: lives as long as the call)
  const void* VPointer = nullptr;
  String Owned;              // storage for text converted on the way in (UTF-16)

  TVarRec(bool v) : Kind(vtBoolean), VInt(v) {}
  TVarRec(char v) : Kind(vtChar), VInt(static_cast<unsigned char>(v)) {}
  TVarRec(char16_t v);
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
             !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>)
  TVarRec(T v) {
    if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) {
      Kind = vtInteger;
      VInt = v;
    } else if constexpr (std::is_unsigned_v<T> && sizeof(T) <= 4) {
      Kind = vtInt64;
      VInt = static_cast<Int64>(v);
    } else if constexpr (std::is_signed_v<T>) {
      Kind = vtInt64;
      VInt = static_cast<Int64>(v);
    } else {
      Kind = vtUInt64;
      VInt = static_cast<Int64>(static_cast<UInt64>(v));
    }
  }
  template <class T>
    requires std::is_enum_v<T>
  TVarRec(T v) : TVarRec(static_cast<std::underlying_type_t<T>>(v)) {}
  TVarRec(float v) : Kind(vtExtended), VExtended(v) {}
  TVarRec(double v) : Kind(vtExtended), VExtended(v) {}
  TVarRec(long double v) : Kind(vtExtended), VExtended(v) {}
  TVarRec(const char* s) : Kind(vtString), VString(s ? std::string_view(s) : std::string_view()) {}
  TVarRec(char* s) : TVarRec(static_cast<const char*>(s)) {}
  TVarRec(const String& s) : Kind(vtString), VString(s) {}
  TVarRec(std::string_view s) : Kind(vtString), VString(s) {}
  TVarRec(const std::u16string& s);
  TVarRec(const char16_t* s);
  TVarRec(std::nullptr_t) : Kind(vtPointer) {}
  template <class T>
  TVarRec(T* p) : Kind(vtPointer), VPointer(static_cast<const void*>(p)) {}

  TVarRec(const TVarRec& o) { *this = o; }
  TVarRec& operator=(const TVarRec& o) {
    if (this != &o) {
      Kind = o.Kind;
      VInt = o.VInt;
      VExtended = o.VExtended;
      VPointer = o.VPointer;
      Owned = o.Owned;
      VString = o.VString.data() == o.Owned.data() ? std::string_view(Owned) : o.VString;
    }
    return *this;
  }
};

// Formats args by fmt. A specifier is
//   "%" ["index:"] ["-"] [width] ["." precision] type
// with width, precision or index given as digits or "*" (taken from the next
// argument). Types:
//   d  signed integer (precision: minimum digits)     u  unsigned integer
//   x  hexadecimal, upper case (precision: minimum digits)
//   e  scientific "-d.ddd...E+ddd" (precision: digits, default 15)
//   f  fixed (precision: decimals, default 2)          g  shortest of f/e (15 digits)
//   n  fixed with thousands separators (default 2)     m  money (default 2 decimals)
//   p  pointer in hexadecimal (precision: minimum digits, default 16)
//   s  string (precision: at most that many characters)
//   %% is "%". The index ("%1:s") picks the argument; the following ones go on
// from there. A missing argument or one of the wrong kind raises EConvertError.
String FormatV(std::string_view fmt, const TVarRec* args, std::size_t count,
               const TFormatSettings& fs = DefaultFormatSettings);
inline String Format(std::string_view fmt, std::initializer_list<TVarRec> args) {
  return FormatV(fmt, args.begin(), args.size());
}
inline String Format(std::string_view fmt, const std::vector<TVarRec>& args) {
  return FormatV(fmt, args.data(), args.size());
}
inline String Format(std::string_view fmt, std::initializer_list<TVarRec> args, const TFormatSettings& fs) {
  return FormatV(fmt, args.begin(), args.size(), fs);
}
// Format(fmt, a, b, c): the same without braces.
template <class... A>
String Format(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatV(fmt, nullptr, 0);
  } else {
    const TVarRec recs[] = {TVarRec(args)...};
    return FormatV(fmt, recs, sizeof...(A));
  }
}

// ------------------------------------------------------------------ integers
String IntToStr(Int64 v);
String UIntToStr(UInt64 v);
// Upper-case hexadecimal with at least digits digits.
String IntToHex(UInt64 v, int digits = 0);
// A signed value is its two's complement over its type's width: 32 bits up
// to Integer (as Format's %x), 64 for Int64.
template <class T>
  requires std::is_integral_v<T> && std::is_signed_v<T>
String IntToHex(T v, int digits = 0) {
  if constexpr (sizeof(T) <= 4)
    return IntToHex(static_cast<UInt64>(static_cast<std::uint32_t>(v)), digits);
  else
    return IntToHex(static_cast<UInt64>(v), digits);
}
// Decimal with an optional sign, or hexadecimal with "$" or "0x" in front;
// blanks around are allowed. Raise EConvertError "'<s>' is not a valid integer
// value" on anything else or out of range.
Integer StrToInt(std::string_view s);
Int64 StrToInt64(std::string_view s);
Integer StrToIntDef(std::string_view s, Integer def);
Int64 StrToInt64Def(std::string_view s, Int64 def);
bool TryStrToInt(std::string_view s, Integer& out);
bool TryStrToInt64(std::string_view s, Int64& out);

// ------------------------------------------------------------------- floats
enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
using enum TFloatFormat;

// The general format with 15 significant digits: plain notation when it fits,
// otherwise "d.dddE[-]x" ("1E20", "0.1", "1.5E-5"); trailing zeros removed;
// "NAN", "INF", "-INF" for the special values.
String FloatToStr(Extended v, const TFormatSettings& fs = DefaultFormatSettings);
// precision: significant digits (at most 18); digits: the minimum number of
// exponent digits (ffGeneral, ffExponent) or the decimals (ffFixed, ffNumber,
// ffCurrency).
String FloatToStrF(Extended v, TFloatFormat format, int precision, int digits,
                   const TFormatSettings& fs = DefaultFormatSettings);
// Decimal text with "." as separator and an optional exponent ("E" or "e"),
// blanks around allowed; "INF", "-INF" and "NAN" (any case) are read too.
// Raises EConvertError "'<s>' is not a valid floating point value".
Extended StrToFloat(std::string_view s, const TFormatSettings& fs = DefaultFormatSettings);
Extended StrToFloatDef(std::string_view s, Extended def, const TFormatSettings& fs = DefaultFormatSettings);
bool TryStrToFloat(std::string_view s, Extended& out, const TFormatSettings& fs = DefaultFormatSettings);
bool TryStrToFloat(std::string_view s, Double& out, const TFormatSettings& fs = DefaultFormatSettings);

// Rounds half to even ("banker's rounding"), as the floating-point unit does
// by default. Raises EInvalidOp for NaN, infinities and values out of Int64.
Int64 Round(Extended v);
// Rounds toward zero; raises EInvalidOp like Round.
Int64 Trunc(Extended v);

// ---------------------------------------------------------- dates and times
// TDateTime counts days since 1899-12-30 00:00; the fraction is the time of
// day (for values before that day, the fraction still counts forward:
// -1.25 is 1899-12-29 06:00).
constexpr TDateTime UnixDateDelta = 25569.0;  // 1970-01-01
constexpr Integer HoursPerDay = 24, MinsPerDay = 1440, SecsPerDay = 86400, MSecsPerDay = 86400000;

bool IsLeapYear(Word year);
Word DaysInAMonth(Word year, Word month);
// Raise EConvertError for a date or time that does not exist.
TDateTime EncodeDate(Word year, Word month, Word day);
TDateTime EncodeTime(Word hour, Word min, Word sec, Word msec);
bool TryEncodeDate(Word year, Word month, Word day, TDateTime& out);
bool TryEncodeTime(Word hour, Word min, Word sec, Word msec, TDateTime& out);
// Raises EConvertError for a day before 0001-01-01 (as FormatDateTime does
// for its year).
void DecodeDate(TDateTime dt, Word& year, Word& month, Word& day);
void DecodeTime(TDateTime dt, Word& hour, Word& min, Word& sec, Word& msec);
// 1 = Sunday .. 7 = Saturday.
Word DayOfWeek(TDateTime dt);
// The local date and time.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Formats with the usual specifiers: c (short date, then the long time
// unless it is midnight), d dd ddd dddd ddddd dddddd, m mm mmm mmmm (minutes
// right after h or hh), yy yyyy, h hh, n nn, s ss, z zzz, t tt, am/pm a/p
// ampm (12-hour clock), "/" and ":" (the separators), text in quotes.
String FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs = DefaultFormatSettings);
// The short date, then the long time unless the time is exactly midnight.
String DateTimeToStr(TDateTime dt, const TFormatSettings& fs = DefaultFormatSettings);
String DateToStr(TDateTime dt, const TFormatSettings& fs = DefaultFormatSettings);
String TimeToStr(TDateTime dt, const TFormatSettings& fs = DefaultFormatSettings);

// ------------------------------------------------------------------ strings
// ASCII case mapping; other bytes are left as they are.
String UpperCase(std::string_view s);
String LowerCase(std::string_view s);
// Byte-wise comparison: < 0, 0, > 0.
int CompareStr(std::string_view a, std::string_view b);
// Comparison with ASCII letters folded to upper case.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
bool SameStr(std::string_view a, std::string_view b);
// Trimming removes spaces and control characters (bytes up to ' ').
String Trim(std::string_view s);
String TrimLeft(std::string_view s);
String TrimRight(std::string_view s);
// "It's" -> "'It''s'".
String QuotedStr(std::string_view s, char quote = '\'');
// The inverse of QuotedStr; text that does not start with quote is returned unchanged.
String DequotedStr(std::string_view s, char quote = '\'');
String StringReplace(std::string_view s, std::string_view from, std::string_view to, bool all = true,
                     bool ignoreCase = false);
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);
String BoolToStr(bool b, bool useBoolStrs = false);  // "-1"/"0", or "True"/"False"

// ------------------------------------------------------------------ UTF-16
// Malformed input (bad UTF-8 bytes, unpaired surrogates) becomes U+FFFD.
UnicodeString16 UTF8ToUTF16(std::string_view s);
String UTF16ToUTF8(std::u16string_view s);
// Appends one code point as UTF-8 (1 to 4 bytes, no check of its range).
void AppendUTF8(String& out, char32_t cp);
// Number of code points in UTF-8 text (malformed bytes count as one each).
std::size_t UTF8Length(std::string_view s);
