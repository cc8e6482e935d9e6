// Form files: components and their published properties as text.
//
//   object Form1: TForm1
//     Caption = 'Simple Audio Player'
//     Font.Style = [fsBold]
//     Items = <
//       item
//         Value = 1.5
//       end>
//     Pins = (
//       Form1.Out1.InputPin
//       nil)
//     Data = {
//       0102FF}
//     object Player1: TPlayer
//       FileName = 'a'#13#10'b' +
//         'c'
//     end
//   end
//
// Values: integers (decimal or $hex), floats (suffix s: Single, d: date,
// c: currency), strings ('..' with '' for a quote, #nnn character codes, parts
// joined by + or written side by side), identifiers (dotted names allowed; True,
// False, nil and Null are value kinds of their own; &'text' is an identifier
// that is not spelled like one, e.g. an empty name), sets [a, b], lists ( .. ),
// collections < item .. end >, binary {hex}. "inherited" and "inline" objects
// are not supported.
//
// The text is parsed into a flat run of values first (the parser checks the
// syntax and the limits); TReader then walks it. Every error is an EReadError
// whose message starts with "Line N: ". TWriter builds the same run of values
// and prints it.
//
// Ownership: components read into a root are owned by the root; a failed read
// frees every component it created (and the root, when it made the root) and
// leaves the root's fields cleared.
#pragma once

#include "rtl/Classes.h"
#include "rtl/Streams.h"

#include <functional>
#include <vector>

enum TValueType {
  vaNull, vaList, vaInt8, vaInt16, vaInt32, vaExtended, vaString, vaIdent, vaFalse, vaTrue, vaBinary,
  vaSet, vaLString, vaNil, vaCollection, vaSingle, vaCurrency, vaDate, vaWString, vaInt64, vaUTF8String,
  vaDouble
};

// Bounds the reader holds a file to; anything larger is an EReadError.
struct TFormLimits {
  std::size_t MaxStringLength = 1u << 20;  // bytes of one string value
  std::size_t MaxListItems = 1u << 20;     // items of one list, collection or set
  std::size_t MaxBinaryLength = 1u << 24;  // bytes of one binary value
  int MaxDepth = 64;                       // nesting of objects, lists, collections
};

namespace rtl {
struct TFormToken {
  enum TKind : std::uint8_t { Value, Object, PropName, End, Eof };
  TKind Kind = Value;
  TValueType Type = vaNull;  // for values
  int Line = 0;
  Int64 Int = 0;
  Extended Float = 0;
  String Str;                  // string, identifier, binary bytes, property or object name
  String ClassName;            // objects
  std::vector<String> Set;     // set elements
};
using TFormTokens = std::vector<TFormToken>;

// Text to values and back. ParseFormText raises EReadError ("Line N: ...").
TFormTokens ParseFormText(std::string_view Text, const TFormLimits& Limits = {});
String FormatFormText(const TFormTokens& Tokens);

// Shared by the parser and the reader: the "Line N: " that starts every
// EReadError message, and the smallest integer kind that holds a value.
String FormLinePrefix(int Line);
TValueType FormIntType(Int64 Value);
}  // namespace rtl

class TReader;
class TWriter;

class TFiler : public TObject {
public:
  using TReaderProc = std::function<void(TReader*)>;
  using TWriterProc = std::function<void(TWriter*)>;
  using TStreamProc = std::function<void(TStream*)>;

  // A pseudo-property: the reader calls ReadData when the file holds Name; the
  // writer writes Name and calls WriteData when HasData.
  virtual void DefineProperty(const String& Name, TReaderProc ReadData, TWriterProc WriteData, bool HasData) = 0;
  // The same for a binary value, handed over as a stream.
  virtual void DefineBinaryProperty(const String& Name, TStreamProc ReadData, TStreamProc WriteData,
                                    bool HasData) = 0;

  TComponent* Root() const { return FRoot; }
  TComponent* LookupRoot() const { return FLookupRoot; }
  TPersistent* Ancestor() const { return nullptr; }

protected:
  TComponent* FRoot = nullptr;
  TComponent* FLookupRoot = nullptr;
};

