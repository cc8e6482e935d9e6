// TReader and TWriter: components and their published properties read from
// and written to the flat run of values of the form text (FilerText.cpp).
#include "rtl/Filer.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <memory>

#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

using rtl::FormIntType;
using rtl::FormLinePrefix;
using rtl::TFormToken;
using rtl::TFormTokens;

namespace {

// An EReadError that went through the reader's error path already.
class EReadErrorReported : public EReadError {
public:
  using EReadError::EReadError;
  // Keeps the marker class out of sight: code that shows the class name sees a plain EReadError.
  String ClassName() const override { return "EReadError"; }
};

bool IsIntType(TValueType t) { return t == vaInt8 || t == vaInt16 || t == vaInt32 || t == vaInt64; }
bool IsFloatType(TValueType t) {
  return t == vaExtended || t == vaSingle || t == vaDouble || t == vaDate || t == vaCurrency;
}
bool IsStringType(TValueType t) {
  return t == vaString || t == vaLString || t == vaWString || t == vaUTF8String;
}

// The values an ordinal of the given storage holds.
void OrdTypeRange(TOrdType t, Int64& lo, Int64& hi) {
  // Limits come from the storage size, not from the declared values of the type; otUByte gives 0
  // to 255.
  switch (t) {
    case otSByte: lo = INT8_MIN; hi = INT8_MAX; return;
    case otUByte: lo = 0; hi = UINT8_MAX; return;
    case otSWord: lo = INT16_MIN; hi = INT16_MAX; return;
    case otUWord: lo = 0; hi = UINT16_MAX; return;
    case otSLong: lo = INT32_MIN; hi = INT32_MAX; return;
    case otULong: lo = 0; hi = UINT32_MAX; return;
    case otSQWord: lo = INT64_MIN; hi = INT64_MAX; return;
  }
  lo = hi = 0;
}

// The one character of s: a single byte below 128, or one UTF-8 sequence.
bool DecodeOneChar(const String& s, std::uint32_t& cp) {
  if (s.empty())
    return false;
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])); };
  // The lead byte tells the length: 0xC3 & 0xE0 is 0xC0, so 2 bytes. A continuation byte in first
  // place gives 0 and is refused.
  std::size_t n = b(0) < 0x80 ? 1 : (b(0) & 0xE0) == 0xC0 ? 2 : (b(0) & 0xF0) == 0xE0 ? 3 : (b(0) & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || s.size() != n)
    return false;
  cp = n == 1 ? b(0) : n == 2 ? (b(0) & 0x1F) : n == 3 ? (b(0) & 0x0F) : (b(0) & 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80)
      return false;
    // Each further byte adds 6 bits: C3 A9 starts as 3, and (3 << 6) | 0x29 gives 0xE9.
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  return true;
}

// Names the token actually found, for the "was expected, found ..." messages. Long strings are cut
// to 40 bytes.
String Describe(const TFormToken& t) {
  switch (t.Kind) {
    case TFormToken::Eof: return "the end of the file";
    case TFormToken::End: return "the end of the list";
    case TFormToken::Object: return "object " + t.Str;
    case TFormToken::PropName: return "property " + t.Str;
    case TFormToken::Value: break;
  }
  switch (t.Type) {
    case vaList: return "a list";
    case vaCollection: return "a collection";
    case vaBinary: return "binary data";
    case vaSet: return "a set";
    case vaIdent: return "the identifier " + t.Str;
    case vaNil: return "nil";
    case vaNull: return "Null";
    case vaTrue: return "True";
    case vaFalse: return "False";
    case vaInt8: case vaInt16: case vaInt32: case vaInt64: return "the integer " + std::to_string(t.Int);
    case vaExtended: case vaSingle: case vaDouble: case vaDate: case vaCurrency: return "a float";
    default: {
      String s = t.Str.size() > 40 ? t.Str.substr(0, 40) + "..." : t.Str;
      return "the string '" + s + "'";
    }
  }
}

}  // namespace

// ------------------------------------------------------------------ TReader
struct TReader::Fixup {
  // The object whose property waits for a component. It is not owned, so entries must be dropped
  // before their object is freed; see DropFixupsIn.
  TPersistent* Instance;
  const TPropInfo* Prop;
  String Name;
  // Path and line are stored because the reader stands at the end of the text when references are
  // resolved.
  String Path;
  int Line;
};

// The whole text is parsed here, so syntax errors come from the constructor and not from the later
// reads.
TReader::TReader(std::string_view Text, const TFormLimits& Limits)
    : FTokens(std::make_shared<const rtl::TFormTokens>(rtl::ParseFormText(Text, Limits))), FLimits(Limits) {}

// The tokens are shared and constant, so several readers can use one parsed form. An empty list is
// refused because Peek needs at least one token.
TReader::TReader(std::shared_ptr<const rtl::TFormTokens> Tokens, const TFormLimits& Limits)
    : FTokens(std::move(Tokens)), FLimits(Limits) {
  if (!FTokens || FTokens->empty())
    throw EReadError("Invalid stream format");
}

TReader::~TReader() = default;

// Past the end the last token is returned again, so callers can look ahead without a bounds check.
const TFormToken& TReader::Peek() const {
  const rtl::TFormTokens& t = *FTokens;
  return t[std::min(FPos, t.size() - 1)];
}

// The end token is never passed. The returned reference points into the shared list and stays
// valid while the reader moves on.
const TFormToken& TReader::Take() {
  const TFormToken& t = Peek();
  if (t.Kind != TFormToken::Eof)
    ++FPos;
  return t;
}

int TReader::Line() const { return Peek().Line; }

// Adds the line of the current token and the property path. Code that has already stepped over a
// bad value therefore steps back before calling this.
void TReader::Fail(const String& What) const {
  String msg = FormLinePrefix(Line());
  if (!FPropPath.empty())
    msg += "Error reading " + FPropPath + ": ";
  throw EReadError(msg + What);
}

void TReader::Expected(const String& What) const { Fail(What + " was expected, found " + Describe(Peek())); }

// vaNull stands both for a literal Null and for a token that is no value; look at the token's kind
// to tell them apart.
TValueType TReader::NextValue() const {
  const TFormToken& t = Peek();
  return t.Kind == TFormToken::Value ? t.Type : vaNull;
}

bool TReader::EndOfList() const { return Peek().Kind == TFormToken::End || Peek().Kind == TFormToken::Eof; }

// Steps over one token. For a list or collection that is only the opening one, and the contents
// are still to be read. The end of a list is consumed and returned as vaNull.
TValueType TReader::ReadValue() {
  const TFormToken& t = Peek();
  if (t.Kind == TFormToken::End) {
    ++FPos;
    return vaNull;
  }
  if (t.Kind != TFormToken::Value)
    Expected("a value");
  ++FPos;
  return t.Type;
}

