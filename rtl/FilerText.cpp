// The form text: the parser that turns text into a flat run of values,
// checking the syntax and the limits, and the formatter that prints such a
// run. TReader and TWriter (Filer.cpp) work on the run only.
#include "rtl/Filer.h"

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <memory>

#include "rtl/SysUtils.h"

using rtl::FormIntType;
using rtl::FormLinePrefix;
using rtl::TFormToken;
using rtl::TFormTokens;

namespace {

// Plain ASCII ranges do not depend on the locale and are well defined for a negative char, so a
// UTF-8 byte is simply no identifier character.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Returns -1 for a character that is no hex digit. Cur() gives '\0' at the end of the text, so the
// digit loops stop there without a bounds check of their own.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A number below the normal range that still has a value (a subnormal, which
// the writer writes as any other): from_chars calls it out of range. Zero
// when the number has no value of its own (it is 0 or beyond the range).
long double Subnormal(std::string_view digits) {
  // Made once and kept for the whole run. The "C" locale makes '.' the decimal point whatever
  // locale the process has set.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (!cLocale)
    return 0;
  // strtold_l needs a terminated string, which a string_view into the middle of the text is not.
  const String s(digits);
  char* end = nullptr;
  const long double v = strtold_l(s.c_str(), &end, cLocale);
  // An overflow comes back as infinity and fails isfinite; a value of LDBL_MIN or more is in the
  // normal range and does not belong here. A number too small even for a subnormal comes back as 0
  // and is returned as such, which the caller reads as out of range.
  if (end != s.c_str() + s.size() || !std::isfinite(v) || std::fabs(v) >= LDBL_MIN)
    return 0;
  return v;
}

// ------------------------------------------------------------------ parser
class Parser {
public:
  Parser(std::string_view text, const TFormLimits& limits) : s_(text), lim_(limits) {}

  // Accepts exactly one root object with blank space around it. The result is moved out of out_,
  // so a Parser serves for one run.
  TFormTokens Run() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF")
      p_ = 3;  // a UTF-8 byte order mark
    SkipSpace();
    ParseObject(0);
    SkipSpace();
    if (p_ < s_.size())
      Fail("the end of the file was expected after the last \"end\"");
    // The closing Eof value carries the last line number, so an error found at the end of the run
    // still has a line to name.
    TFormToken eof;
    eof.Kind = TFormToken::Eof;
    eof.Line = line_;
    out_.push_back(std::move(eof));
    return std::move(out_);
  }

private:
  [[noreturn]] void Fail(const String& what) const { throw EReadError(FormLinePrefix(line_) + what); }

  bool AtEnd() const { return p_ >= s_.size(); }
  // '\0' at the end lets most tests look at the current character without a bounds check. A real
  // NUL byte in the text looks the same, so code that must tell them apart asks AtEnd().
  char Cur() const { return p_ < s_.size() ? s_[p_] : '\0'; }