struct TReadOptions {
  String RootName;              // read the root under this name instead of the file's
  bool Designing = false;       // read in design mode (csDesigning on the root and its components)
  TComponent* Owner = nullptr;  // owner of a root the reader makes itself
  TFormLimits Limits;
  // Designing only: the handler named by an event when the root's class does
  // not publish that method (a designer's handler that nothing compiled yet);
  // it raises to refuse the name. Unset, or not designing, the name is an error.
  std::function<TMethod(const String& Name, const TTypeInfo* EventType)> DesignMethod;
};

class TReader : public TFiler {
public:
  // Parses Text (EReadError on bad syntax or a broken limit).
  explicit TReader(std::string_view Text, const TFormLimits& Limits = {});
  // Reads tokens parsed before (several readers may share them).
  explicit TReader(std::shared_ptr<const rtl::TFormTokens> Tokens, const TFormLimits& Limits = {});
  ~TReader() override;

  // --- values
  TValueType NextValue() const;  // vaNull at an end marker
  TValueType ReadValue();        // consumes a list, collection or end marker too
  bool EndOfList() const;
  void ReadListBegin();
  void ReadListEnd();
  // "nil", "False", "True" and "Null" for those value kinds.
  String ReadIdent();
  // Any string kind.
  String ReadString();
  String ReadWideString() { return ReadString(); }
  String ReadUTF8String() { return ReadString(); }
  Integer ReadInteger();  // an integer that fits 32 bits
  Int64 ReadInt64();
  Extended ReadFloat();   // any float kind, or an integer
  // A float that the kind can hold; a larger one is refused (EReadError),
  // as the writer could not write back the infinity it would become.
  Single ReadSingle() { return static_cast<Single>(ReadFloatWithin(ftSingle, "Single")); }
  Double ReadDouble() { return static_cast<Double>(ReadFloatWithin(ftDouble, "Double")); }
  TDateTime ReadDate() { return static_cast<TDateTime>(ReadFloatWithin(ftDouble, "TDateTime")); }
  bool ReadBoolean();
  std::vector<String> ReadSetNames();
  Int64 ReadSet(const TTypeInfo* SetType);  // bits of the elements
  std::vector<Byte> ReadBinary();
  void ReadCollection(TCollection* Collection);
  void SkipValue();
  int Line() const;  // of the next value

  // --- components
  // Reads the file's object into Root (nullptr: makes the root from the file's
  // class, which must be registered) and returns the root.
  TComponent* ReadRootComponent(TComponent* Root, const TReadOptions& Options = {});
  // Reads one "Name = value" into Instance (published, dotted, or defined by
  // Instance's DefineProperties).
  void ReadProperty(TPersistent* Instance);
  // The property DefineProperty matches: the last part of a dotted name, or
  // its rest from the first part that is not an object property.
  const String& PropName() const { return FPropName; }

  void DefineProperty(const String& Name, TReaderProc ReadData, TWriterProc WriteData, bool HasData) override;
  void DefineBinaryProperty(const String& Name, TStreamProc ReadData, TStreamProc WriteData,
                            bool HasData) override;

  // --- errors
  // A property whose value cannot be read (wrong kind, unknown name, a setter
  // or a DefineProperty reader that raises an Exception) is reported here with
  // its line and name, after its whole value was skipped; set Handled to go on
  // with the next property, else the read fails with EReadError.
  std::function<void(TReader* Reader, const String& Message, bool& Handled)> OnError;
  // The error path: true when the error was handled (OnError); the base
  // returns false.
  virtual bool Error(const String& Message);
  // Reports Message ("Line N: ..." is added) through Error and raises EReadError
  // unless handled. For components' own readers: report-and-skip.
  void ReadError(const String& Message);
  // "Property X does not exist": the value is skipped, then ReadError.
  void PropertyError(const String& Name);

private:
  struct Fixup;
  const rtl::TFormToken& Peek() const;
  const rtl::TFormToken& Take();
  [[noreturn]] void Fail(const String& What) const;
  [[noreturn]] void Expected(const String& What) const;
  Extended ReadFloatWithin(TFloatType Type, const char* Kind);
  std::size_t SkipFrom(std::size_t Pos) const;
  void ReadPropValue(TPersistent* Instance, const TPropInfo* Prop);
  void ReadComponentData(TComponent* Instance);
  void ReadChildren(TComponent* Parent);
  void ResolveFixups();
  void DropFixupsIn(TPersistent* Owner);
  TComponent* FindReference(const String& Name) const;