void TReader::ReadListBegin() {
  if (NextValue() != vaList || Peek().Kind != TFormToken::Value)
    Expected("a list");
  ++FPos;
}

void TReader::ReadListEnd() {
  if (Peek().Kind != TFormToken::End)
    Expected("the end of the list");
  ++FPos;
}

// Accepts the value words as well and returns them in one fixed spelling. The result alone does
// not show whether nil was a word or a quoted identifier, so callers that care check the type
// first.
String TReader::ReadIdent() {
  const TFormToken& t = Peek();
  if (t.Kind == TFormToken::Value) {
    switch (t.Type) {
      case vaIdent: ++FPos; return t.Str;
      case vaNil: ++FPos; return "nil";
      case vaFalse: ++FPos; return "False";
      case vaTrue: ++FPos; return "True";
      case vaNull: ++FPos; return "Null";
      default: break;
    }
  }
  Expected("an identifier");
}

String TReader::ReadString() {
  const TFormToken& t = Peek();
  if (t.Kind != TFormToken::Value || !IsStringType(t.Type))
    Expected("a string");
  ++FPos;
  return t.Str;
}

Int64 TReader::ReadInt64() {
  const TFormToken& t = Peek();
  if (t.Kind != TFormToken::Value || !IsIntType(t.Type))
    Expected("an integer");
  ++FPos;
  return t.Int;
}

Integer TReader::ReadInteger() {
  const TFormToken& t = Peek();
  if (t.Kind != TFormToken::Value || !IsIntType(t.Type))
    Expected("an integer");
  // Checked before moving on, so the error names the line of the number.
  if (t.Int < INT32_MIN || t.Int > INT32_MAX)
    Fail("the integer " + std::to_string(t.Int) + " is out of range (32 bits)");
  ++FPos;
  return static_cast<Integer>(t.Int);
}

Extended TReader::ReadFloat() {
  const TFormToken& t = Peek();
  if (t.Kind == TFormToken::Value && IsFloatType(t.Type)) {
    ++FPos;
    return t.Float;
  }
  // A whole number is a valid float: 3 reads as 3.0.
  if (t.Kind == TFormToken::Value && IsIntType(t.Type)) {
    ++FPos;
    return static_cast<Extended>(t.Int);
  }
  Expected("a number");
}

Extended TReader::ReadFloatWithin(TFloatType Type, const char* Kind) {
  // Taken before the read, so that the message can quote the number as it was written.
  const TFormToken& t = Peek();
  const Extended v = ReadFloat();
  if (!FloatFitsType(Type, v)) {
    --FPos;  // the error names the number's line
    Fail("the float " + t.Str + " is out of range for " + Kind);
  }
  return v;
}

bool TReader::ReadBoolean() {
  const TFormToken& t = Peek();
  if (t.Kind == TFormToken::Value && (t.Type == vaTrue || t.Type == vaFalse)) {
    ++FPos;
    return t.Type == vaTrue;
  }
  Expected("True or False");
}

std::vector<String> TReader::ReadSetNames() {
  const TFormToken& t = Peek();
  if (t.Kind != TFormToken::Value || t.Type != vaSet)
    Expected("a set");
  ++FPos;
  return t.Set;
}

Int64 TReader::ReadSet(const TTypeInfo* SetType) {
  // Accepts the set type or its element type.
  const TTypeInfo* comp = SetType->Kind == tkSet ? SetType->CompType : SetType;
  std::uint64_t bits = 0;
  for (const String& name : ReadSetNames()) {
    Int64 e = comp->GetEnumValue(name);
    // An unknown name gives a negative value; 64 and above has no bit in the result. Either one
    // puts the reader back on the set, which is a single token.
    if (e < 0 || e >= 64) {
      --FPos;
      Fail("'" + name + "' is not an element of " + comp->Name);
    }
    // Elements 0 and 3 give 1 | 8 = 9. A repeated name changes nothing.
    bits |= std::uint64_t(1) << e;
  }
  return static_cast<Int64>(bits);
}

std::vector<Byte> TReader::ReadBinary() {
  const TFormToken& t = Peek();
  if (t.Kind != TFormToken::Value || t.Type != vaBinary)
    Expected("binary data");
  ++FPos;
  return std::vector<Byte>(t.Str.begin(), t.Str.end());
}

// Finds the position after the value at Pos without moving the reader. A token that is no value
// counts as one step, held within the list.
std::size_t TReader::SkipFrom(std::size_t Pos) const {
  const rtl::TFormTokens& tokens = *FTokens;
  std::size_t n = tokens.size();
  if (Pos >= n || tokens[Pos].Kind != TFormToken::Value)
    return std::min(Pos + 1, n - 1);
  TValueType t = tokens[Pos].Type;
  if (t != vaList && t != vaCollection)
    return Pos + 1;
  // Nested lists raise the depth and each end lowers it. For list, integer, list, end, end at 10
  // to 14 the depth runs 1, 1, 2, 1, 0 and the result is 15.
  int depth = 1;
  ++Pos;
  while (Pos < n && depth > 0) {
    const TFormToken& k = tokens[Pos];
    if (k.Kind == TFormToken::Value && (k.Type == vaList || k.Type == vaCollection))
      ++depth;
    else if (k.Kind == TFormToken::End)
      --depth;
    else if (k.Kind == TFormToken::Eof)
      return Pos;
    ++Pos;
  }
  return Pos;
}

void TReader::SkipValue() {
  if (Peek().Kind != TFormToken::Value)
    Expected("a value");
  FPos = SkipFrom(FPos);
}

// True means that the handler dealt with the message and reading may go on. Without a handler
// every error counts as not handled.
bool TReader::Error(const String& Message) {
  bool handled = false;
  if (OnError)
    OnError(this, Message, handled);
  return handled;
}

void TReader::ReadError(const String& Message) {
  String msg = Message;
  // A message that starts with its line already has its context and gets no second one.
  if (msg.rfind("Line ", 0) != 0) {
    String ctx = FPropPath.empty() ? String() : "Error reading " + FPropPath + ": ";
    msg = FormLinePrefix(Line()) + ctx + msg;
  }
  if (!Error(msg))
    throw EReadErrorReported(msg);
}

// Returns only if the handler accepted the error. The message is built before the value is
// skipped, while Line still points at it.
void TReader::PropertyError(const String& Name) {
  String ctx = FPropPath.empty() ? String() : "Error reading " + FPropPath + ": ";
  String msg = FormLinePrefix(Line()) + ctx + "Property " + Name + " does not exist";
  if (Peek().Kind == TFormToken::Value)
    SkipValue();
  ReadError(msg);
}

// The reading half of DefineProperties: the object offers its names one after another and the one
// in FPropName is read. Clearing FPropName tells ReadProperty that the name was found, and stops a
// second match.
void TReader::DefineProperty(const String& Name, TReaderProc ReadData, TWriterProc, bool) {
  if (!FPropName.empty() && ReadData && SameText(Name, FPropName)) {
    FPropName.clear();
    ReadData(this);
  }
}