  // Lines are counted at '\n' alone, so a CR LF pair counts once. Code that steps over a line
  // break without this method has to count it itself, as the binary branch of ParseValue does.
  void SkipSpace() {
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (c == '\n') {
        ++line_;
        ++p_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++p_;
      } else {
        break;
      }
    }
  }

  // Names what stands at the current position for an error message. Control and non-ASCII bytes
  // are given by number, so that no line break or half a UTF-8 character ends up in the message.
  String Found() const {
    if (AtEnd())
      return "the end of the file";
    char c = Cur();
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127)
      return "character #" + std::to_string(static_cast<unsigned char>(c));
    return "'" + String(1, c) + "'";
  }

  // With dotted set, a dot is taken when another name follows it directly: "Font.Style" is one
  // identifier, while "Font." stops before the dot and leaves it for the caller to refuse.
  String Ident(bool dotted) {
    if (!IsIdentStart(Cur()))
      Fail("an identifier was expected, found " + Found());
    std::size_t b = p_;
    while (p_ < s_.size()) {
      if (IsIdentChar(s_[p_])) {
        ++p_;
      } else if (dotted && s_[p_] == '.' && p_ + 1 < s_.size() && IsIdentStart(s_[p_ + 1])) {
        ++p_;
      } else {
        break;
      }
    }
    if (p_ - b > lim_.MaxStringLength)
      Fail("identifier longer than " + std::to_string(lim_.MaxStringLength) + " bytes");
    return String(s_.substr(b, p_ - b));
  }

  // Bounds the recursion of ParseObject and ParseValue, and with it the stack a hostile or broken
  // text can use. With MaxDepth 64 the 65th open level raises. Leave is not called when an error
  // is thrown, as the parser is given up then.
  void Enter() {
    if (++depth_ > lim_.MaxDepth)
      Fail("nesting deeper than " + std::to_string(lim_.MaxDepth) + " levels");
  }
  void Leave() { --depth_; }

  void Push(TFormToken t) { out_.push_back(std::move(t)); }
  void PushEnd() {
    TFormToken t;
    t.Kind = TFormToken::End;
    t.Line = line_;
    Push(std::move(t));
  }

  // Writes the object as Object, its properties, End, its children, End. "object A: TA X = 1 end"
  // becomes Object, PropName, Value, End, End; both End values are there even without properties
  // or children, and the formatter relies on that order.
  void ParseObject(int) {
    Enter();
    int line = line_;
    if (!IsIdentStart(Cur()))
      Fail("\"object\" was expected, found " + Found());
    String kw = Ident(false);
    if (SameText(kw, "inherited") || SameText(kw, "inline"))
      Fail("\"" + kw + "\" objects are not supported");
    if (!SameText(kw, "object"))
      Fail("\"object\" was expected, found '" + kw + "'");
    SkipSpace();
    // The first identifier is taken as the class until a ':' shows that it was the name, so
    // "object TPanel" gives an object with an empty name.
    String name, cls = Ident(false);
    SkipSpace();
    if (Cur() == ':') {
      ++p_;
      SkipSpace();
      name = cls;
      cls = Ident(false);
      SkipSpace();
    }
    if (Cur() == '[')
      Fail("object indexes are not supported");
    TFormToken t;
    t.Kind = TFormToken::Object;
    t.Line = line;
    t.Str = name;
    t.ClassName = cls;
    Push(std::move(t));
    // Properties until the first child object or "end".
    for (;;) {
      SkipSpace();
      if (AtEnd())
        Fail("\"end\" was expected, found the end of the file");
      if (!IsIdentStart(Cur()))
        Fail("a property name, \"object\" or \"end\" was expected, found " + Found());
      // The word has to be read to see whether it is a keyword. If it is, the position goes back
      // so that the loop for the children reads it again. The comparison ignores case, so a
      // property cannot be named End or Object.
      std::size_t save = p_;
      int saveLine = line_;
      String word = Ident(true);
      if (SameText(word, "end") || SameText(word, "object") || SameText(word, "inherited") ||
          SameText(word, "inline")) {
        p_ = save;
        line_ = saveLine;
        break;
      }
      ParseProperty(word, saveLine);
    }
    // Ends the properties. From here on a property is refused: ParseObject finds its name where
    // "object" was expected.
    PushEnd();
    for (;;) {
      SkipSpace();
      if (!IsIdentStart(Cur()))
        Fail("\"object\" or \"end\" was expected, found " + Found());
      std::size_t save = p_;
      String word = Ident(false);
      if (SameText(word, "end"))
        break;
      // ParseObject reads the keyword itself and gives the error for "inherited" and "inline".
      p_ = save;
      ParseObject(0);
    }
    PushEnd();
    Leave();
  }

  // Pushes the name and then the value, so in the run a PropName is directly followed by its
  // value. The line is that of the name, even if the value starts further down.
  void ParseProperty(const String& name, int line) {
    TFormToken t;
    t.Kind = TFormToken::PropName;
    t.Line = line;
    t.Str = name;
    Push(std::move(t));
    SkipSpace();
    if (Cur() != '=')
      Fail("'=' was expected after " + name + ", found " + Found());
    ++p_;
    SkipSpace();
    ParseValue();
  }

  // Pushes one token for a simple value, set or binary, and for a list or collection an opening
  // token, the contents and an End. Lists call this method again for their items, collections do
  // so through ParseProperty; both call Enter first, so the depth stays bounded.
  void ParseValue() {
    SkipSpace();
    TFormToken t;
    t.Line = line_;
    char c = Cur();
    if (AtEnd())
      Fail("a value was expected, found the end of the file");
    if (c == '\'' || c == '#') {
      t.Str = ParseString();
      // The length is counted in UTF-8 bytes, not characters: 255 bytes are still vaString, 256
      // are vaLString.
      t.Type = t.Str.size() <= 255 ? vaString : vaLString;
      Push(std::move(t));
    } else if (c == '&') {
      // The quote or '#' must follow the '&' directly, as no blank space is skipped here.
      ++p_;
      if (Cur() != '\'' && Cur() != '#')
        Fail("a quoted identifier was expected after '&', found " + Found());
      t.Str = ParseString();
      t.Type = vaIdent;
      Push(std::move(t));
    } else if (IsDigit(c) || c == '$' || ((c == '-' || c == '+') && p_ + 1 < s_.size() &&
                                          (IsDigit(s_[p_ + 1]) || s_[p_ + 1] == '$'))) {
      // A sign gets here just when a digit or '$' follows it; a lone '-' or '+' is refused as no
      // value.
      ParseNumber(t);
      Push(std::move(t));
    } else if (IsIdentStart(c)) {
      // Read with dots, so "Form1.Out1" is one reference and "True.X" is an identifier, not the
      // value True.
      String id = Ident(true);
      if (SameText(id, "True"))
        t.Type = vaTrue;
      else if (SameText(id, "False"))
        t.Type = vaFalse;
      else if (SameText(id, "nil"))
        t.Type = vaNil;
      else if (SameText(id, "Null"))
        t.Type = vaNull;
      else {
        t.Type = vaIdent;
        t.Str = std::move(id);
      }
      Push(std::move(t));
    } else if (c == '[') {
      ++p_;
      t.Type = vaSet;
      SkipSpace();
      // "[]" is the empty set. After a comma the loop asks for another identifier, so "[a, ]" is
      // an error.
      if (Cur() != ']') {
        for (;;) {
          SkipSpace();
          t.Set.push_back(Ident(false));
          if (t.Set.size() > lim_.MaxListItems)
            Fail("set with more than " + std::to_string(lim_.MaxListItems) + " elements");
          SkipSpace();
          if (Cur() == ',') {
            ++p_;
            continue;
          }
          if (Cur() == ']')
            break;
          Fail("',' or ']' was expected in a set, found " + Found());
        }
      }
      // Steps over the ']' for both the empty set and the loop, which stops in front of it.
      ++p_;
      Push(std::move(t));
    } else if (c == '(') {
      ++p_;
      Enter();
      t.Type = vaList;
      Push(std::move(t));
      std::size_t n = 0;
      for (;;) {
        SkipSpace();
        if (Cur() == ')') {
          ++p_;
          break;
        }
        if (AtEnd())
          Fail("')' was expected, found the end of the file");
        // Counted before the item is parsed: a list of exactly MaxListItems passes, and the next
        // item raises.
        if (++n > lim_.MaxListItems)
          Fail("list with more than " + std::to_string(lim_.MaxListItems) + " items");
        // Items are not separated by commas: "(1 2)" has two items, and so has "('a' 'b')",
        // because ParseString joins parts across a space only with a '+'.
        ParseValue();
      }
      PushEnd();
      Leave();
    } else if (c == '<') {
      ++p_;
      Enter();
      t.Type = vaCollection;
      Push(std::move(t));
      std::size_t n = 0;
      for (;;) {
        SkipSpace();
        if (Cur() == '>') {
          ++p_;
          break;
        }
        int itemLine = line_;
        if (!IsIdentStart(Cur()))
          Fail("\"item\" or '>' was expected, found " + Found());
        String kw = Ident(false);
        if (!SameText(kw, "item"))
          Fail("\"item\" or '>' was expected, found '" + kw + "'");
        if (++n > lim_.MaxListItems)
          Fail("collection with more than " + std::to_string(lim_.MaxListItems) + " items");
        // An item is a level of its own, so a collection with one item uses two levels of
        // MaxDepth.
        Enter();
        TFormToken it;
        // An item is stored as a vaList that holds properties instead of values, closed by its own
        // End. The formatter knows an item by this kind.
        it.Type = vaList;
        it.Line = itemLine;
        Push(std::move(it));
        for (;;) {
          SkipSpace();
          if (AtEnd())
            Fail("\"end\" was expected, found the end of the file");
          int pl = line_;
          String word = Ident(true);
          if (SameText(word, "end"))
            break;
          ParseProperty(word, pl);
        }
        PushEnd();
        Leave();
      }
      PushEnd();
      Leave();
    } else if (c == '{') {
      ++p_;
      t.Type = vaBinary;
      // The first digit of a pair waits here, -1 meaning none. Blank space may stand anywhere,
      // even inside a pair: "0102FF" and "0 102 FF" both give the three bytes 01, 02, FF.
      int hi = -1;
      for (;;) {
        if (AtEnd())
          Fail("'}' was expected, found the end of the file");
        char h = s_[p_];
        if (h == '}') {
          ++p_;
          break;
        }
        if (h == '\n')
          ++line_;
        ++p_;
        if (h == ' ' || h == '\t' || h == '\r' || h == '\n')
          continue;
        int v = HexValue(h);
        if (v < 0)
          Fail("a hexadecimal digit was expected in binary data, found '" + String(1, h) + "'");
        if (hi < 0) {
          hi = v;
        } else {
          // Tested before the byte is added, so exactly MaxBinaryLength bytes are allowed.
          if (t.Str.size() >= lim_.MaxBinaryLength)
            Fail("binary data longer than " + std::to_string(lim_.MaxBinaryLength) + " bytes");
          t.Str += static_cast<char>(hi * 16 + v);
          hi = -1;
        }
      }
      if (hi >= 0)
        Fail("binary data with an odd number of digits");
      Push(std::move(t));
    } else {
      Fail("a value was expected, found " + Found());
    }
  }

  // Sets the kind and the value in t and leaves the position after the number and its suffix. The
  // caller has made sure that a digit or '$' follows any sign.
  void ParseNumber(TFormToken& t) {
    std::size_t b = p_;
    bool neg = false;
    if (Cur() == '-' || Cur() == '+') {
      neg = Cur() == '-';
      ++p_;
    }
    if (Cur() == '$') {
      ++p_;
      std::uint64_t v = 0;
      int n = 0;
      while (HexValue(Cur()) >= 0) {
        // Sixteen digits fill 64 bits, so v cannot overflow. Leading zeros count as digits too.
        if (++n > 16)
          Fail("hexadecimal number too large");
        v = v * 16 + static_cast<std::uint64_t>(HexValue(Cur()));
        ++p_;
      }
      if (n == 0)
        Fail("a hexadecimal digit was expected after '$'");
      // The bits are taken as a signed value, so $FFFFFFFFFFFFFFFF is -1.
      Int64 iv = static_cast<Int64>(v);
      // Negated while unsigned, where wrapping is defined; negating the smallest Int64 as a signed
      // value would overflow. -$10 gives -16.
      if (neg)
        iv = static_cast<Int64>(0 - v);
      t.Int = iv;
      t.Type = FormIntType(iv);
      return;
    }
    bool isFloat = false;
    while (IsDigit(Cur()))
      ++p_;
    // A dot belongs to the number when a digit follows it; otherwise it stays in the text.
    if (Cur() == '.' && p_ + 1 < s_.size() && IsDigit(s_[p_ + 1])) {
      isFloat = true;
      ++p_;
      while (IsDigit(Cur()))
        ++p_;
    }
    if (Cur() == 'e' || Cur() == 'E') {
      // Looks ahead before moving: "1e+5" has an exponent, while in "1e" the 'e' is left over and
      // makes the number malformed below.
      std::size_t q = p_ + 1;
      if (q < s_.size() && (s_[q] == '+' || s_[q] == '-'))
        ++q;
      if (q < s_.size() && IsDigit(s_[q])) {
        isFloat = true;
        p_ = q;
        while (IsDigit(Cur()))
          ++p_;
      }
    }
    std::string_view text = s_.substr(b, p_ - b);
    if (text.size() > 400)
      Fail("number too long");
    TValueType floatKind = vaExtended;
    switch (Cur()) {
      case 's': case 'S': floatKind = vaSingle; break;
      case 'd': case 'D': floatKind = vaDate; break;
      case 'c': case 'C': floatKind = vaCurrency; break;
      default: break;
    }
    // A suffix makes the number a float even without a dot or an exponent: "2s" is the Single 2.
    // It is not part of the text that is converted.
    if (floatKind != vaExtended) {
      ++p_;
      isFloat = true;
    }
    // A letter, digit or underscore right after the number is an error and not the start of the
    // next value: "12cm" takes 'c' as the suffix and fails at 'm'.
    if (IsIdentChar(Cur()))
      Fail("malformed number '" + String(s_.substr(b, p_ + 1 - b)) + "'");
    std::string_view digits = text;
    // from_chars accepts a leading '-' but not a '+'.
    if (!digits.empty() && digits.front() == '+')
      digits.remove_prefix(1);
    if (isFloat) {
      long double v = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (r.ec == std::errc::result_out_of_range) {
        // out_of_range is reported for numbers too large and too small alike. Subnormal returns a
        // value for the small ones that still have one, and 0 refuses the rest.
        v = Subnormal(digits);
        if (v == 0)
          Fail("number out of range '" + String(text) + "'");
      } else if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
        Fail("malformed number '" + String(text) + "'");
      }
      t.Float = v;
      t.Type = floatKind;
      t.Str = String(digits);  // kept to read Single and Double properties exactly
    } else {
      Int64 v = 0;
      // The sign is still part of digits, so -9223372036854775808 is read, while
      // 9223372036854775808 is out of range.
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
        Fail("integer out of range '" + String(text) + "'");
      t.Int = v;
      t.Type = FormIntType(v);
    }
  }

  // Quoted parts and #nnn codes, side by side or joined by '+'.
  String ParseString() {
    String out;
    std::uint32_t pendingHigh = 0;  // a UTF-16 high surrogate waiting for its pair
    // Called before anything that cannot complete a pair. A high surrogate left alone becomes
    // U+FFFD, since a surrogate has no valid UTF-8 form.
    auto flushHigh = [&] {
      if (pendingHigh) {
        AppendUTF8(out, 0xFFFD);
        pendingHigh = 0;
      }
    };
    // Run after each character and code, so an overlong string is refused soon after it passes the
    // limit and not after it was read whole.
    auto check = [&] {
      if (out.size() > lim_.MaxStringLength)
        Fail("string longer than " + std::to_string(lim_.MaxStringLength) + " bytes");
    };
    for (;;) {
      char c = Cur();
      if (c == '\'') {
        flushHigh();
        ++p_;
        for (;;) {
          if (AtEnd() || Cur() == '\n' || Cur() == '\r')
            Fail("unterminated string");
          char d = s_[p_++];
          if (d == '\'') {
            // A doubled quote is one quote in the value: 'it''s' gives it's. A single one ends the
            // part.
            if (Cur() == '\'') {
              ++p_;
              out += '\'';
            } else {
              break;
            }
          } else {
            out += d;
          }
          check();
        }
      } else if (c == '#') {
        ++p_;
        std::uint64_t v = 0;
        int n = 0;
        if (Cur() == '$') {
          ++p_;
          // The cap on the digits keeps v far from overflow: at most 9 hex digits are read here
          // and 11 decimal ones below, and the range check afterwards refuses what is too large.
          while (HexValue(Cur()) >= 0) {
            v = v * 16 + static_cast<std::uint64_t>(HexValue(Cur()));
            ++p_;
            if (++n > 8)
              break;
          }
        } else {
          while (IsDigit(Cur())) {
            v = v * 10 + static_cast<std::uint64_t>(Cur() - '0');
            ++p_;
            if (++n > 10)
              break;
          }
        }
        if (n == 0)
          Fail("a character code was expected after '#'");
        if (v > 0x10FFFF)
          Fail("character code #" + std::to_string(v) + " out of range");
        auto cp = static_cast<std::uint32_t>(v);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          flushHigh();
          pendingHigh = cp;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          if (pendingHigh) {
            // Joins a UTF-16 pair into one character: #55357#56832 is D83D and DE00, so 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600. A '+' between the two codes does not break the pair,
            // but a quoted part does.
            AppendUTF8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (cp - 0xDC00));
            pendingHigh = 0;
          } else {
            AppendUTF8(out, 0xFFFD);
          }
        } else {
          flushHigh();
          AppendUTF8(out, cp);
        }
        check();
      } else {
        // A '+' (possibly on the next line) continues the string.
        std::size_t save = p_;
        // Looking for the '+' may cross line breaks. Without one, position and line both go back,
        // or the caller's SkipSpace would count those lines twice.
        int saveLine = line_;
        SkipSpace();
        if (Cur() == '+') {
          ++p_;
          SkipSpace();
          if (Cur() == '\'' || Cur() == '#')
            continue;
          Fail("a string was expected after '+', found " + Found());
        }
        p_ = save;
        line_ = saveLine;
        break;
      }
    }
    // The string may end in a high surrogate. Flushing it adds bytes, hence one more check.
    flushHigh();
    check();
    return out;
  }

  std::string_view s_;
  // A reference, so the limits must outlive the parser; ParseFormText uses the parser within a
  // single expression.
  const TFormLimits& lim_;
  std::size_t p_ = 0;
  int line_ = 1;
  int depth_ = 0;
  TFormTokens out_;
};