  std::shared_ptr<const rtl::TFormTokens> FTokens;
  std::size_t FPos = 0;
  TFormLimits FLimits;
  String FPropName;
  String FPropPath;  // "Component.Prop.Sub" of the property being read
  String FFileRootName;
  int FDepth = 0;
  std::vector<TComponent*> FLoaded;
  std::vector<TComponent*> FCreated;
  std::vector<Fixup> FFixups;
  std::function<TMethod(const String&, const TTypeInfo*)> FDesignMethod;
};

class TWriter : public TFiler {
public:
  TWriter() = default;

  void WriteListBegin();
  void WriteListEnd();
  // "nil", "False", "True" and "Null" (any case) become those value kinds.
  void WriteIdent(const String& Ident);
  void WriteString(const String& Value);
  void WriteWideString(const String& Value) { WriteString(Value); }
  void WriteUTF8Str(const String& Value);
  void WriteInteger(Int64 Value);
  void WriteFloat(Extended Value);  // the extended kind; non-finite values raise EWriteError
  void WriteSingle(Single Value);
  void WriteDouble(Double Value);
  void WriteDate(TDateTime Value);
  void WriteBoolean(bool Value);
  void WriteSet(const std::vector<String>& Names);
  void WriteBinary(const void* Data, std::size_t Size);
  void WriteCollection(TCollection* Collection);
  void WritePropName(const String& Name);  // prefixed with the dotted path being written
  void WriteProperties(TPersistent* Instance);
  void WriteComponent(TComponent* Component);
  void WriteRootComponent(TComponent* Root);
  void WriteDescendent(TComponent* Root, TComponent* Ancestor) { WriteRootComponent(Root); }
  const String& PropPath() const { return FPropPath; }

  void DefineProperty(const String& Name, TReaderProc ReadData, TWriterProc WriteData, bool HasData) override;
  void DefineBinaryProperty(const String& Name, TStreamProc ReadData, TStreamProc WriteData,
                            bool HasData) override;

  const rtl::TFormTokens& Tokens() const { return FTokens; }
  String Text() const { return rtl::FormatFormText(FTokens); }

private:
  void WriteProperty(TPersistent* Instance, const TPropInfo* Prop);
  void Push(rtl::TFormToken T);
  String ReferenceName(TComponent* C) const;

  // What is open where the next token goes, to keep the reader's limits on
  // items and nesting.
  struct TOpen {
    // An object's properties, then its children (the first End ends the
    // properties); a collection item's properties; a list; a collection.
    enum TKind : std::uint8_t { Object, Children, Item, List, Collection } Kind;
    std::size_t Items;
    String Name;
  };

  rtl::TFormTokens FTokens;
  std::vector<TOpen> FOpen;
  String FLastProp;
  String FPropPath;
  std::vector<TPersistent*> FWriting;  // the objects whose properties are being written
};

// Entry points: read a component tree into Root (or a new root) / write one.
TComponent* ReadComponentFromText(std::string_view Text, TComponent* Root, const TReadOptions& Options = {});
TComponent* ReadComponentFromTokens(std::shared_ptr<const rtl::TFormTokens> Tokens, TComponent* Root,
                                    const TReadOptions& Options = {});
TComponent* ReadComponentFromStream(TStream* Stream, TComponent* Root, const TReadOptions& Options = {});
TComponent* ReadComponentFromFile(const String& FileName, TComponent* Root, const TReadOptions& Options = {});
String WriteComponentToText(TComponent* Root);
void WriteComponentToStream(TStream* Stream, TComponent* Root);
void WriteComponentToFile(const String& FileName, TComponent* Root);