void TReader::DefineBinaryProperty(const String& Name, TStreamProc ReadData, TStreamProc, bool) {
  if (!FPropName.empty() && ReadData && SameText(Name, FPropName)) {
    FPropName.clear();
    std::vector<Byte> data = ReadBinary();
    std::unique_ptr<TMemoryStream, TObjectFree> ms(Create<TMemoryStream>());
    ms->WriteBuffer(data.data(), static_cast<Int64>(data.size()));
    // The stream stands at its end after the write; ReadData expects the bytes from the start. The
    // stream is freed when ReadData returns or throws.
    ms->SetPosition(0);
    ReadData(ms.get());
  }
}

// Reads one name and its value. An error that OnError accepts costs only this property: the reader
// continues after its value. Otherwise EReadErrorReported leaves, which the callers of this method
// do not report again.
void TReader::ReadProperty(TPersistent* Instance) {
  const TFormToken& nameTok = Peek();
  if (nameTok.Kind != TFormToken::PropName)
    Expected("a property name");
  ++FPos;
  const String fullName = nameTok.Str;
  String savedPath = FPropPath;
  String base = FPropPath.empty() ? String() : FPropPath;
  // The outermost component starts the path, by name or else by class: "Button1.Font.Size". Items
  // inside a collection extend the path that is already there.
  if (auto* c = dynamic_cast<TComponent*>(Instance); c && base.empty())
    base = c->Name().empty() ? c->ClassName() : c->Name();
  FPropPath = base.empty() ? fullName : base + "." + fullName;
  std::size_t start = FPos;
  // The end of the value is known before anyone reads it. It is where reading resumes after an
  // error, and the position a correct read must reach.
  std::size_t end = SkipFrom(start);
  try {
    // Walk the dotted name through object properties.
    TPersistent* obj = Instance;
    std::size_t from = 0;
    // For "Font.Size" the first round finds the object property Font and moves into it; the second
    // has no dot left and reads Size there.
    for (;;) {
      std::size_t dot = fullName.find('.', from);
      String part = fullName.substr(from, dot == String::npos ? String::npos : dot - from);
      if (dot == String::npos) {
        const TPropInfo* p = obj->ClassInfo()->FindProp(part);
        if (p) {
          ReadPropValue(obj, p);
        } else {
          FPropName = part;
          // Not published, so the object is asked for a property it defines itself. If FPropName
          // is still set afterwards, nobody took it.
          obj->DefineProperties(this);
          if (!FPropName.empty()) {
            FPropName.clear();
            PropertyError(part);
            // Reached only when the handler accepted the unknown property; reading goes on behind
            // its value.
            FPos = end;
          }
        }
        break;
      }
      const TPropInfo* p = obj->ClassInfo()->FindProp(part);
      TPersistent* next = nullptr;
      if (p && p->Kind == tkClass)
        next = dynamic_cast<TPersistent*>(p->GetObj(obj));
      if (!next) {
        // A property the instance defines under the dotted name (a list that
        // is not a persistent, as "Items.Strings").
        FPropName = fullName.substr(from);
        // The rest of the name is offered whole, dots included, to the object reached so far.
        obj->DefineProperties(this);
        if (!FPropName.empty()) {
          FPropName.clear();
          PropertyError(fullName.substr(0, dot));
          FPos = end;
        }
        break;
      }
      obj = next;
      from = dot + 1;
    }
    // Catches a ReadData procedure that took too little or too much. Going back to the start makes
    // the error name the line of the value.
    if (FPos != end) {
      FPos = start;
      Fail("the value was not read entirely");
    }
  } catch (EReadErrorReported&) {
    // Must stand before the general handler, or an error from a nested property would reach
    // OnError a second time.
    FPropName.clear();
    FPropPath = savedPath;
    throw;
  } catch (Exception& e) {
    // A bad value, or a setter that refused it: report, then skip the value.
    FPropName.clear();
    String msg = e.Message;
    if (msg.rfind("Line ", 0) != 0) {
      // A setter knows nothing of lines, so its message gets the line where the value starts.
      // Messages that have a line keep it.
      FPos = start;
      msg = FormLinePrefix(Line()) + "Error reading " + FPropPath + ": " + e.Message;
    }
    // Set before OnError is called, so that an accepted error continues with the next property.
    FPos = end;
    bool handled = Error(msg);
    FPropPath = savedPath;
    if (!handled)
      throw EReadErrorReported(msg);
    return;
  }
  FPropPath = savedPath;
}