// --------------------------------------------------------------- formatter
class Formatter {
public:
  explicit Formatter(const TFormTokens& t) : t_(t) {}

  // A run that does not start with an object gives an empty text. The text is moved out, so a
  // Formatter also serves for one run.
  String Run() {
    if (!t_.empty() && t_[0].Kind == TFormToken::Object)
      Object(0);
    return std::move(out_);
  }

private:
  // An index past the end reads as Eof, which stops the loops below, so a run that was cut short
  // does not lead to reads beyond the vector.
  const TFormToken& At(std::size_t i) const {
    static const TFormToken eof = [] {
      TFormToken t;
      t.Kind = TFormToken::Eof;
      return t;
    }();
    return i < t_.size() ? t_[i] : eof;
  }
  void Indent(int n) { out_.append(static_cast<std::size_t>(n), ' '); }
  void Newline(int n) {
    out_ += '\n';
    Indent(n);
  }

  // Follows the order in which ParseObject wrote the run: properties, End, children, End. i_ is
  // the shared read position, and each method leaves it after what it printed.
  void Object(int indent) {
    const TFormToken& o = At(i_++);
    Indent(indent);
    out_ += "object ";
    if (!o.Str.empty()) {
      out_ += o.Str;
      out_ += ": ";
    }
    out_ += o.ClassName;
    out_ += '\n';
    while (At(i_).Kind == TFormToken::PropName)
      Property(indent + 2);
    if (At(i_).Kind == TFormToken::End)
      ++i_;
    while (At(i_).Kind == TFormToken::Object)
      Object(indent + 2);
    if (At(i_).Kind == TFormToken::End)
      ++i_;
    Indent(indent);
    out_ += "end\n";
  }

