/*
 * Checks text, number and date conversions by comparing their results with literal text or values.
 * Most tests build a table of cases and walk it in one loop, and several loops stream the input so
 * that a failure names its case. Bad input is expected to raise an exception, or to make the Try
 * form return false. The tests share no variables, but the locale test changes a setting of the
 * whole process and has to put it back before it ends.
 */
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace {

// Both strings are filled while the table is built, so the Format calls run before the first
// comparison. An exception from one of them ends the whole test, not just its row.
struct FormatCase {
  String expected;
  String got;
};

// A negative integer prints as the two's complement of its own type: -1 gives eight F digits,
// Int64(-1) sixteen. An index moves the argument position: in "%1:s %0:s %s" the last specifier
// follows index 0 and so takes argument 1, which gives "b a b". A star takes the width or
// precision from the argument before the value. For %e the precision counts significant digits, so
// 9.96 with one digit rounds up to 1E+001.
TEST(Format, Table) {
  // The pointer is only printed, never dereferenced. Plain %p is expected to pad it to 16 digits,
  // which is the size of a 64-bit address.
  const void* p = reinterpret_cast<const void*>(std::uintptr_t{0x1A2B});
  const FormatCase cases[] = {
      {"Index out of range = 4294967295", Format("Index out of range = %u", {-1})},
      {"Index out of range = 7", Format("Index out of range = %u", {7u})},
      {"-12 ab FF", Format("%d %s %x", {-12, "ab", 255})},
      {"msg - 10 - A", Format("%s - %u - %x", {String("msg"), 10, 10})},
      {"FFFFFFFF", Format("%x", {-1})},
      {"FFFFFFFFFFFFFFFF", Format("%x", {Int64(-1)})},
      {"0000002A", Format("%8.8x", {42})},
      {"-00012", Format("%.5d", {-12})},
      {"   42|42   |", Format("%5d|%-5d|", {42, 42})},
      {"  42", Format("%*d", {4, 42})},
      {"0042", Format("%.*d", {4, 42})},
      {"b a b", Format("%1:s %0:s %s", {"a", "b"})},
      {"abc", Format("%.3s", {"abcdef"})},
      {"  é", Format("%3s", {"é"})},
      {"100%", Format("%d%%", {100})},
      {"3.14", Format("%f", {3.14159})},
      {"3.142", Format("%.3f", {3.14159})},
      {"-0.50", Format("%f", {-0.5})},
      {"0.00", Format("%f", {-0.001})},
      // Halves round away from zero, as the language's formatting does.
      {"0.13", Format("%.2f", {0.125})},
      {"-1235", Format("%.0f", {-1234.5})},
      {"1", Format("%.0f", {0.5})},
      {"0.01", Format("%.2f", {0.006})},
      {"0.00", Format("%.2f", {0.004})},
      {"10.00", Format("%.2f", {9.999})},
      {"1E+001", Format("%.1e", {9.96})},
      {"1.0E+001", Format("%.2e", {9.96})},
      {"0.1", Format("%.1f", {0.05})},
      {"3.14159265358979", Format("%.14f", {3.14159265358979})},
      {"123456789012345680.00", Format("%f", {123456789012345678.0})},
      {"1.50000000000000E+000", Format("%e", {1.5})},
      {"-1.2346E-010", Format("%.5e", {-1.23456e-10})},
      {"0.1", Format("%g", {0.1})},
      {"1E20", Format("%g", {1e20})},
      {"1,234,567.89", Format("%n", {1234567.891})},
      {"-1,000", Format("%.0n", {-1000.0})},
      {"$1,234.50", Format("%m", {1234.5})},
      {"($2.00)", Format("%m", {-2.0})},
      {"0000000000001A2B", Format("%p", {p})},
      {"00001A2B", Format("%8.8p", {p})},
      {"x", Format("x")},
      {"c", Format("%s", {'c'})},
      {"18446744073709551615", Format("%d", {~UInt64(0)})},
      {"a 1 2.5", Format("%s %d %g", String("a"), 1, 2.5)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.expected);
}

// The width counts characters for every type: a currency sign of several
// UTF-8 bytes pads a money value like a one-byte sign.
TEST(Format, WidthCountsCharactersOfMoney) {
  TFormatSettings euro;
  euro.CurrencyString = "\xE2\x82\xAC";  // the euro sign
  euro.CurrencyFormat = 3;                 // "1 EUR" order: number, blank, sign
  // "1.50" plus a blank plus the sign is 6 characters but 8 bytes, so a width of 8 has to add two
  // blanks. Counting bytes would add none.
  EXPECT_EQ(Format("%8m|", {1.5}, euro), "  1.50 \xE2\x82\xAC|");
  EXPECT_EQ(Format("%-8m|", {1.5}, euro), "1.50 \xE2\x82\xAC  |");
  EXPECT_EQ(Format("%8m|", {1.5}), "   $1.50|");
}

// Arguments are not converted to suit the specifier: an integer is refused by both %s and %f. Also
// refused are a missing argument, an unknown letter, a percent sign at the end of the text and an
// index past the last argument, as in "%5:d" with one argument.
TEST(Format, BadSpecifiersAndArgumentsRaise) {
  EXPECT_THROW(Format("%d", {"text"}), EConvertError);
  EXPECT_THROW(Format("%s", {12}), EConvertError);
  EXPECT_THROW(Format("%f", {12}), EConvertError);
  EXPECT_THROW(Format("%d %d", {1}), EConvertError);
  EXPECT_THROW(Format("%q", {1}), EConvertError);
  EXPECT_THROW(Format("abc %", {1}), EConvertError);
  EXPECT_THROW(Format("%5:d", {1}), EConvertError);
  try {
    Format("%d", {"x"});
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Format '%d' invalid or incompatible with argument");
  }
}

// The text carries at most 15 significant digits, so 0.3 * 3, which is slightly below 0.9 in
// binary, still prints as 0.9. The switch to an exponent is tested on both sides: 1e14 is written
// out in full and 1e15 is not, 0.0001 is written out and 1.5e-5 is not. Negative zero loses its
// sign.
TEST(FloatToStr, Table) {
  const std::pair<Extended, const char*> cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.0, "-1"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {1e20, "1E20"},
      {1e15, "1E15"},
      {1e14, "100000000000000"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1.5e-5, "1.5E-5"},
      {1e-4, "0.0001"},
      {0.00012345, "0.00012345"},
      {-2.5e-300, "-2.5E-300"},
      {3.14159265358979, "3.14159265358979"},
      {100.5, "100.5"},
      {0.3 * 3, "0.9"},
      {1e100, "1E100"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const auto& [v, text] : cases)
    EXPECT_EQ(FloatToStr(v), text) << static_cast<double>(v);
}

TEST(FloatToStr, IgnoresTheCLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The text is copied because a later setlocale call may overwrite the string that the returned
  // pointer refers to.
  String saved = old ? old : "C";
  // Both locales write a decimal comma. The French one is tried only if the German one is not
  // installed; with neither, the checks below still run, under the unchanged locale.
  bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
  EXPECT_EQ(FloatToStr(1.5), "1.5");
  EXPECT_EQ(Format("%.2f", {2.25}), "2.25");
  EXPECT_DOUBLE_EQ(static_cast<double>(StrToFloat("1.25")), 1.25);
  // The locale belongs to the whole process, so leaving it switched would affect the tests that
  // run afterwards.
  std::setlocale(LC_NUMERIC, saved.c_str());
  (void)switched;
}

// Blanks around the number are accepted, and so is a missing digit on one side of the point, but
// not on both. Hex text is refused here although StrToInt takes it, and a number too large for the
// type raises instead of becoming infinity.
TEST(StrToFloat, AcceptsDecimalTextOnly) {
  EXPECT_EQ(StrToFloat("1.5"), 1.5L);
  EXPECT_EQ(StrToFloat(" -2.5E3 "), -2500.0L);
  // The L suffix matters: 0.01 has no exact binary form, so where long double is wider than
  // double, a result rounded to double would not equal 0.01L.
  EXPECT_EQ(StrToFloat("1e-2"), 0.01L);
  EXPECT_EQ(StrToFloat(".5"), 0.5L);
  EXPECT_EQ(StrToFloat("5."), 5.0L);
  EXPECT_TRUE(std::isinf(StrToFloat("INF")));
  EXPECT_TRUE(std::isnan(StrToFloat("nan")));
  for (const char* bad : {"", " ", "1,5", "abc", "1e", "--1", "1.5x", "0x10", "1e99999", "."})
    EXPECT_THROW(StrToFloat(bad), EConvertError) << bad;
  try {
    StrToFloat("1,5");
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'1,5' is not a valid floating point value");
  }
  // 1e400 is beyond the largest Double, about 1.8e308, even where long double could hold it. The 7
  // shows that a failed call leaves the output variable as it was.
  Double d = 7;
  EXPECT_FALSE(TryStrToFloat("1e400", d));
  EXPECT_EQ(d, 7);
  // Round trip of the 15-digit text.
  for (double v : {0.1, 1.0 / 3, 12345.678, 1e-7, 6.02214076e23})
    EXPECT_NEAR(static_cast<double>(StrToFloat(FloatToStr(v))), v, std::fabs(v) * 1e-14);
}

// Hex text may fill all 32 bits and is then read as two's complement, so "$FFFFFFFF" is -1, while
// "$100000000" needs a 33rd bit and fails. Decimal text has to fit the signed range, whose lower
// end reaches one further than the upper. A sign or a hex prefix without digits is an error.
TEST(StrToInt, DecimalHexAndRange) {
  EXPECT_EQ(StrToInt("42"), 42);
  EXPECT_EQ(StrToInt(" -17 "), -17);
  EXPECT_EQ(StrToInt("+5"), 5);
  EXPECT_EQ(StrToInt("$FF"), 255);
  EXPECT_EQ(StrToInt("0x10"), 16);
  EXPECT_EQ(StrToInt("$FFFFFFFF"), -1);
  EXPECT_EQ(StrToInt("2147483647"), 2147483647);
  EXPECT_EQ(StrToInt("-2147483648"), std::numeric_limits<Integer>::min());
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<Int64>::min());
  EXPECT_EQ(StrToInt64("9000000000"), 9000000000LL);
  for (const char* bad : {"", "-", "$", "2147483648", "-2147483649", "12a", "1.0", "$100000000", "0x"})
    EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_EQ(StrToIntDef("zz", 3), 3);
  EXPECT_EQ(IntToStr(-123), "-123");
  EXPECT_EQ(IntToStr(std::numeric_limits<Int64>::min()), "-9223372036854775808");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
}

// A negative value is written as its two's complement over the full width
// of its type (32 bits up to Integer, 64 for Int64), as Format's %x does;
// digits only pad.
TEST(IntToHex, NegativeValuesAreTheirTwosComplementInTheirTypesWidth) {
  // The padding is zeros even for a negative value: -256 is FFFFFF00, and ten digits put two zeros
  // before it instead of more F digits. A 16-bit -2 is first widened to 32 bits, hence eight
  // digits. Zero still prints one digit when none is asked for.
  const std::pair<String, String> cases[] = {
      {IntToHex(-1), "FFFFFFFF"},
      {IntToHex(-1, 4), "FFFFFFFF"},
      {IntToHex(Integer{-256}, 10), "00FFFFFF00"},
      {IntToHex(std::numeric_limits<Integer>::min()), "80000000"},
      {IntToHex(static_cast<std::int16_t>(-2), 2), "FFFFFFFE"},
      {IntToHex(Int64{-1}), "FFFFFFFFFFFFFFFF"},
      {IntToHex(std::numeric_limits<Int64>::min(), 4), "8000000000000000"},
      {IntToHex(Cardinal{0xFFFFFFFFu}), "FFFFFFFF"},
      {IntToHex(UInt64{0xABCDEFu}, 8), "00ABCDEF"},
      {IntToHex(0, 0), "0"},
      {Format("%x", {-1}), "FFFFFFFF"},
  };
  for (const auto& [got, want] : cases)
    EXPECT_EQ(got, want);
}

TEST(Round, HalfToEvenAndTrunc) {
  // Exact halves go to the even neighbour: 0.5 to 0, 1.5 and 2.5 both to 2. The last value is 2^52
  // + 1, where doubles are a whole unit apart; rounding by adding 0.5 in double would turn it into
  // 4503599627370498.
  const std::pair<Extended, Int64> cases[] = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {2.4999, 2}, {2.5001, 3},
      {-7.6, -8}, {1e15 + 0.5, 1000000000000000}, {4503599627370497.0, 4503599627370497}};
  for (const auto& [v, r] : cases)
    EXPECT_EQ(Round(v), r) << static_cast<double>(v);
  EXPECT_EQ(Trunc(2.9), 2);
  EXPECT_EQ(Trunc(-2.9), -2);
  EXPECT_THROW(Round(std::numeric_limits<double>::quiet_NaN()), EInvalidOp);
  EXPECT_THROW(Round(1e19), EInvalidOp);
  EXPECT_THROW(Trunc(-1e19), EInvalidOp);
  // The lowest Int64 is exactly -2^63, so this value is still in range, unlike the -1e19 above.
  EXPECT_EQ(Trunc(-9223372036854775808.0L), std::numeric_limits<Int64>::min());
}