void TReader::ReadPropValue(TPersistent* Instance, const TPropInfo* Prop) {
  const TTypeInfo* type = Prop->PropType();
  // Called after the value has been read, so a malformed value is reported ahead of a missing
  // setter.
  auto needSetter = [&] {
    if (!Prop->HasSetter())
      Fail("property " + Prop->Name + " is read-only");
  };
  switch (Prop->Kind) {
    case tkInteger: case tkChar: case tkWChar: case tkInt64: {
      Int64 v = 0;
      const TFormToken& t = Peek();
      if ((Prop->Kind == tkChar || Prop->Kind == tkWChar) && t.Kind == TFormToken::Value && IsStringType(t.Type)) {
        // A character: one byte, or one UTF-8 encoded character of the type's range.
        std::uint32_t cp = 0;
        // The character must fit the type: with a maximum of 255, é (233) is accepted and € (8364)
        // is refused.
        if (!DecodeOneChar(t.Str, cp) || cp > static_cast<std::uint64_t>(type->MaxValue))
          Fail("a single character of type " + type->Name + " was expected, found " + Describe(t));
        ++FPos;
        v = cp;
      } else if (t.Kind == TFormToken::Value && t.Type == vaIdent) {
        // A named constant of the type, the counterpart of IntToIdent in the writer.
        if (!IdentToInt(type, t.Str, v))
          Fail("'" + t.Str + "' is not a value of " + type->Name);
        ++FPos;
      } else {
        v = ReadInt64();
        // Without type information there is no range to check and the number is passed on as it
        // is.
        if (type && (v < type->MinValue || v > type->MaxValue)) {
          --FPos;
          Fail("the integer " + std::to_string(v) + " is out of the range of " + type->Name);
        }
      }
      needSetter();
      Prop->SetOrd(Instance, v);
      break;
    }
    case tkEnumeration: {
      Int64 v = 0;
      const TFormToken& t = Peek();
      // A bool takes words only; a number falls through to ReadIdent and is refused there.
      if (t.Kind == TFormToken::Value && IsIntType(t.Type) && type != TypeInfoOf<bool>()) {
        // A value without a name is written as its number: it reads back when
        // the type's storage holds it.
        v = ReadInt64();
        Int64 lo = 0, hi = 0;
        OrdTypeRange(type->OrdType, lo, hi);
        if (!type->FixedStorage) {
          // Any other value is not one of the enumeration's (undefined in C++).
          hi = 0;
          // Rounds the highest value up to a full set of bits: a maximum of 5 goes 0, 1, 3, 7, so
          // 6 and 7 are still accepted and 8 is not.
          while (hi < type->MaxValue)
            hi = hi * 2 + 1;
        }
        // Takes the wider of the two ranges, so a declared value is accepted whatever the storage
        // limits say.
        if (v < std::min(lo, type->MinValue) || v > std::max(hi, type->MaxValue)) {
          --FPos;
          Fail("the integer " + std::to_string(v) + " is out of the range of " + type->Name);
        }
      } else {
        String id = ReadIdent();
        v = type->GetEnumValue(id);
        if (v < 0) {
          --FPos;
          Fail("'" + id + "' is not a value of " + type->Name);
        }
      }
      needSetter();
      Prop->SetOrd(Instance, v);
      break;
    }
    case tkSet: {
      Int64 bits = ReadSet(type);
      needSetter();
      Prop->SetOrd(Instance, bits);
      break;
    }
    case tkFloat: {
      const TFormToken& t = Peek();
      Extended v = 0;
      if (t.Kind == TFormToken::Value && IsFloatType(t.Type) && !t.Str.empty() &&
          (type->FloatType == ftSingle || type->FloatType == ftDouble)) {
        // Parsed again at the property's own precision: no double rounding.
        const char* b = t.Str.data();
        const char* e = b + t.Str.size();
        if (type->FloatType == ftSingle) {
          float f = 0;
          // If the text does not parse at this precision, the value of the token is used and the
          // range check below decides.
          if (std::from_chars(b, e, f).ec == std::errc())
            v = f;
          else
            v = t.Float;
        } else {
          double d = 0;
          if (std::from_chars(b, e, d).ec == std::errc())
            v = d;
          else
            v = t.Float;
        }
        // Only the text was used so far, so the token still has to be passed.
        ++FPos;
      } else {
        v = ReadFloat();
      }
      // What the property cannot hold (or the writer could not write back)
      // is refused here rather than stored as an infinity.
      if (!type->FloatFits(v))
        Fail("the float is out of range for " + Prop->Name + " (" + type->Name + ")");
      needSetter();
      Prop->SetFloat(Instance, v);
      break;
    }
    case tkString: case tkLString: case tkWString: case tkUString: {
      String v = ReadString();
      needSetter();
      Prop->SetStr(Instance, v);
      break;
    }
    case tkMethod: {
      String id = ReadIdent();
      needSetter();
      if (id == "nil") {
        // An empty method detaches the handler.
        Prop->SetMethod(Instance, TMethod());
        break;
      }
      // Event handlers are methods of the root, whichever component the event belongs to.
      const TClassInfo* rc = FLookupRoot ? FLookupRoot->ClassInfo() : nullptr;
      const TMethodInfo* m = rc ? rc->FindMethod(id) : nullptr;
      // Reached only when designing, where the root's class may lack the handler and the callback
      // supplies a method for the name.
      if (!m && FDesignMethod) {
        // What it raises is reported with this property's line and path.
        Prop->SetMethod(Instance, FDesignMethod(id, type));
        break;
      }
      if (!m) {
        --FPos;
        Fail("method " + id + " not found");
      }
      // Compared only when both sides have a signature; otherwise the name alone decides.
      if (type && type->Signature && m->Signature && *type->Signature != *m->Signature) {
        --FPos;
        Fail("method " + id + " does not match the event's parameters");
      }
      TMethod value;
      value.Name = m->Name;
      // Bound to the root instance, so the handler runs on the object being read.
      value.Code = m->Bind(FLookupRoot);
      Prop->SetMethod(Instance, value);
      break;
    }
    // Three kinds of object property: a collection is filled in place, a component reference is
    // noted for later, and a sub-object has no value of its own because its properties come under
    // dotted names.
    case tkClass: {
      TObject* current = Prop->GetObj(Instance);
      auto* coll = dynamic_cast<TCollection*>(current);
      // Without a setter a component property cannot take a reference, so it is not treated as
      // one.
      bool isRef = Prop->SetObj && type && type->ClassType &&
                   type->ClassType->InheritsFrom(&TComponent::StaticClassInfo());
      const TFormToken& t = Peek();
      bool isValue = t.Kind == TFormToken::Value;
      if (coll && isValue && t.Type == vaCollection) {
        ReadCollection(coll);
      } else if (isRef && isValue && (t.Type == vaIdent || t.Type == vaNil)) {
        // Line and type are taken before ReadIdent moves on. The named component may come later in
        // the text, so the name is only queued and ResolveFixups sets the property once everything
        // has been read.
        int line = Line();
        const bool nil = t.Type == vaNil;  // not a component named nil (&'nil')
        String id = ReadIdent();
        if (nil)
          Prop->SetObj(Instance, nullptr);
        else
          FFixups.push_back(Fixup{Instance, Prop, id, FPropPath, line});
      } else if (coll) {
        Expected("a collection");
      } else if (isRef) {
        Expected("a component name");
      } else {
        Fail("property " + Prop->Name + " has no value of its own (its properties are set as " + Prop->Name +
             ".Name = value)");
      }
      break;
    }
    default:
      Fail("property " + Prop->Name + " cannot be read");
  }
}

void TReader::DropFixupsIn(TPersistent* Owner) {
  std::erase_if(FFixups, [&](const Fixup& f) {
    // Walks up the owners, so references held by a sub-object of the item are dropped as well.
    for (TPersistent* p = f.Instance; p; p = p->GetOwner())
      if (p == Owner)
        return true;
    return false;
  });
}

void TReader::ReadCollection(TCollection* Collection) {
  if (NextValue() != vaCollection || Peek().Kind != TFormToken::Value)
    Expected("a collection");
  ++FPos;
  // Items about to be freed must not keep pending references.
  for (int i = 0; i < Collection->Count(); ++i)
    DropFixupsIn(Collection->Items(i));
  rtl::UpdateGuard update(*Collection);
  // The text replaces the existing items; it does not add to them.
  Collection->Clear();
  while (!EndOfList()) {
    // Each item is a list holding only properties. Add makes it from the collection's item class,
    // since the text names no class for it.
    ReadListBegin();
    TCollectionItem* item = Collection->Add();
    while (!EndOfList())
      ReadProperty(item);
    ReadListEnd();
  }
  ReadListEnd();
}