  void Property(int indent) {
    Indent(indent);
    out_ += At(i_++).Str;
    out_ += " = ";
    // The deeper indent is for values that take several lines: for a property at column 2, list
    // items, binary lines and string parts start at column 4.
    Value(indent + 2);
    out_ += '\n';
  }

  void Value(int indent) {
    const TFormToken& v = At(i_++);
    if (v.Kind == TFormToken::End || v.Kind == TFormToken::Eof)
      return;
    switch (v.Type) {
      case vaList: {
        out_ += '(';
        while (At(i_).Kind != TFormToken::End && At(i_).Kind != TFormToken::Eof) {
          Newline(indent);
          Value(indent + 2);
        }
        ++i_;
        out_ += ')';
        break;
      }
      case vaCollection: {
        out_ += '<';
        // Each item is a vaList of properties; the first token of another kind, normally the End,
        // closes the collection.
        while (At(i_).Kind == TFormToken::Value && At(i_).Type == vaList) {
          ++i_;
          Newline(indent);
          out_ += "item\n";
          while (At(i_).Kind == TFormToken::PropName)
            Property(indent + 2);
          ++i_;  // item end
          Indent(indent);
          out_ += "end";
        }
        ++i_;  // collection end
        out_ += '>';
        break;
      }
      case vaBinary: {
        static const char hex[] = "0123456789ABCDEF";
        out_ += '{';
        for (std::size_t k = 0; k < v.Str.size(); ++k) {
          // Starts a new line every 32 bytes, that is 64 digits. Empty data never gets here and
          // prints as {}.
          if (k % 32 == 0)
            Newline(indent);
          // Unsigned, so that a byte of 0x80 or more does not give a negative index into hex.
          auto b = static_cast<unsigned char>(v.Str[k]);
          out_ += hex[b >> 4];
          out_ += hex[b & 15];
        }
        out_ += '}';
        break;
      }
      case vaSet: {
        out_ += '[';
        for (std::size_t k = 0; k < v.Set.size(); ++k) {
          if (k)
            out_ += ", ";
          out_ += v.Set[k];
        }
        out_ += ']';
        break;
      }
      case vaIdent:
        // A name the parser would read as something else is written quoted after '&'. The
        // identifier True becomes &'True' and an empty one &'', and both come back as vaIdent.
        if (IsValidIdent(v.Str, true) && !SameText(v.Str, "True") && !SameText(v.Str, "False") &&
            !SameText(v.Str, "nil") && !SameText(v.Str, "Null")) {
          out_ += v.Str;
        } else {
          out_ += '&';
          Str(v.Str, indent);
        }
        break;
      case vaNil: out_ += "nil"; break;
      case vaNull: out_ += "Null"; break;
      case vaTrue: out_ += "True"; break;
      case vaFalse: out_ += "False"; break;
      case vaInt8: case vaInt16: case vaInt32: case vaInt64:
        // The integer kind is not written; the parser finds it again from the value with
        // FormIntType.
        out_ += std::to_string(v.Int);
        break;
      // Neither kind has a suffix, so a vaDouble is read back as vaExtended.
      case vaExtended: case vaDouble: out_ += FloatText(v.Float, v.Type); break;
      case vaSingle: out_ += FloatText(v.Float, v.Type) + "s"; break;
      case vaDate: out_ += FloatText(v.Float, v.Type) + "d"; break;
      case vaCurrency: out_ += FloatText(v.Float, v.Type) + "c"; break;
      default:  // strings
        Str(v.Str, indent);
        break;
    }
  }