TEST(Strings, CaseTrimQuote) {
  EXPECT_EQ(UpperCase("abcÄz"), "ABCÄZ");
  EXPECT_TRUE(SameText("Hello", "hELLO"));
  // Shows that case is ignored: by plain byte order 'a' comes after 'A' and the result would be
  // positive.
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_EQ(Trim("  \t x y \r\n"), "x y");
  EXPECT_EQ(QuotedStr("It's"), "'It''s'");
  EXPECT_EQ(DequotedStr("'It''s'"), "It's");
  // The last argument makes the search ignore case: with it both X and x are replaced, without it
  // only x.
  EXPECT_EQ(StringReplace("aXbxc", "x", "-", true, true), "a-b-c");
  EXPECT_EQ(StringReplace("aXbxc", "x", "-", true, false), "aXb-c");
}

TEST(Utf16, RoundTripAndMalformedInput) {
  const String text = "a\u00e9\u20ac\U0001F600z";
  UnicodeString16 w = UTF8ToUTF16(text);
  EXPECT_EQ(w, u"a\u00e9\u20ac\U0001F600z");
  // Five characters make six units, because the emoji lies above U+FFFF and needs a surrogate
  // pair.
  EXPECT_EQ(w.size(), 6u);
  EXPECT_EQ(UTF16ToUTF8(w), text);
  EXPECT_EQ(UTF8Length(text), 5u);
  // The literal is in two parts because the letter a is also a hex digit and would otherwise be
  // read as part of the \xff escape. The stray byte and the cut-off sequence at the end each
  // become one U+FFFD, and the a between them is kept.
  EXPECT_EQ(UTF8ToUTF16("\xff"
                        "a\xc3"),
            u"\uFFFDa\uFFFD");
  // Here and in the next check every byte of the refused sequence gets its own U+FFFD: two bytes
  // give two, three give three.
  EXPECT_EQ(UTF8ToUTF16("\xc0\xaf"), u"\uFFFD\uFFFD");      // overlong
  EXPECT_EQ(UTF8ToUTF16("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD");  // surrogate
  const char16_t lone[] = {0xD800, u'x', 0};
  EXPECT_EQ(UTF16ToUTF8(lone), "\xef\xbf\xbdx");
  EXPECT_EQ(Format("%s", {std::u16string(u"\u00e9t\u00e9")}), "\u00e9t\u00e9");
}

}  // namespace