// Turns a name from the text into a component, or nullptr. A plain name is the root or a component
// it owns directly; a dotted one is followed owner by owner.
TComponent* TReader::FindReference(const String& Name) const {
  if (!FLookupRoot)
    return nullptr;
  std::size_t dot = Name.find('.');
  // The root answers to its name and to the name the file gave it.
  auto isRoot = [&](const String& n) {
    // The two names differ when the caller gave the root another name than the file; references
    // written with the file's name must still work.
    return (!FLookupRoot->Name().empty() && SameText(n, FLookupRoot->Name())) ||
           (!FFileRootName.empty() && SameText(n, FFileRootName));
  };
  if (dot == String::npos)
    return isRoot(Name) ? FLookupRoot : FLookupRoot->FindComponent(Name);
  // "Owner.Name": a component that one of the root's components owns (the
  // writer names such a one so), from the root on, its name first or not.
  TComponent* c = FLookupRoot;
  std::size_t from = 0;
  if (isRoot(Name.substr(0, dot)))
    from = dot + 1;
  for (;;) {
    dot = Name.find('.', from);
    // With the root Form1, "Form1.Panel1.Edit1" starts at 6, finds Panel1 in the root and then
    // Edit1 in Panel1. A missing step gives nullptr.
    c = c->FindComponent(std::string_view(Name).substr(from, dot == String::npos ? String::npos : dot - from));
    if (!c || dot == String::npos)
      return c;
    from = dot + 1;
  }
}

void TReader::ResolveFixups() {
  // Taken out of the reader first, so that the list being walked cannot change while setters run.
  std::vector<Fixup> fixups = std::move(FFixups);
  FFixups.clear();
  for (Fixup& f : fixups) {
    TComponent* target = FindReference(f.Name);
    String msg;
    if (!target) {
      msg = FormLinePrefix(f.Line) + "Error reading " + f.Path + ": no component named " + f.Name;
    } else {
      try {
        // The setter runs with every component in place. What it raises is reported with the line
        // and path stored for the reference.
        f.Prop->SetObj(f.Instance, target);
      } catch (Exception& e) {
        msg = FormLinePrefix(f.Line) + "Error reading " + f.Path + ": " + e.Message;
      }
    }
    // An accepted error leaves this property unset and goes on with the next reference; otherwise
    // the first one ends the read.
    if (!msg.empty() && !Error(msg))
      throw EReadErrorReported(msg);
  }
}

// An object is its properties, an end, its child objects and a second end. The first end is
// consumed here, the second in ReadChildren, which calls this method again for each child.
void TReader::ReadComponentData(TComponent* Instance) {
  while (Peek().Kind == TFormToken::PropName)
    ReadProperty(Instance);
  if (Peek().Kind != TFormToken::End)
    Expected("a property or the end of the object");
  ++FPos;
  ReadChildren(Instance);
}

void TReader::ReadChildren(TComponent* Parent) {
  while (Peek().Kind == TFormToken::Object) {
    const TFormToken& o = Take();
    int line = o.Line;
    // The class known from the root's published fields comes first, the general registry second.
    const TClassInfo* ci = FRoot->ClassInfo()->FindFieldClass(o.ClassName);
    if (!ci)
      ci = GetClass(o.ClassName);
    if (!ci)
      throw EReadError(FormLinePrefix(line) + "Class " + o.ClassName + " not found");
    if (!ci->CreateComponent)
      throw EReadError(FormLinePrefix(line) + "Cannot create a component of class " + o.ClassName);
    TComponent* child = nullptr;
    try {
      // Every component is owned by the root, however deep it is nested in the text; nesting is
      // expressed through SetParentComponent.
      child = ci->CreateComponent(FRoot);
    } catch (Exception& e) {
      throw EReadError(FormLinePrefix(line) + "Cannot create " + o.Str + ": " + e.Message);
    }
    // Recorded before anything else can fail, so that the undo in ReadRootComponent frees it.
    FCreated.push_back(child);
    // Set before the name and the parent, so their setters can see that the component is being
    // loaded.
    child->SetLoadingState(true, true);
    try {
      // Also binds the component to the root's field of that name, and refuses a name already
      // taken.
      child->SetName(o.Str);
    } catch (EReadError&) {
      // Has its line already and goes through unchanged; other exceptions get the line of the
      // object.
      throw;
    } catch (Exception& e) {
      throw EReadError(FormLinePrefix(line) + e.Message);
    }
    FLoaded.push_back(child);
    try {
      child->SetParentComponent(Parent);
    } catch (EReadError&) {
      throw;
    } catch (Exception& e) {
      throw EReadError(FormLinePrefix(line) + e.Message);
    }
    ReadComponentData(child);
  }
  if (Peek().Kind != TFormToken::End)
    Expected("\"object\" or \"end\"");
  ++FPos;
}

// Reads a whole form into Root, or into a new component owned by Options.Owner when Root is null.
// After a failure up to the resolving of references, everything made here is freed again; errors
// from Loaded come later and leave the form in place.
TComponent* TReader::ReadRootComponent(TComponent* Root, const TReadOptions& Options) {
  const TFormToken& o = Peek();
  if (o.Kind != TFormToken::Object)
    Expected("an object");
  ++FPos;
  bool madeRoot = false;
  if (!Root) {
    const TClassInfo* ci = GetClass(o.ClassName);
    if (!ci)
      throw EReadError(FormLinePrefix(o.Line) + "Class " + o.ClassName + " not found");
    if (!ci->CreateComponent)
      throw EReadError(FormLinePrefix(o.Line) + "Cannot create a component of class " + o.ClassName);
    Root = ci->CreateComponent(Options.Owner);
    madeRoot = true;
  } else if (!Root->ClassInfo()->InheritsFrom(std::string_view(o.ClassName))) {
    // An existing root must be of the class named in the file or derived from it. The check comes
    // before anything in the root is changed.
    throw EReadError(FormLinePrefix(o.Line) + "The file holds a " + o.ClassName + ", not a " + Root->ClassName());
  }
  FRoot = FLookupRoot = Root;
  FFileRootName = o.Str;
  // Leftovers of an earlier read with this reader would otherwise be freed or resolved again.
  FLoaded.clear();
  FCreated.clear();
  FFixups.clear();
  FDesignMethod = Options.Designing ? Options.DesignMethod : nullptr;
  // Remembered so that a failed read turns designing off only if it was this read that turned it
  // on.
  bool wasDesigning = Root->ComponentState().Contains(csDesigning);
  if (Options.Designing)
    Root->SetDesigning(true);
  Root->SetLoadingState(true, true);
  {
    // A failed read frees what was made here, newest first, and the root keeps
    // its place. The undo runs to its end whatever a Free raises: the read's
    // own error is the one reported.
    rtl::ScopeFail undo([&] {
      FFixups.clear();
      for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it)
        CatchAll([&] { (*it)->Free(); });
      FCreated.clear();
      FLoaded.clear();
      CatchAll([&] {
        // A root made here is freed; one that was passed in belongs to the caller and only loses
        // the states set for the read.
        if (madeRoot) {
          Root->Free();
        } else {
          Root->SetLoadingState(false, false);
          if (Options.Designing && !wasDesigning)
            Root->SetDesigning(false);
        }
      });
      FRoot = FLookupRoot = nullptr;
    });
    String name = Options.RootName.empty() ? o.Str : Options.RootName;
    try {
      Root->SetName(name);
    } catch (Exception& e) {
      throw EReadError(FormLinePrefix(o.Line) + e.Message);
    }
    // The root goes in first, so its Loaded runs before those of its components, which follow in
    // the order of the text.
    FLoaded.push_back(Root);
    ReadComponentData(Root);
    if (Peek().Kind != TFormToken::Eof)
      Expected("the end of the file");
    // Still under the undo: a reference that cannot be resolved also frees the components made.
    ResolveFixups();
  }
  // Cleared everywhere before the first Loaded runs, so no Loaded meets a component still marked
  // as reading. csLoading stays until each one's own turn.
  for (TComponent* c : FLoaded)
    c->ExcludeState(csReading);
  // Held locally, so the reader keeps no pointers to the components while their Loaded methods
  // run.
  std::vector<TComponent*> loaded = std::move(FLoaded);
  FLoaded.clear();
  FCreated.clear();
  std::exception_ptr first;
  for (TComponent* c : loaded) {
    try {
      c->Loaded();
    } catch (...) {
      // The method may have failed before it reached the base, which clears this flag. The others
      // still get their call, and the first error is raised at the end.
      c->ExcludeState(csLoading);
      if (!first)
        first = std::current_exception();
    }
  }
  if (first)
    std::rethrow_exception(first);
  return Root;
}