  // Prints the shortest digits that give the same value back in the kind's own precision. A Single
  // 0.1 prints as 0.1; without the cast the digits of its inexact extended value would show.
  static ::String FloatText(Extended f, TValueType kind) {
    char buf[128];
    std::to_chars_result r;
    if (kind == vaSingle)
      r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(f));
    else if (kind == vaDouble || kind == vaDate)
      r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(f));
    else
      r = std::to_chars(buf, buf + sizeof buf, f);
    ::String s(buf, r.ptr);
    // Without a dot or an exponent the text would be read back as an integer, so 2 is written as
    // 2.0.
    if (s.find_first_of(".eE") == ::String::npos)
      s += ".0";
    return s;
  }

  // Printable ASCII in quotes, other control codes as #nn; other bytes (UTF-8)
  // as they are. Long strings are cut into parts joined by '+'.
  void Str(const ::String& s, int indent) {
    // An empty string still needs its two quotes, or the property would have no value.
    if (s.empty()) {
      out_ += "''";
      return;
    }
    // quoted tells whether a quote is open in the output; run counts the bytes of s since the last
    // cut, not the characters printed.
    bool quoted = false;
    std::size_t run = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
      auto c = static_cast<unsigned char>(s[k]);
      // Cuts at 64 bytes or later, but not in front of a UTF-8 continuation byte (10xxxxxx), so a
      // character is not split between two parts. A four-byte character that starts as byte 64
      // makes a part of 67 bytes.
      if (run >= 64 && (c & 0xC0) != 0x80) {
        if (quoted)
          out_ += '\'';
        quoted = false;
        out_ += " +";
        Newline(indent);
        run = 0;
      }
      // The parser refuses a line break inside quotes, so control codes go outside them. A digit
      // that follows opens a new quote and cannot run into the code: a line feed and 5 give
      // #10'5'.
      if (c < 32 || c == 127) {
        if (quoted)
          out_ += '\'';
        quoted = false;
        out_ += '#';
        out_ += std::to_string(c);
      } else {
        if (!quoted)
          out_ += '\'';
        quoted = true;
        if (c == '\'')
          out_ += "''";
        else
          out_ += static_cast<char>(c);
      }
      ++run;
    }
    if (quoted)
      out_ += '\'';
  }

  const TFormTokens& t_;
  std::size_t i_ = 0;
  ::String out_;
};

}  // namespace

// The tokens hold copies of the text they need, so Text may go away after the call.
rtl::TFormTokens rtl::ParseFormText(std::string_view Text, const TFormLimits& Limits) {
  return Parser(Text, Limits).Run();
}

String rtl::FormatFormText(const TFormTokens& Tokens) { return Formatter(Tokens).Run(); }

String rtl::FormLinePrefix(int Line) { return "Line " + std::to_string(Line) + ": "; }

// Tries the kinds from the smallest up: 127 is vaInt8, 128 is vaInt16, -32769 is vaInt32. The sign
// counts, so $FF, which is 255, is vaInt16.
TValueType rtl::FormIntType(Int64 v) {
  if (v >= INT8_MIN && v <= INT8_MAX) return vaInt8;
  if (v >= INT16_MIN && v <= INT16_MAX) return vaInt16;
  if (v >= INT32_MIN && v <= INT32_MAX) return vaInt32;
  return vaInt64;
}