namespace {

// A date is a count of days from 1899-12-30, with the time of day as the fraction, so a date and a
// time can simply be added.
TEST(DateTime, EncodeDecodeAndFormat) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), UnixDateDelta);
  EXPECT_EQ(EncodeDate(2000, 3, 1), 36586.0);
  EXPECT_THROW(EncodeDate(2001, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  TDateTime dt = EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 9, 250);
  Word y, m, d, h, n, s, z;
  DecodeDate(dt, y, m, d);
  DecodeTime(dt, h, n, s, z);
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, z}), (std::vector<int>{2024, 2, 29, 13, 5, 9, 250}));
  EXPECT_EQ(DayOfWeek(dt), 5);  // Thursday
  EXPECT_EQ(DateTimeToStr(dt), "2024-02-29 13:05:09");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 2, 29)), "2024-02-29");  // midnight: no time
  // The same letters mean two things here: mmmm is the month, but mm right after the hour is the
  // minutes. The am/pm marker turns hour 13 into 1.
  EXPECT_EQ(FormatDateTime("dddd d mmmm yy, h:mm am/pm zzz", dt), "Thursday 29 February 24, 1:05 pm 250");
  EXPECT_EQ(FormatDateTime("'at' hh:nn", dt), "at 13:05");
  TFormatSettings us;
  us.DateSeparator = '/';
  us.ShortDateFormat = "m/d/yyyy";
  us.LongTimeFormat = "h:nn:ss AMPM";
  EXPECT_EQ(DateTimeToStr(dt, us), "2/29/2024 1:05:09 PM");
  // Before 1899-12-30 the fraction still counts forward.
  DecodeDate(-1.25, y, m, d);
  // The whole part, -1, is the day 1899-12-29, and the fraction adds a quarter of a day to it:
  // 06:00. Rounding -1.25 down would give day -2 and 18:00 instead.
  DecodeTime(-1.25, h, n, s, z);
  EXPECT_EQ((std::vector<int>{y, m, d, h}), (std::vector<int>{1899, 12, 29, 6}));
  // Rounding to the millisecond carries into the next day.
  DecodeDate(EncodeDate(2020, 12, 31) + 0.9999999999, y, m, d);
  // The fraction is about 9 microseconds short of midnight, so the rounded time is 24:00 and the
  // date has to move on to January 1st.
  EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{2021, 1, 1}));
  TDateTime now = Now();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_THROW(DateTimeToStr(std::numeric_limits<double>::quiet_NaN()), EConvertError);
}