// ------------------------------------------------------------------ TWriter
void TWriter::WriteListBegin() {
  TFormToken t;
  t.Type = vaList;
  Push(std::move(t));
}

void TWriter::WriteListEnd() {
  TFormToken t;
  // The same end token closes a list, a collection, an item, the properties of an object and the
  // object itself; Push works out which from FOpen.
  t.Kind = TFormToken::End;
  Push(std::move(t));
}

void TWriter::WriteIdent(const String& Ident) {
  TFormToken t;
  // These words are values of their own in the text and get their own types, in any case. A
  // reference that happens to be spelled like one is therefore built by hand in WriteProperty.
  if (SameText(Ident, "nil"))
    t.Type = vaNil;
  else if (SameText(Ident, "False"))
    t.Type = vaFalse;
  else if (SameText(Ident, "True"))
    t.Type = vaTrue;
  else if (SameText(Ident, "Null"))
    t.Type = vaNull;
  else {
    t.Type = vaIdent;
    t.Str = Ident;
  }
  Push(std::move(t));
}

// A value the reader would refuse under its default limits is refused when
// it is written: a saved form always reads back.
static void CheckReadable(const TFormTokens& Written, std::size_t Size, std::size_t Limit, const char* What) {
  if (Size <= Limit)
    return;
  String name;
  // The token written last is normally the property's name, which the message then quotes.
  if (!Written.empty() && Written.back().Kind == TFormToken::PropName)
    name = " " + Written.back().Str;
  throw EWriteError("Cannot write" + name + ": " + What + " longer than " + std::to_string(Limit) + " bytes");
}

// Items of a list or collection and the nesting of objects, lists and
// collections under the reader's default limits, checked before the token
// goes in, for the same reason.
void TWriter::Push(TFormToken T) {
  const TFormLimits lim;
  auto fail = [](const String& name, const String& what) {
    throw EWriteError("Cannot write" + (name.empty() ? String() : " " + name) + ": " + what);
  };
  // Remembered because the name's token is no longer the last one when a long list passes its
  // limit.
  if (T.Kind == TFormToken::PropName)
    FLastProp = T.Str;
  bool isValue = T.Kind == TFormToken::Value;
  if (isValue && !FOpen.empty()) {
    TOpen& top = FOpen.back();
    // Counts direct items only: a nested list is one item of its parent. The item that goes over
    // the limit is refused before it is stored.
    if ((top.Kind == TOpen::List || top.Kind == TOpen::Collection) && ++top.Items > lim.MaxListItems)
      fail(top.Name, String(top.Kind == TOpen::List ? "a list" : "a collection") + " with more than " +
                         std::to_string(lim.MaxListItems) + " items");
  }
  if (T.Kind == TFormToken::Object || (isValue && (T.Type == vaList || T.Type == vaCollection))) {
    TOpen open{TOpen::Object, 0, FLastProp};
    if (T.Kind == TFormToken::Object)
      open.Name = T.Str;
    else if (T.Type == vaCollection)
      open.Kind = TOpen::Collection;
    else if (!FOpen.empty() && FOpen.back().Kind == TOpen::Collection)
      open.Kind = TOpen::Item;
    else
      open.Kind = TOpen::List;
    // Tested before the new level is added, so exactly MaxDepth levels are allowed.
    if (FOpen.size() >= static_cast<std::size_t>(lim.MaxDepth))
      fail(open.Name, "nesting deeper than " + std::to_string(lim.MaxDepth) + " levels");
    FOpen.push_back(std::move(open));
  } else if (T.Kind == TFormToken::End && !FOpen.empty()) {
    // An object takes two ends: the first closes its properties and leaves the children open, the
    // second removes it. Everything else is done after one.
    if (FOpen.back().Kind == TOpen::Object)
      FOpen.back().Kind = TOpen::Children;
    else
      FOpen.pop_back();
  }
  FTokens.push_back(std::move(T));
}

void TWriter::WriteString(const String& Value) {
  CheckReadable(FTokens, Value.size(), TFormLimits{}.MaxStringLength, "a string");
  TFormToken t;
  // Up to 255 bytes counts as a short string; 256 becomes vaLString. The reader accepts both
  // alike.
  t.Type = Value.size() <= 255 ? vaString : vaLString;
  t.Str = Value;
  Push(std::move(t));
}

void TWriter::WriteUTF8Str(const String& Value) {
  CheckReadable(FTokens, Value.size(), TFormLimits{}.MaxStringLength, "a string");
  TFormToken t;
  t.Type = vaUTF8String;
  t.Str = Value;
  Push(std::move(t));
}

void TWriter::WriteInteger(Int64 Value) {
  TFormToken t;
  t.Type = FormIntType(Value);
  t.Int = Value;
  Push(std::move(t));
}

static TFormToken FloatToken(Extended v, TValueType kind) {
  // Infinity and NaN are stopped here for all four float writers below.
  if (!std::isfinite(v))
    throw EWriteError("Cannot write a float that is not finite");
  TFormToken t;
  t.Type = kind;
  t.Float = v;
  return t;
}

void TWriter::WriteFloat(Extended Value) { Push(FloatToken(Value, vaExtended)); }
void TWriter::WriteSingle(Single Value) { Push(FloatToken(Value, vaSingle)); }
void TWriter::WriteDouble(Double Value) { Push(FloatToken(Value, vaDouble)); }
void TWriter::WriteDate(TDateTime Value) { Push(FloatToken(Value, vaDate)); }

