// Text that comes from files and users: format strings, numbers, delimited
// lists, UTF-8, date formats, GUID texts, quoted strings, name=value lists,
// numbers read with other separators. Nothing may crash; round trips must hold.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzCommon.h"
#include "rtl/Lists.h"
#include "rtl/SysUtils.h"

using fuzzcommon::Check;

// The first byte modulo 10 selects one group of conversions and the bytes after it become that
// group's text, so a single input exercises a single case. A broken round trip ends in std::abort
// or Check, while an Exception that escapes a case counts as refused input and is swallowed by the
// handler at the bottom.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  const std::uint8_t mode = data[0] % 10;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (mode) {
      case 0: {
        // The pointer joins an argument list of mixed kinds, so specifiers taken from the input
        // meet matching and mismatching arguments alike.
        int x = 0;
        (void)Format(text, {1, "s", 2.5, Int64(-3), &x, 'c', 7u});
        break;
      }
      case 1: {
        Extended e;
        if (TryStrToFloat(text, e) && std::isfinite(e)) {
          Extended back = StrToFloat(FloatToStr(e));
          // The error is relative, so 1000 may come back off by about 1e-11; zero is left out
          // because it would be the divisor.
          if (e != 0 && std::fabs(static_cast<double>((back - e) / e)) > 1e-14)
            std::abort();
        }
        Int64 i;
        if (TryStrToInt64(text, i) && StrToInt64(IntToStr(i)) != i)
          std::abort();
        break;
      }
      case 2: {
        TStringList* a = Create<TStringList>();
        TStringList* b = Create<TStringList>();
        a->SetCommaText(String(text));
        // The second list is read from the first one's output, not from the input, because one
        // list can be spelt in several ways and only the items must survive.
        b->SetCommaText(a->CommaText());
        if (!a->Equals(*b))
          std::abort();
        a->SetText(String(text));
        (void)a->Values("x");
        a->Free();
        b->Free();
        break;
      }
      case 3: {
        UnicodeString16 w = UTF8ToUTF16(text);
        String back = UTF16ToUTF8(w);
        // Whatever came in, the result is valid UTF-8 that converts unchanged.
        if (UTF16ToUTF8(UTF8ToUTF16(back)) != back)
          std::abort();
        // Two bytes make one unit and an odd last byte is dropped, so 5 bytes give 2 units,
        // unpaired surrogates included.
        std::u16string raw(text.size() / 2, u'\0');
        std::memcpy(raw.data(), text.data(), raw.size() * 2);
        (void)UTF16ToUTF8(raw);
        break;
      }
      case 4: {
        if (text.size() < 8)
          break;
        double v;
        std::memcpy(&v, text.data(), 8);
        // The limit applies to both signs, and the text after the eight bytes of the double serves
        // as the format, even when empty.
        if (std::isfinite(v) && std::fabs(v) < 2.9e6)
          (void)FormatDateTime(text.substr(8), v);
        break;
      }
      case 5: {
        if (text.size() < 8)
          break;
        double v;
        std::memcpy(&v, text.data(), 8);
        String s = FloatToStr(v);
        // NaN and infinities are still printed, but only finite values can be compared after
        // reading back.
        if (std::isfinite(v)) {
          Extended back = StrToFloat(s);
          if (v != 0 && std::fabs(static_cast<double>((back - v) / v)) > 1e-14)
            std::abort();
        }
        (void)FloatToStrF(v, ffNumber, 18, text.size() % 20);
        (void)FloatToStrF(v, ffExponent, static_cast<int>(text.size() % 20), 3);
        break;
      }
      case 6: {
        // GUID texts: what parses prints back to the same GUID.
        GUID g{};
        bool parsed = GUID::TryParse(text, &g);
        // This inner handler keeps a refusal from reaching the outer one, so both parsers can be
        // held to the same verdict.
        try {
          GUID h = StringToGUID(String(text));
          Check(parsed && h == g);
          Check(StringToGUID(GUIDToString(h)) == h);
          // Only letter case may differ between the input and the printed GUID.
          Check(SameText(GUIDToString(h), text));
        } catch (const EConvertError&) {
          Check(!parsed);
        }
        break;
      }
      case 7: {
        if (text.empty())
          break;
        // Quoting with any printable quote character undoes exactly.
        const char q = static_cast<char>(0x21 + static_cast<std::uint8_t>(text[0]) % 94);
        // The first byte is spent on the quote, which stays within 0x21 to 0x7E: byte 97 leaves 3
        // and gives 0x24, the dollar sign.
        const std::string_view rest = text.substr(1);
        Check(DequotedStr(QuotedStr(rest, q), q) == rest);
        (void)DequotedStr(rest, q);
        (void)DequotedStr(rest);
        break;
      }
      case 8: {
        if (text.size() < 3)
          break;
        // Delimited text with other delimiters and quotes, and name=value pairs.
        static constexpr char kDelims[] = {',', ';', '|', ':'};
        static constexpr char kQuotes[] = {'"', '\''};
        const auto b0 = static_cast<std::uint8_t>(text[0]), b1 = static_cast<std::uint8_t>(text[1]);
        const std::string_view rest = text.substr(2);
        TStringList* a = Create<TStringList>();
        TStringList* b = Create<TStringList>();
        for (TStringList* l : {a, b}) {
          // One byte sets three options: 13 picks the semicolon, the single quote and strict mode.
          l->Delimiter = kDelims[b0 % 4];
          l->QuoteChar = kQuotes[(b0 >> 2) % 2];
          l->StrictDelimiter = (b0 >> 3) & 1;
          l->NameValueSeparator = static_cast<char>(b1 ? b1 : '=');
        }
        a->SetDelimitedText(String(rest));
        // Equality after rereading is demanded only without StrictDelimiter.
        if (!a->StrictDelimiter) {
          b->SetDelimitedText(a->DelimitedText());
          Check(a->Equals(*b));
        }
        for (Integer i = 0; i < a->Count() && i < 64; ++i) {
          String name = a->Names(i);
          (void)a->ValueFromIndex(i);
          if (!name.empty())
            (void)a->Values(name);
        }
        a->SetText(String(rest));
        if (a->Count() > 0) {
          a->SetValueFromIndex(0, "v");
          a->SetValues(a->Names(0), "");
        }
        a->Free();
        b->Free();
        break;
      }
      case 9: {
        // Integers, and floats read with other separators.
        Integer i;
        if (TryStrToInt(text, i)) {
          Check(StrToInt(text) == i && StrToInt(IntToStr(i)) == i);
        } else {
          // Only refused text gets here, so -7 can only be the default.
          Check(StrToIntDef(text, -7) == -7);
        }
        if (text.empty())
          break;
        static constexpr char kSeps[] = {'.', ',', '#', '\''};
        TFormatSettings fs;
        fs.DecimalSeparator = kSeps[static_cast<std::uint8_t>(text[0]) % 4];
        // The two separators must differ, so a decimal comma takes the point for thousands.
        fs.ThousandSeparator = fs.DecimalSeparator == ',' ? '.' : ',';
        Extended e;
        if (TryStrToFloat(text.substr(1), e, fs) && std::isfinite(e)) {
          Extended back = StrToFloat(FloatToStr(e, fs), fs);
          Check(e == 0 || std::fabs(static_cast<double>((back - e) / e)) <= 1e-14);
        }
        break;
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