// The first day EncodeDate makes is 0001-01-01; a day before it has no year
// DecodeDate could return, and formatting its year is refused too instead of
// printing a wrapped number. Its time of day stays readable.
TEST(DateTime, DaysBeforeTheFirstYearAreRefused) {
  const TDateTime first = EncodeDate(1, 1, 1);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", first), "0001-01-01");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", first - 0.25), "0001-01-01 06:00");  // counts forward
  Word y, m, d, h, n, s, z;
  DecodeDate(first, y, m, d);
  EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{1, 1, 1}));
  // first is -693593. Taking 0.25 from it above stayed on that day at 06:00, whereas taking 1 or
  // 1.5 gives day -693594, which has no date.
  for (TDateTime dt : {first - 1, first - 1.5, -700000.0, -2.9e6}) {
    EXPECT_THROW(DecodeDate(dt, y, m, d), EConvertError) << dt;
    EXPECT_THROW(FormatDateTime("yyyy", dt), EConvertError) << dt;
    EXPECT_THROW(FormatDateTime("yy", dt), EConvertError) << dt;
    EXPECT_THROW(DateTimeToStr(dt), EConvertError) << dt;
  }
  DecodeTime(first - 1.5, h, n, s, z);
  EXPECT_EQ(h, 12);
  EXPECT_EQ(FormatDateTime("hh:nn", first - 1.5), "12:00");
}

// Text in quotes is text: an "am/pm" there does not turn the hours to a
// 12-hour clock; a marker outside the quotes still does.
TEST(DateTime, QuotedMarkersDoNotChangeTheClock) {
  const TDateTime evening = EncodeTime(18, 30, 0, 0);
  // A quote that is never closed runs to the end of the format, so "hh 'open" prints the rest as
  // text. Outside quotes a/p prints a single letter, and 18 becomes 6.
  const struct {
    const char* format;
    const char* text;
  } cases[] = {
      {"hh:nn \"ampm\"", "18:30 ampm"},
      {"hh:nn 'a/p'", "18:30 a/p"},
      {"'Q/A/P:' h", "Q/A/P: 18"},
      {"\"AM/PM\" h", "AM/PM 18"},
      {"hh 'Am/Pm' am/pm", "06 Am/Pm pm"},
      {"h a/p 'x'", "6 p x"},
      {"hh 'open", "18 open"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTime(c.format, evening), c.text) << c.format;
}

}  // namespace