void TWriter::WriteBoolean(bool Value) {
  TFormToken t;
  t.Type = Value ? vaTrue : vaFalse;
  Push(std::move(t));
}

void TWriter::WriteSet(const std::vector<String>& Names) {
  // A set is one token, so Push does not see its elements and the limit has to be checked here.
  if (Names.size() > TFormLimits{}.MaxListItems) {
    String name;
    if (!FTokens.empty() && FTokens.back().Kind == TFormToken::PropName)
      name = " " + FTokens.back().Str;
    throw EWriteError("Cannot write" + name + ": a set with more than " +
                      std::to_string(TFormLimits{}.MaxListItems) + " elements");
  }
  TFormToken t;
  t.Type = vaSet;
  t.Set = Names;
  Push(std::move(t));
}

void TWriter::WriteBinary(const void* Data, std::size_t Size) {
  CheckReadable(FTokens, Size, TFormLimits{}.MaxBinaryLength, "binary data");
  TFormToken t;
  t.Type = vaBinary;
  // Bytes are copied with their length, so zero bytes survive; ReadBinary takes them out of the
  // same string.
  t.Str.assign(static_cast<const char*>(Data), Size);
  Push(std::move(t));
}

void TWriter::WritePropName(const String& Name) {
  TFormToken t;
  t.Kind = TFormToken::PropName;
  // FPropPath holds the prefix of the sub-object being written: "Font." and "Size" give
  // "Font.Size".
  t.Str = FPropPath + Name;
  Push(std::move(t));
}

void TWriter::WriteCollection(TCollection* Collection) {
  // A null collection is written as an empty one.
  TFormToken t;
  t.Type = vaCollection;
  Push(std::move(t));
  if (Collection) {
    // Names inside an item start afresh, because the reader looks them up in the item and not in
    // the collection's owner.
    String saved = std::exchange(FPropPath, String());
    for (int i = 0; i < Collection->Count(); ++i) {
      WriteListBegin();
      WriteProperties(Collection->Items(i));
      WriteListEnd();
    }
    FPropPath = saved;
  }
  WriteListEnd();
}

void TWriter::DefineProperty(const String& Name, TReaderProc, TWriterProc WriteData, bool HasData) {
  if (!HasData || !WriteData)
    return;
  // The state before the property, kept so that a wrong WriteData can be undone.
  std::size_t mark = FTokens.size();
  std::vector<TOpen> open = FOpen;
  WritePropName(Name);
  WriteData(this);
  // Exactly one complete value, or the text would not read back.
  std::size_t i = mark + 1, n = FTokens.size();
  bool ok = i < n && FTokens[i].Kind == TFormToken::Value;
  if (ok) {
    int depth = 0;
    // Walks the first value to its end. A single integer leaves the depth at 0 after one step; a
    // list returns to 0 at its own end; an object sets -1 and fails.
    do {
      const TFormToken& t = FTokens[i++];
      if (t.Kind == TFormToken::Value && (t.Type == vaList || t.Type == vaCollection))
        ++depth;
      else if (t.Kind == TFormToken::End)
        --depth;
      else if (t.Kind == TFormToken::Object)
        depth = -1;
    } while (depth > 0 && i < n);
    // Tokens left over mean a second value, and a depth above 0 a list that was not closed.
    ok = depth == 0 && i == n;
  }
  if (!ok) {
    // Copied before the tokens are cut back, which removes the name.
    String path = FTokens[mark].Str;
    FTokens.resize(mark);
    FOpen = std::move(open);
    throw EWriteError("The writer of " + path + " did not write exactly one value");
  }
}

void TWriter::DefineBinaryProperty(const String& Name, TStreamProc, TStreamProc WriteData, bool HasData) {
  if (HasData && WriteData) {
    std::unique_ptr<TMemoryStream, TObjectFree> ms(Create<TMemoryStream>());
    // Runs before the name is written, so a WriteData that throws leaves no name without a value.
    WriteData(ms.get());
    WritePropName(Name);
    WriteBinary(ms->Bytes().data(), ms->Bytes().size());
  }
}

String TWriter::ReferenceName(TComponent* C) const {
  if (C == FLookupRoot)
    return C->Name();
  if (C->Owner() == FLookupRoot)
    return C->Name();
  // Owned further down under the root: the names of its owners below the
  // root, as the reader follows them.
  String path = C->Name();
  // For Edit1 owned by Panel1 under the root, the path grows to "Panel1.Edit1" and is returned
  // when the root is reached. An owner without a name empties the path and ends the walk.
  for (TComponent* o = C->Owner(); o && !path.empty(); o = o->Owner()) {
    if (o == FLookupRoot)
      return path;
    path = o->Name().empty() ? String() : o->Name() + "." + path;
  }
  // No complete path from the root: the nearest owner's name is used if there is one, else the
  // bare name.
  if (C->Owner() && !C->Owner()->Name().empty() && !C->Name().empty())
    return C->Owner()->Name() + "." + C->Name();
  return C->Name();
}

