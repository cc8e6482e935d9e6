// Text that comes from files and users: format strings, numbers, delimited
// lists, UTF-8, date formats. Nothing may crash; round trips must hold.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rtl/Lists.h"
#include "rtl/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  const std::uint8_t mode = data[0] % 6;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (mode) {
      case 0: {
        int x = 0;
        (void)Format(text, {1, "s", 2.5, Int64(-3), &x, 'c', 7u});
        break;
      }
      case 1: {
        Extended e;
        if (TryStrToFloat(text, e) && std::isfinite(e)) {
          Extended back = StrToFloat(FloatToStr(e));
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
        if (std::isfinite(v)) {
          Extended back = StrToFloat(s);
          if (v != 0 && std::fabs(static_cast<double>((back - v) / v)) > 1e-14)
            std::abort();
        }
        (void)FloatToStrF(v, ffNumber, 18, text.size() % 20);
        (void)FloatToStrF(v, ffExponent, static_cast<int>(text.size() % 20), 3);
        break;
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