void TWriter::WriteProperty(TPersistent* Instance, const TPropInfo* Prop) {
  const TTypeInfo* type = Prop->PropType();
  switch (Prop->Kind) {
    case tkInteger: case tkChar: case tkWChar: case tkInt64: {
      Int64 v = Prop->GetOrd(Instance);
      WritePropName(Prop->Name);
      String ident;
      // Named constants are written by name, for integer properties only.
      if (Prop->Kind == tkInteger && IntToIdent(type, v, ident)) {
        WriteIdent(ident);
      } else if ((Prop->Kind == tkChar && v >= 0 && v < 0x80) ||
                 (Prop->Kind == tkWChar && v >= 0 && (v < 0xD800 || v > 0xDFFF))) {
        // A one-byte character from 128 up, or a lone surrogate, is no UTF-8 character by itself
        // and is written as its number.
        String ch;
        AppendUTF8(ch, static_cast<std::uint32_t>(v));
        WriteString(ch);  // a character is written as a one-character string
      } else {
        WriteInteger(v);
      }
      break;
    }
    case tkEnumeration: {
      Int64 v = Prop->GetOrd(Instance);
      WritePropName(Prop->Name);
      if (type == TypeInfoOf<bool>())
        WriteBoolean(v != 0);
      else {
        String name = type->GetEnumName(v);
        if (name.empty())
          WriteInteger(v);  // out of the enumeration: kept as a number
        else
          WriteIdent(name);
      }
      break;
    }
    case tkSet: {
      auto bits = static_cast<std::uint64_t>(Prop->GetOrd(Instance));
      std::vector<String> names;
      // One bit per element in the order of the names, at most 64, matching ReadSet: the value 9
      // gives elements 0 and 3.
      for (std::size_t i = 0; i < type->CompType->Names.size() && i < 64; ++i)
        if (bits & (std::uint64_t(1) << i))
          names.push_back(type->CompType->Names[i]);
      WritePropName(Prop->Name);
      WriteSet(names);
      break;
    }
    case tkFloat: {
      Extended v = Prop->GetFloat(Instance);
      WritePropName(Prop->Name);
      if (type->FloatType == ftSingle)
        WriteSingle(static_cast<Single>(v));
      else if (type == TypeInfo_TDateTime() || type == TypeInfo_TDate() || type == TypeInfo_TTime())
        WriteDate(static_cast<TDateTime>(v));
      else if (type->FloatType == ftDouble)
        WriteDouble(static_cast<Double>(v));
      else
        WriteFloat(v);
      break;
    }
    case tkString: case tkLString: case tkWString: case tkUString:
      WritePropName(Prop->Name);
      WriteString(Prop->GetStr(Instance));
      break;
    case tkMethod: {
      TMethod m = Prop->GetMethod(Instance);
      // A handler without a name cannot be found again by the reader, so the event is left out.
      if (!m.Name.empty()) {
        WritePropName(Prop->Name);
        WriteIdent(m.Name);
      }
      break;
    }
    case tkClass: {
      TObject* obj = Prop->GetObj(Instance);
      if (!obj)
        break;
      // The order of the cases counts, because a collection and a component are persistents too. A
      // component that is not a sub-component is written as a reference, not by its contents.
      if (auto* coll = dynamic_cast<TCollection*>(obj)) {
        WritePropName(Prop->Name);
        WriteCollection(coll);
      } else if (auto* comp = dynamic_cast<TComponent*>(obj);
                 comp && !comp->ComponentStyle().Contains(csSubComponent)) {
        String name = ReferenceName(comp);
        if (!name.empty() && Prop->SetObj) {  // a reference without a setter cannot be read back
          WritePropName(Prop->Name);
          // Always a name, even one spelled like a value word (True, nil).
          TFormToken ref;
          ref.Type = vaIdent;
          ref.Str = std::move(name);
          Push(std::move(ref));
        }
      } else if (auto* sub = dynamic_cast<TPersistent*>(obj)) {
        // A sub-object that leads back to one being written has no text form.
        if (std::find(FWriting.begin(), FWriting.end(), sub) != FWriting.end())
          throw EWriteError("Cannot write " + FPropPath + Prop->Name + ": it refers back to an object being written");
        // Properties of the sub-object carry its name in front, and deeper ones add theirs:
        // "Font." becomes "Font.Style.".
        String saved = FPropPath;
        FPropPath += Prop->Name + ".";
        WriteProperties(sub);
        FPropPath = saved;
      }
      break;
    }
    default:
      break;
  }
}

void TWriter::WriteProperties(TPersistent* Instance) {
  FWriting.push_back(Instance);
  // Also pops when a property throws, so FWriting holds only objects really being written.
  // WriteProperty searches it to stop endless recursion.
  rtl::ScopeExit pop([this] { FWriting.pop_back(); });
  for (const TPropInfo* p : Instance->ClassInfo()->Props) {
    if (!IsStoredProp(Instance, p))
      continue;
    // The reader cannot set a value without a setter back: leave it out. A
    // read-only sub-object still writes its own properties (class case below).
    if (p->Kind != tkClass && !p->HasSetter())
      continue;
    // A property at its default is left out, and the reader then leaves it as the constructor set
    // it.
    if (p->Kind != tkClass && IsDefaultPropertyValue(Instance, p))
      continue;
    WriteProperty(Instance, p);
  }
  // Pseudo-properties come after the published ones but before the end that closes the property
  // part.
  Instance->DefineProperties(this);
}

void TWriter::WriteComponent(TComponent* Component) {
  TFormToken t;
  t.Kind = TFormToken::Object;
  t.Str = Component->Name();
  t.ClassName = Component->ClassName();
  Push(std::move(t));
  // A state that was set before this call is left standing afterwards, also when writing fails.
  bool writing = Component->ComponentState().Contains(csWriting);
  Component->IncludeState(csWriting);
  rtl::ScopeExit done([&] {
    if (!writing)
      Component->ExcludeState(csWriting);
  });
  // Property names of a component start without a prefix, even when it is written from within
  // another object.
  String saved = std::exchange(FPropPath, String());
  WriteProperties(Component);
  FPropPath = saved;
  // Ends the properties; the child objects follow, and the last end closes the object.
  WriteListEnd();
  // The root is passed along because the base GetChildren lists components only for the root
  // itself. Children that override it may write more, through the same recursion.
  Component->GetChildren([this](TComponent* c) { WriteComponent(c); }, FRoot);
  WriteListEnd();
}

void TWriter::WriteRootComponent(TComponent* Root) {
  // References are named relative to this component, so it must be set before anything is written.
  FRoot = FLookupRoot = Root;
  WriteComponent(Root);
}

// ------------------------------------------------------------- entry points
TComponent* ReadComponentFromText(std::string_view Text, TComponent* Root, const TReadOptions& Options) {
  // The reader is freed on every way out, errors included; the component returned does not depend
  // on it.
  std::unique_ptr<TReader, TObjectFree> reader(Create<TReader>(Text, Options.Limits));
  return reader->ReadRootComponent(Root, Options);
}

TComponent* ReadComponentFromTokens(std::shared_ptr<const rtl::TFormTokens> Tokens, TComponent* Root,
                                    const TReadOptions& Options) {
  std::unique_ptr<TReader, TObjectFree> reader(Create<TReader>(std::move(Tokens), Options.Limits));
  return reader->ReadRootComponent(Root, Options);
}

TComponent* ReadComponentFromStream(TStream* Stream, TComponent* Root, const TReadOptions& Options) {
  // Takes the stream's text as a whole before parsing.
  String text = Stream->ReadAllText();
  return ReadComponentFromText(text, Root, Options);
}

TComponent* ReadComponentFromFile(const String& FileName, TComponent* Root, const TReadOptions& Options) {
  std::unique_ptr<TFileStream, TObjectFree> f(Create<TFileStream>(FileName, fmOpenRead));
  return ReadComponentFromStream(f.get(), Root, Options);
}

String WriteComponentToText(TComponent* Root) {
  std::unique_ptr<TWriter, TObjectFree> writer(Create<TWriter>());
  // The text is asked for only after the whole tree has been written, so an error yields no
  // partial text.
  writer->WriteRootComponent(Root);
  return writer->Text();
}

void WriteComponentToStream(TStream* Stream, TComponent* Root) { Stream->WriteText(WriteComponentToText(Root)); }

void WriteComponentToFile(const String& FileName, TComponent* Root) {
  // Saved as a memory stream is: a failed write keeps the old file.
  std::unique_ptr<TStringStream, TObjectFree> s(Create<TStringStream>(WriteComponentToText(Root)));
  // The text is complete by now, so an error while writing the components has left the file
  // untouched.
  s->SaveToFile(FileName);
}
