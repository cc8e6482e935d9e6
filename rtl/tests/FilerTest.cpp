/*
 * Sends form text through the reader into live components and back through the writer, and checks
 * the objects, the text and the errors on the way. The local component classes publish properties,
 * root fields and handlers with FV_PUBLISHED, and their DefineProperties overrides add values that
 * have no plain property behind them. The reader finds a child's class by its name in the text, so
 * that class must be registered before the read, while the root is usually made by the test and
 * passed in. The log and the class registry are shared between tests, so a test that needs a
 * certain state there sets it up itself.
 */
#include "rtl/Filer.h"

#include "rtl/tests/FormTestClasses.h"
#include "rtl/tests/LimitFileSize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

using namespace formtest;

namespace {

using FormPtr = std::unique_ptr<TForm1, TObjectFree>;

// RegisterIdents runs on every call, so it has to bear being repeated. The returned pointer owns
// the root, and the components read into the root go with it.
FormPtr NewForm() {
  RegisterIdents();
  return FormPtr(Create<TForm1>(nullptr));
}

// Replaces the first occurrence only, in its own copy, so the caller's text stays as it was. A
// missing pattern fails the test with that pattern in the message and gives the text back
// unchanged; without that check a case could run on unaltered input.
String Replace(String s, const String& from, const String& to) {
  auto p = s.find(from);
  EXPECT_NE(p, String::npos) << from;
  // EXPECT_NE records a failure but does not leave the function. The guard keeps npos away from
  // replace, which would throw std::out_of_range.
  if (p != String::npos)
    s.replace(p, from.size(), to);
  return s;
}

// ---------------------------------------------------------------- demo form
TEST(FormReader, DemoFormReachesTheRightObjects) {
  // The log outlives a single test, and the exact comparison further down would fail on entries
  // left by an earlier one.
  Log().clear();
  FormPtr form = NewForm();
  ReadComponentFromText(DemoFormText(), form.get());

  EXPECT_EQ(form->Name(), "Form1");
  EXPECT_EQ(form->Left, 100);
  EXPECT_EQ(form->Width, 244);
  EXPECT_EQ(form->Caption, "Simple Audio Player");
  // The text says clBtnFace. The value is 0xFF00000F taken as a signed 32-bit number: -16777216 +
  // 15 = -16777201.
  EXPECT_EQ(form->Color, -16777201);
  EXPECT_EQ(form->GetFont()->Charset, 1);
  EXPECT_EQ(form->GetFont()->Height, -11);
  EXPECT_TRUE(form->GetFont()->Style.Empty());
  EXPECT_FALSE(form->OldCreateOrder);
  EXPECT_EQ(form->Position, poDefaultPosOnly);

  // Components created by class name, owned by the root, bound to its fields.
  ASSERT_EQ(form->ComponentCount(), 3);
  // ASSERT and not EXPECT, because the lines below dereference these three fields and a null one
  // must end the test here.
  ASSERT_NE(form->Label1, nullptr);
  ASSERT_NE(form->FVWavePlayer1, nullptr);
  ASSERT_NE(form->FVAudioOut1, nullptr);
  EXPECT_EQ(form->Components(1), form->FVWavePlayer1);
  EXPECT_EQ(form->Label1->Caption, "Now playing WAV file !");
  EXPECT_EQ(form->Label1->GetFont()->Height, -19);
  EXPECT_FALSE(form->Label1->ParentFont);

  TFVWavePlayer* player = form->FVWavePlayer1;
  EXPECT_EQ(player->FileName, "..\\..\\..\\..\\AVIFiles\\Demo.wav");
  EXPECT_TRUE(player->Loop);
  EXPECT_EQ(player->GetPlaySegment()->StopSample, 100);
  EXPECT_FALSE(player->GetPlaySegment()->Enabled);
  EXPECT_EQ(player->GetOutputPin()->Form, "Form1");
  // A pin keeps the other end as a dotted name. The audio output stands after the player in the
  // text, so it does not exist yet when this name is read, and nothing may depend on finding it at
  // that moment.
  EXPECT_EQ(player->GetOutputPin()->Sinks, std::vector<String>{"Form1.FVAudioOut1.InputPin"});
  EXPECT_EQ(player->DesignLeft, 16);
  EXPECT_EQ(player->DesignTop, 16);

  TFVAudioOut* out = form->FVAudioOut1;
  EXPECT_EQ(out->GetInputPin()->Form, "Form1");
  EXPECT_EQ(out->GetInputPin()->Source, "Form1.FVWavePlayer1.OutputPin");
  EXPECT_EQ(out->GetDevice()->GetAlternativeDevices()->Count(), 0);  // "<>" cleared the default entry
  EXPECT_EQ(out->GetDevice()->DeviceName, "Default");
  EXPECT_EQ(out->DesignLeft, 56);

  // Loaded runs after the whole tree, root first, then in read order.
  EXPECT_EQ(Log(), (std::vector<std::string>{"Loaded Form1", "Loaded Label1", "Loaded FVWavePlayer1",
                                             "Loaded FVAudioOut1"}));
  for (int i = 0; i < form->ComponentCount(); ++i) {
    // The cast is unchecked: it needs every component of the demo text to derive from
    // TLoggedComponent. A new class in that text has to do the same.
    auto* c = static_cast<TLoggedComponent*>(form->Components(i));
    EXPECT_TRUE(c->OwnerLoadingAtCreate) << c->Name();  // the root was loading before its children existed
    EXPECT_FALSE(c->ReadingAtLoaded) << c->Name();
    EXPECT_FALSE(c->ComponentState().Contains(csLoading));
  }
  EXPECT_FALSE(form->ComponentState().Contains(csLoading));

  // Written back, the form gives the same text.
  EXPECT_EQ(WriteComponentToText(form.get()), DemoFormText());
}

// Cuts the text at the two object headings and puts the audio output before the player. Component
// order must follow the text, while fields are bound by name and the pins' names stay the same
// whichever end is read first.
TEST(FormReader, DemoFormWithTheComponentsSwapped) {
  String text = DemoFormText();
  auto p1 = text.find("  object FVWavePlayer1");
  auto p2 = text.find("  object FVAudioOut1");
  // The last "end" closes the root. Searching from the back finds it, while a forward search would
  // stop at the end of a child.
  auto p3 = text.rfind("end\n");
  String swapped = text.substr(0, p1) + text.substr(p2, p3 - p2) + text.substr(p1, p2 - p1) + "end\n";
  FormPtr form = NewForm();
  ReadComponentFromText(swapped, form.get());
  EXPECT_EQ(form->Components(1), form->FVAudioOut1);
  EXPECT_EQ(form->FVWavePlayer1->GetOutputPin()->Sinks.size(), 1u);
  EXPECT_EQ(form->FVAudioOut1->GetInputPin()->Source, "Form1.FVWavePlayer1.OutputPin");
}

TEST(FormReader, UnderAnotherRootNameAndInDesignMode) {
  FormPtr form = NewForm();
  TReadOptions opts;
  // The option renames the root component only. Names stored inside values stay as the text has
  // them, so a pin's Form is still "Form1" while FormName() gives the new root name.
  opts.RootName = "MainForm";
  opts.Designing = true;
  ReadComponentFromText(DemoFormText(), form.get(), opts);
  EXPECT_EQ(form->Name(), "MainForm");
  EXPECT_EQ(form->FVWavePlayer1->GetOutputPin()->Form, "Form1");  // the stored name, for the pins' fix-up
  EXPECT_EQ(form->FVWavePlayer1->GetOutputPin()->FormName(), "MainForm");
  EXPECT_TRUE(form->ComponentState().Contains(csDesigning));
  // The flag has to reach the children too: each is created during the read and has no other way
  // to learn that it is being designed.
  for (int i = 0; i < form->ComponentCount(); ++i)
    EXPECT_TRUE(form->Components(i)->ComponentState().Contains(csDesigning));
}

TEST(FormReader, RootMadeFromARegisteredClass) {
  RegisterIdents();
  RegisterClass(TForm1::StaticClassInfo());
  // With no root passed in, the reader takes the class name from the text's first object, creates
  // it from the registry and hands the new object to the caller to free.
  std::unique_ptr<TComponent, TObjectFree> root(ReadComponentFromText(DemoFormText(), nullptr));
  auto* form = dynamic_cast<TForm1*>(root.get());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->FVAudioOut1->GetDevice()->DeviceName, "Default");
  // Taking the class out again shows that the root really came from the registry: the same text,
  // which has just been read, now fails for want of the class.
  UnRegisterClass(TForm1::StaticClassInfo());
  EXPECT_THROW(ReadComponentFromText(DemoFormText(), nullptr), EReadError);
}

// --------------------------------------------------------------- round trip
FV_ENUM(TRtMode, rmOff, rmSlow, rmFast)
using TRtModes = TSet<TRtMode>;

// A fresh item has an empty Caption, a zero Gain and the default Mode and Modes, so the writer has
// nothing to store for it and gives a bare "item ... end".
class TRtItem : public TCollectionItem {
  FV_CLASS(TRtItem, TCollectionItem)
  using TCollectionItem::TCollectionItem;
  String Caption;
  Double Gain = 0;
  TRtMode Mode = rmOff;
  TRtModes Modes;
};
// Default names the value the writer leaves out. It must equal the member's initialiser above,
// since a property missing from the text keeps whatever the constructor gave it.
FV_PUBLISHED(TRtItem,
  .Prop("Caption", &TRtItem::Caption)
  .Prop("Gain", &TRtItem::Gain)
  .Prop("Mode", &TRtItem::Mode).Default(rmOff)
  .Prop("Modes", &TRtItem::Modes).Default(TRtModes{}))

class TRtPart : public TPersistent {
  FV_CLASS(TRtPart, TPersistent)
  Single Level = 1.0f;
  Integer Count = 0;
  TFont* GetFont() const { return FFont.get(); }
  // A pseudo-property: the zero floats the writer would leave out.
  void DefineProperties(TFiler* Filer) override {
    // Level starts at 1.0 and the writer leaves out a zero float, so without this entry a Level of
    // 0 would come back as 1.0. The last argument makes the entry appear only when Level is 0. Its
    // value is a list of (name value) pairs, here just one.
    Filer->DefineProperty(
        "_Floats",
        [this](TReader* r) {
          r->ReadListBegin();
          while (!r->EndOfList()) {
            r->ReadListBegin();
            String name = r->ReadIdent();
            // The number is read before the name is compared, so a pair with an unknown name is
            // still consumed whole and ReadListEnd finds its bracket.
            Extended v = r->ReadFloat();
            if (name == "Level")
              Level = static_cast<Single>(v);
            r->ReadListEnd();
          }
          r->ReadListEnd();
        },
        [this](TWriter* w) {
          w->WriteListBegin();
          w->WriteListBegin();
          w->WriteIdent("Level");
          w->WriteFloat(0);
          w->WriteListEnd();
          w->WriteListEnd();
        },
        Level == 0);
  }

private:
  // Made together with the part and owned by it. Font is published through a getter alone, so the
  // reader cannot supply one: a line such as Part.Font.Style fills the font that is already there.
  std::unique_ptr<TFont, TObjectFree> FFont{Create<TFont>()};
};
// Level has no Default, so its initial 1.0 is written as well; only zero is left out, and
// "_Floats" covers that case.
FV_PUBLISHED(TRtPart,
  .Prop("Level", &TRtPart::Level)
  .Prop("Count", &TRtPart::Count).Default(0)
  .Prop("Font", &TRtPart::GetFont))

class TRtComponent : public TComponent {
  // Gathers properties of many value kinds in one class, together with binary data, a sub-object,
  // a collection, a reference and an event, so that one object takes the reader and the writer
  // through all of these.
  FV_CLASS(TRtComponent, TComponent)
  explicit TRtComponent(TComponent* AOwner) : TComponent(AOwner) {}
  TRtPart* GetPart() const { return FPart.get(); }
  TCollectionOf<TRtItem>* GetItems() const { return FItems.get(); }
  String Text;
  Extended Precise = 0;
  TDateTime When = 0;
  Int64 Big = 0;
  bool Flag = false;
  Word Small = 0;
  // Starts at rmSlow and not at the first value. A component set to rmOff must therefore be
  // written, which shows that the writer compares with the declared default and not with zero.
  TRtMode Mode = rmSlow;
  // Points to a component without owning it and is stored as that component's name. The name may
  // belong to a component further down the text, so it can be resolved only once that one exists.
  TRtComponent* Buddy = nullptr;
  TEventHandler<void(TObject*)> OnChange;
  std::vector<Byte> Blob;
  void DefineProperties(TFiler* Filer) override {
    TComponent::DefineProperties(Filer);
    // The reader gets a stream that holds just this value, so its size is the length to allocate
    // before the bytes are copied. The last argument leaves an empty blob out, and a blob missing
    // from the text leaves the vector as it was.
    Filer->DefineBinaryProperty(
        "Blob",
        [this](TStream* s) {
          Blob.resize(static_cast<std::size_t>(s->Size()));
          s->ReadBuffer(Blob.data(), static_cast<Int64>(Blob.size()));
        },
        [this](TStream* s) { s->WriteBuffer(Blob.data(), static_cast<Int64>(Blob.size())); }, !Blob.empty());
  }

private:
  // The part and the collection exist from construction on, since both are published by getter
  // only and the reader fills them in place. Both are freed with the component.
  std::unique_ptr<TRtPart, TObjectFree> FPart{Create<TRtPart>()};
  std::unique_ptr<TCollectionOf<TRtItem>, TObjectFree> FItems{Create<TCollectionOf<TRtItem>>(this)};
};
// When is given its type by hand so that it is treated as a date, written with a "d" after the
// number (45000.25d). The Items lambda hands out the typed collection as its base TCollection.
FV_PUBLISHED(TRtComponent,
  .Prop("Text", &TRtComponent::Text)
  .Prop("Precise", &TRtComponent::Precise)
  .Prop("When", &TRtComponent::When).Type(TypeInfo_TDateTime())
  .Prop("Big", &TRtComponent::Big)
  .Prop("Flag", &TRtComponent::Flag).Default(false)
  .Prop("Small", &TRtComponent::Small).Default(Word(0))
  .Prop("Mode", &TRtComponent::Mode).Default(rmSlow)
  .Prop("Part", &TRtComponent::GetPart)
  .Prop("Items", [](const TRtComponent& c) -> TCollection* { return c.GetItems(); })
  .Prop("Buddy", &TRtComponent::Buddy, &TRtComponent::Buddy)
  .Prop("OnChange", &TRtComponent::OnChange))

class TRtForm : public TComponent {
  FV_CLASS(TRtForm, TComponent)
  using TComponent::TComponent;
  TRtComponent* First = nullptr;
  int Changes = 0;
  // Counts on the form it belongs to, so a test can tell whether an event reached the copy's root
  // or the original's.
  void FirstChange(TObject* Sender) { ++Changes; }
};
// The field entry lets the reader point First at a child with that name as soon as it is created.
// The method entry is the name an event in the text is looked up by. "Second" has no field and is
// found only through FindComponent.
FV_PUBLISHED(TRtForm,
  .Field("First", &TRtForm::First)
  .Method("FirstChange", &TRtForm::FirstChange))

struct RoundTrip : ::testing::Test {
  // Runs before each test of the fixture, so the registrations must bear being repeated. Without
  // TRtComponent in the registry the children in the text could not be created.
  void SetUp() override {
    RegisterIdents();
    RegisterClasses({&TRtComponent::StaticClassInfo(), &TRtForm::StaticClassInfo()});
  }
  using Ptr = std::unique_ptr<TRtForm, TObjectFree>;
  // The children are owned by the form, so freeing the returned pointer frees them too. "First"
  // gets a value for every property; "Second" stays close to its defaults, to show what the writer
  // leaves out.
  static Ptr Build() {
    Ptr form(Create<TRtForm>(nullptr));
    form->SetName("Form");
    auto* a = Create<TRtComponent>(form.get());
    a->SetName("First");
    auto* b = Create<TRtComponent>(form.get());
    b->SetName("Second");
    // One string brings together what needs special writing: single and double quotes, control
    // characters, a two-byte UTF-8 letter, and enough length to be broken over several lines.
    a->Text = "It's a \"test\"\r\n\ttab, caf\xC3\xA9 and a long line that goes on and on past the sixty-four "
              "character mark of the writer";
    // 0.1 has no exact binary form, so it comes back equal only if enough digits are written for
    // the full precision of the type.
    a->Precise = 0.1L;
    a->When = 45000.25;
    // -1099511627776, too large for 32 bits, so a value cut short on the way would show.
    a->Big = -(Int64(1) << 40);
    a->Flag = true;
    a->Small = 65535;
    a->Mode = rmFast;
    a->Buddy = b;
    // The text holds only the handler's name, so it must be the name that TRtForm publishes. The
    // callable keeps a plain pointer to the form, which owns this component.
    a->OnChange = TEventHandler<void(TObject*)>([f = form.get()](TObject* s) { f->FirstChange(s); }, "FirstChange");
    a->Blob = {0x00, 0x01, 0xFE, 0xFF, 0x7F};
    a->GetPart()->Level = 0;  // stored only through "_Floats"
    a->GetPart()->Count = 3;
    a->GetPart()->GetFont()->Style = {fsBold, fsStrikeOut};
    TRtItem* i1 = a->GetItems()->Add();
    i1->Caption = "one";
    i1->Gain = -2.5e-300;
    i1->Mode = rmSlow;
    i1->Modes = {rmOff, rmFast};
    a->GetItems()->Add();  // an item with nothing to store
    b->Mode = rmOff;
    b->DesignLeft = 8;
    // Each component refers to the other, so whichever stands first in the text has a reference
    // that leads forward.
    b->Buddy = a;
    return form;
  }
};

TEST_F(RoundTrip, ReadWriteReadGivesTheSameText) {
  Ptr form = Build();
  String text = WriteComponentToText(form.get());

  Ptr copy(Create<TRtForm>(nullptr));
  ReadComponentFromText(text, copy.get());
  String again = WriteComponentToText(copy.get());
  EXPECT_EQ(again, text);

  // Equal texts would not reveal a value the writer drops both times, so the copy's properties are
  // checked one by one as well.
  ASSERT_EQ(copy->ComponentCount(), 2);
  auto* a = copy->First;
  ASSERT_NE(a, nullptr);
  auto* b = static_cast<TRtComponent*>(copy->FindComponent("Second"));
  EXPECT_EQ(a->Text, form->First->Text);
  // Exact comparison is meant here and for the other floats: the written digits must lead back to
  // the very same value, not to a near one.
  EXPECT_EQ(a->Precise, 0.1L);
  EXPECT_EQ(a->When, 45000.25);
  EXPECT_EQ(a->Big, -(Int64(1) << 40));
  EXPECT_TRUE(a->Flag);
  EXPECT_EQ(a->Small, 65535);
  EXPECT_EQ(a->Mode, rmFast);
  EXPECT_EQ(a->Buddy, b);
  EXPECT_EQ(b->Buddy, a);
  EXPECT_EQ(b->Mode, rmOff);
  EXPECT_EQ(b->DesignLeft, 8);
  EXPECT_EQ(a->Blob, (std::vector<Byte>{0x00, 0x01, 0xFE, 0xFF, 0x7F}));
  EXPECT_EQ(a->GetPart()->Level, 0.0f);
  EXPECT_EQ(a->GetPart()->Count, 3);
  EXPECT_EQ(a->GetPart()->GetFont()->Style, (TFontStyles{fsBold, fsStrikeOut}));
  ASSERT_EQ(a->GetItems()->Count(), 2);
  EXPECT_EQ(a->GetItems()->Items(0)->Caption, "one");
  EXPECT_EQ(a->GetItems()->Items(0)->Gain, -2.5e-300);
  EXPECT_EQ(a->GetItems()->Items(0)->Modes, (TRtModes{rmOff, rmFast}));
  // The event is bound by name to the root's handler.
  ASSERT_TRUE(static_cast<bool>(a->OnChange));
  EXPECT_EQ(a->OnChange.Name, "FirstChange");
  // The call goes through the handler found by name during the read. The count rises on the copy,
  // so the event was bound to the new root and not to the form the text came from.
  a->OnChange(a);
  EXPECT_EQ(copy->Changes, 1);
}

TEST_F(RoundTrip, WriterLeavesOutDefaultsEmptyStringsAndZeroFloats) {
  Ptr form = Build();
  String text = WriteComponentToText(form.get());
  // Both components have the same property names, so the text is cut at the second heading. A name
  // missing from one half then says something about that component alone.
  auto second = text.substr(text.find("object Second"));
  EXPECT_EQ(second.find("Text ="), String::npos);
  EXPECT_EQ(second.find("Precise"), String::npos);
  EXPECT_EQ(second.find("Flag"), String::npos);
  EXPECT_NE(second.find("Mode = rmOff"), String::npos);
  auto first = text.substr(0, text.find("object Second"));
  EXPECT_EQ(first.find("Part.Level"), String::npos);
  EXPECT_NE(first.find("Part._Floats = (\n"), String::npos);
  // Second's Level is still 1.0, and with no declared default it is written; the "s" marks a
  // single. First's Level of 0 appears only under "_Floats".
  EXPECT_NE(second.find("Part.Level = 1.0s"), String::npos);
  EXPECT_NE(first.find("Gain = -2.5e-300\n"), String::npos);
  EXPECT_NE(text.find("Part.Font.Style = [fsBold, fsStrikeOut]"), String::npos);
  EXPECT_NE(text.find("Blob = {\n      0001FEFF7F}"), String::npos);
  EXPECT_NE(text.find("When = 45000.25d"), String::npos);
  EXPECT_NE(text.find("      item\n      end>"), String::npos);
  // Control characters stand outside the quotes as codes: "\r\n\t" becomes #13#10#9, and the
  // quoted text goes on straight after it.
  EXPECT_NE(text.find("#13#10#9'tab"), String::npos);
  EXPECT_NE(text.find("' +\n"), String::npos);
}

// A float the property cannot hold is refused when read, so that every form
// that reads can be written again; the ones it can hold write back the same.
TEST_F(RoundTrip, FloatsOutOfTheirPropertysRangeAreRefused) {
  struct Case {
    const char* line;
    bool reads;
  };
  // A single ends near 3.4028e38, so 3.4e38 fits and 1e39 does not; 1e4000 is far past a double
  // but within the extended type. The date 4503599627370497.5 lies above 2^52, where a double has
  // no room for the half. It is rounded when read, which is why the loop compares two written
  // texts and not the input.
  const Case cases[] = {
      {"Part.Level = 1e39s", false},          // single
      {"Part.Level = 3.4e38s", true},
      {"Items = <\n      item\n        Gain = -1e400\n      end>", false},  // double
      {"Items = <\n      item\n        Gain = 1.7976931348623157e308\n      end>", true},
      {"When = 1e400d", false},               // date
      {"When = -4.5e15d", true},
      {"When = 4503599627370497.5d", true},
      {"Precise = 1e4000", true},             // extended
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The line under test is set into the smallest form that can hold it, as a property of First.
    String text = String("object Form: TRtForm\n  object First: TRtComponent\n    ") + c.line + "\n  end\nend\n";
    Ptr form(Create<TRtForm>(nullptr));
    if (!c.reads) {
      EXPECT_THROW(ReadComponentFromText(text, form.get()), EReadError);
      continue;
    }
    ReadComponentFromText(text, form.get());
    String written = WriteComponentToText(form.get());
    // A second, untouched form takes the written text, so nothing left over from the first read
    // can make the two texts agree.
    Ptr again(Create<TRtForm>(nullptr));
    ReadComponentFromText(written, again.get());
    EXPECT_EQ(WriteComponentToText(again.get()), written);
  }
}

// Floats at the ends of each kind's range, subnormals included: what the
// writer writes reads back as the same value.
TEST_F(RoundTrip, FloatsAtTheEndsOfTheirRangeReadBackTheSame) {
  struct Case {
    const char* what;
    Extended precise;
    Double gain;
    Single level;
  };
  // The three types have different limits, so each row gives one value per type. A third of the
  // smallest normal number is subnormal too, but unlike the smallest subnormal it has a longer run
  // of significant bits to preserve.
  const Case cases[] = {
      {"largest", LDBL_MAX, DBL_MAX, FLT_MAX},
      {"smallest normal", -LDBL_MIN, -DBL_MIN, -FLT_MIN},
      {"smallest subnormal", LDBL_TRUE_MIN, DBL_TRUE_MIN, FLT_TRUE_MIN},
      {"a subnormal", -LDBL_MIN / 3, -DBL_MIN / 3, -FLT_MIN / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ptr form = Build();
    form->First->Precise = c.precise;
    form->First->GetItems()->Items(0)->Gain = c.gain;
    // None of these is zero, however small, so the value must be written as Part.Level. Taking the
    // smallest subnormal for zero would drop it from the text.
    form->First->GetPart()->Level = c.level;
    String text = WriteComponentToText(form.get());
    Ptr copy(Create<TRtForm>(nullptr));
    ASSERT_NO_THROW(ReadComponentFromText(text, copy.get())) << text;
    EXPECT_EQ(copy->First->Precise, c.precise);
    EXPECT_EQ(copy->First->GetItems()->Items(0)->Gain, c.gain);
    EXPECT_EQ(copy->First->GetPart()->Level, c.level);
  }
}

// An enumeration value without a name is written as its number: that number
// reads back when the type's storage can hold it, and is refused otherwise.
TEST_F(RoundTrip, EnumerationValuesWithoutANameReadBackAsNumbers) {
  struct Case {
    int value;
    const char* line;
    bool reads;
  };
  // The reader takes 0 to 255 for this type: 3 and 255 have no name but fit, 256 and -1 do not.
  // The writer puts down all four numbers as they stand, so a value that does not fit is caught
  // only when the text is read.
  const Case cases[] = {
      {3, "Mode = 3", true},
      {255, "Mode = 255", true},
      {256, "Mode = 256", false},
      {-1, "Mode = -1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Ptr form = Build();
    form->First->Mode = static_cast<TRtMode>(c.value);
    String text = WriteComponentToText(form.get());
    // The leading spaces and the line break tie the match to the end of the line, so "Mode = 3"
    // cannot be satisfied by a longer number that begins with 3.
    EXPECT_NE(text.find(String("    ") + c.line + "\n"), String::npos) << text;
    Ptr copy(Create<TRtForm>(nullptr));
    if (!c.reads) {
      EXPECT_THROW(ReadComponentFromText(text, copy.get()), EReadError);
      continue;
    }
    ASSERT_NO_THROW(ReadComponentFromText(text, copy.get())) << text;
    EXPECT_EQ(static_cast<int>(copy->First->Mode), c.value);
    EXPECT_EQ(WriteComponentToText(copy.get()), text);
  }
  // A named value given by its number reads as that value.
  Ptr copy(Create<TRtForm>(nullptr));
  // The names count from 0 (rmOff 0, rmSlow 1, rmFast 2), so the number 2 gives rmFast.
  ReadComponentFromText("object Form: TRtForm\n  object First: TRtComponent\n    Mode = 2\n  end\nend\n", copy.get());
  EXPECT_EQ(copy->First->Mode, rmFast);
}

// An enumeration declared without fixed storage holds only the values of its
// names' bits: a larger number is refused, not stored in it.
enum TRtLooseMode { rlA, rlB, rlC };
// The enum above has no fixed underlying type, so C++ defines conversions only for values that fit
// in the bits its names need. The reader must therefore test the number before converting it.
FV_ENUM_INFO(TRtLooseMode, rlA, rlB, rlC)

class TRtLoose : public TComponent {
  FV_CLASS(TRtLoose, TComponent)
  explicit TRtLoose(TComponent* AOwner) : TComponent(AOwner) {}
  TRtLooseMode Mode = rlA;
};
FV_PUBLISHED(TRtLoose, .Prop("Mode", &TRtLoose::Mode))

TEST(FormReader, NumbersForAnEnumerationWithoutFixedStorageStayInItsBits) {
  struct Case {
    const char* value;
    bool reads;
  };
  // The largest name has the value 2, which takes two bits, so the range is 0 to 3. The number 3
  // is read although it has no name, 4 needs a third bit, and 240 is refused although it would fit
  // in a byte.
  const Case cases[] = {{"2", true}, {"3", true}, {"4", false}, {"240", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::unique_ptr<TRtLoose, TObjectFree> root(Create<TRtLoose>(nullptr));
    const String text = String("object Loose: TRtLoose\n  Mode = ") + c.value + "\nend\n";
    if (!c.reads) {
      EXPECT_THROW(ReadComponentFromText(text, root.get()), EReadError);
      // The number is refused before anything is stored, so the property keeps its initial value.
      EXPECT_EQ(root->Mode, rlA);
      continue;
    }
    ASSERT_NO_THROW(ReadComponentFromText(text, root.get()));
    EXPECT_EQ(static_cast<int>(root->Mode), std::stoi(c.value));
  }
}

TEST(FormText, ValueSyntax) {
  // Continued strings, character codes, hex integers, float suffixes, ident escapes.
  auto t = rtl::ParseFormText(
      "object A: TX\n"
      "  S = 'ab' + \n   'c'#65#$42'd'#55357#56832\n"
      "  I = $FF\n"
      "  N = -$10\n"
      "  F = 1.5e3s\n"
      "  E = &''\n"
      "  D = &'not an ident'\n"
      "  L = (1 (a b) 'x' nil Null)\n"
      "end\n");
  // The tokens form one flat list: the object heading at 0, then a name and a value for each
  // property. The simple values are therefore at 2, 4, 6 and so on, up to the list, whose items
  // follow its opening token one by one.
  ASSERT_GT(t.size(), 20u);
  // The "+" joins pieces across lines, #65 is "A" and #$42 is "B". The codes 55357 and 56832 are
  // the UTF-16 pair D83D DE00; together they make the single character U+1F600, four bytes in
  // UTF-8.
  EXPECT_EQ(t[2].Str, "abcABd\xF0\x9F\x98\x80");
  EXPECT_EQ(t[4].Int, 255);
  EXPECT_EQ(t[6].Int, -16);
  EXPECT_EQ(t[8].Type, vaSingle);
  EXPECT_EQ(t[8].Float, 1500);
  // An ampersand before a quoted text makes it an identifier, even when the text is empty or has
  // spaces in it.
  EXPECT_EQ(t[10].Type, vaIdent);
  EXPECT_EQ(t[10].Str, "");
  EXPECT_EQ(t[12].Str, "not an ident");
  // The same values written back read the same.
  auto again = rtl::ParseFormText(rtl::FormatFormText(t));
  ASSERT_EQ(again.size(), t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(again[i].Kind, t[i].Kind) << i;
    EXPECT_EQ(again[i].Type, t[i].Type) << i;
    // A float may be spelled differently when written back, 1.5e3 being the same number as 1500.
    // Its text is passed over here, and the value is compared below.
    if (t[i].Type != vaSingle) {
      EXPECT_EQ(again[i].Str, t[i].Str) << i;
    }
    EXPECT_EQ(again[i].Int, t[i].Int) << i;
    EXPECT_EQ(again[i].Float, t[i].Float) << i;
  }
}

TEST(FormText, IdentifierKindsReadBackAsWords) {
  auto t = rtl::ParseFormText("object A: TX\n  P = (nil False True Null Form1.X)\nend\n");
  EXPECT_EQ(t[3].Type, vaNil);
  EXPECT_EQ(t[4].Type, vaFalse);
  EXPECT_EQ(t[5].Type, vaTrue);
  EXPECT_EQ(t[6].Type, vaNull);
  EXPECT_EQ(t[7].Str, "Form1.X");

  TWriter w;
  w.WriteListBegin();
  for (const char* s : {"nil", "FALSE", "True", "null", "Form1.X", ""})
    w.WriteIdent(s);
  w.WriteListEnd();
  // Token 0 opens the list, so the names sit at 1 to 6 in the order they were written. "FALSE" at
  // 2 shows that case does not matter, and the empty name at 6 remains an identifier.
  EXPECT_EQ(w.Tokens()[1].Type, vaNil);
  EXPECT_EQ(w.Tokens()[2].Type, vaFalse);
  EXPECT_EQ(w.Tokens()[4].Type, vaNull);
  EXPECT_EQ(w.Tokens()[6].Type, vaIdent);
}

// A pseudo-property reader that exercises the value calls.
class TValueProbe : public TComponent {
  FV_CLASS(TValueProbe, TComponent)
  using TComponent::TComponent;
  std::vector<String> Seen;
  void DefineProperties(TFiler* Filer) override {
    TComponent::DefineProperties(Filer);
    // With no writer and false as the last argument, the entry serves reading only and nothing is
    // written for it.
    Filer->DefineProperty(
        "Links",
        [this](TReader* r) {
          r->ReadListBegin();
          while (!r->EndOfList()) {
            // NextValue only looks ahead: the list's opening is still there for ReadListBegin, and
            // the question can be asked twice in the condition further down.
            if (r->NextValue() == vaList) {
              r->ReadListBegin();
              String s = r->ReadIdent();
              if (r->NextValue() == vaString || r->NextValue() == vaLString)
                s += "|" + r->ReadString();
              r->ReadListEnd();
              Seen.push_back(s);
            } else {
              // ReadIdent accepts the value words as well and returns them as text, so nil and
              // True end up in Seen like any other name.
              Seen.push_back(r->ReadIdent());
            }
          }
          r->ReadListEnd();
        },
        nullptr, false);
    // Takes the opening bracket and nothing more, so the rest of the value is left for the reader
    // to notice.
    Filer->DefineProperty("Partial", [](TReader* r) { r->ReadListBegin(); }, nullptr, false);
    Filer->DefineProperty(
        "Narrow",
        [this](TReader* r) {
          r->ReadListBegin();
          Single s = r->ReadSingle();
          Double d = r->ReadDouble();
          TDateTime t = r->ReadDate();
          r->ReadListEnd();
          // Stored only after the closing bracket has been read, so a number refused halfway
          // leaves the previous result in place.
          Narrow = {s, d, t};
        },
        nullptr, false);
  }
  std::vector<Extended> Narrow;
};
FV_PUBLISHED(TValueProbe)

TEST(FormReader, ValueCallsOnPseudoProperties) {
  std::unique_ptr<TValueProbe, TObjectFree> p(Create<TValueProbe>(nullptr));
  ReadComponentFromText("object P: TValueProbe\n  Links = (\n    A.B\n    (C.D 'Display')\n    nil\n    True)\nend\n",
                        p.get());
  EXPECT_EQ(p->Seen, (std::vector<String>{"A.B", "C.D|Display", "nil", "True"}));
  // A reader that leaves part of its value unread is an error, not a desync.
  try {
    ReadComponentFromText("object P: TValueProbe\n  Partial = (1 2)\nend\n", p.get());
    FAIL();
  } catch (EReadError& e) {
    EXPECT_NE(String(e.Message).find("Line 2: Error reading P.Partial: the value was not read entirely"),
              String::npos)
        << e.Message;
  }
  // Single, Double and date values take what their kinds hold, up to the
  // largest; a larger one is an error, not an infinity the writer would
  // refuse to write back.
  ReadComponentFromText("object P: TValueProbe\n  Narrow = (3.4028234e38 -1.7976931348623157e308 2)\nend\n",
                        p.get());
  // 3.4028234e38 lies slightly below FLT_MAX but nearer to it than to the next smaller single, so
  // it is read as FLT_MAX itself.
  EXPECT_EQ(p->Narrow, (std::vector<Extended>{FLT_MAX, -DBL_MAX, 2}));
  struct {
    const char* text;
    const char* message;
  } const tooLarge[] = {
      {"(1e39 0 0)", "the float 1e39 is out of range for Single"},
      {"(0\n    -2e308 0)", "the float -2e308 is out of range for Double"},
      {"(0 0 1.8e308)", "the float 1.8e308 is out of range for TDateTime"},
  };
  for (const auto& c : tooLarge) {
    SCOPED_TRACE(c.text);
    try {
      ReadComponentFromText(String("object P: TValueProbe\n  Narrow = ") + c.text + "\nend\n", p.get());
      ADD_FAILURE() << "no error";
    } catch (EReadError& e) {
      EXPECT_NE(String(e.Message).find(c.message), String::npos) << e.Message;
      EXPECT_EQ(String(e.Message).find(std::strchr(c.text, '\n') ? "Line 3:" : "Line 2:"), 0u) << e.Message;
    }
  }
}

// -------------------------------------------------------------- bad input
struct BadCase {
  const char* what;
  String text;
  // The start of the expected message; whatever the actual message adds after it is not compared.
  const char* message;
};

TEST(FormReader, BadInputRaisesReadErrorWithTheLineAndLeavesNothing) {
  String demo = DemoFormText();
  // Each case spoils one place in the demo text. The expected line numbers are positions in that
  // text, so adding or removing a line there moves them.
  std::vector<BadCase> cases = {
      {"truncated", demo.substr(0, demo.find("  object FVAudioOut1")),
       "Line 40: \"object\" or \"end\" was expected, found the end of the file"},
      {"truncated in a list", demo.substr(0, demo.find("Form1.FVAudioOut1.InputPin)")),
       "Line 36: ')' was expected, found the end of the file"},
      {"unknown class", Replace(demo, "object FVAudioOut1: TFVAudioOut", "object FVAudioOut1: TNoSuchClass"),
       "Line 40: Class TNoSuchClass not found"},
      {"unknown property", Replace(demo, "    Loop = True", "    Loops = True"),
       "Line 32: Error reading FVWavePlayer1.Loops: Property Loops does not exist"},
      {"unknown sub-property", Replace(demo, "PlaySegment.StopSample", "PlaySegment.StopSamples"),
       "Line 33: Error reading FVWavePlayer1.PlaySegment.StopSamples: Property StopSamples does not exist"},
      {"unknown object property", Replace(demo, "PlaySegment.StopSample", "Segment.StopSample"),
       "Line 33: Error reading FVWavePlayer1.Segment.StopSample: Property Segment does not exist"},
      {"wrong kind", Replace(demo, "    Loop = True", "    Loop = 'yes'"),
       "Line 32: Error reading FVWavePlayer1.Loop: an identifier was expected, found the string 'yes'"},
      {"bad enum", Replace(demo, "poDefaultPosOnly", "poSomewhere"),
       "Line 14: Error reading Form1.Position: 'poSomewhere' is not a value of TPosition"},
      {"bad set element", Replace(demo, "  Font.Style = []", "  Font.Style = [fsBold, fsBlinking]"),
       "Line 12: Error reading Form1.Font.Style: 'fsBlinking' is not an element of TFontStyle"},
      {"integer out of range", Replace(demo, "Font.Charset = DEFAULT_CHARSET", "Font.Charset = 256"),
       "Line 8: Error reading Form1.Font.Charset: the integer 256 is out of the range of TFontCharset"},
      {"unknown integer ident", Replace(demo, "Color = clBtnFace", "Color = clPlaid"),
       "Line 7: Error reading Form1.Color: 'clPlaid' is not a value of TColor"},
      {"string for a pin name", Replace(demo, "InputPin.Form = Form1", "InputPin.Form = 'Form1'"),
       "Line 41: Error reading FVAudioOut1.InputPin.Form: an identifier was expected, found the string 'Form1'"},
      {"collection expected", Replace(demo, "Device.AlternativeDevices = <>", "Device.AlternativeDevices = 3"),
       "Line 43: Error reading FVAudioOut1.Device.AlternativeDevices: a collection was expected, found the integer 3"},
      {"value for a sub-object", Replace(demo, "Device.DeviceName = 'Default'", "Device = 'Default'"),
       "Line 44: Error reading FVAudioOut1.Device: property Device has no value of its own (its properties are set "
       "as Device.Name = value)"},
      {"duplicate name", Replace(demo, "object FVAudioOut1: TFVAudioOut", "object Label1: TFVAudioOut"),
       "Line 40: A component named Label1 already exists"},
      {"field of another type", Replace(demo, "object FVAudioOut1: TFVAudioOut", "object FVAudioOut1: TLabel"),
       "Line 40: Field FVAudioOut1 of TForm1 cannot hold a TLabel"},
      {"inherited", Replace(demo, "  object Label1: TLabel", "  inherited Label1: TLabel"),
       "Line 17: \"inherited\" objects are not supported"},
      {"missing =", Replace(demo, "  Top = 100", "  Top 100"), "Line 3: '=' was expected after Top, found '1'"},
      {"unterminated string", Replace(demo, "'Simple Audio Player'", "'Simple Audio Player"),
       "Line 6: unterminated string"},
      {"bad number", Replace(demo, "Width = 244", "Width = 24x4"), "Line 4: malformed number '24x'"},
      {"huge integer", Replace(demo, "Width = 244", "Width = 99999999999999999999"),
       "Line 4: integer out of range '99999999999999999999'"},
      {"bad binary", Replace(demo, "Width = 244", "Width = {0G}"),
       "Line 4: a hexadecimal digit was expected in binary data, found 'G'"},
      {"odd binary", Replace(demo, "Width = 244", "Width = {012}"), "Line 4: binary data with an odd number of digits"},
      {"binary for an integer", Replace(demo, "Width = 244", "Width = {0102}"),
       "Line 4: Error reading Form1.Width: an integer was expected, found binary data"},
      {"text after the end", demo + "object X: TLabel\nend\n",
       "Line 49: the end of the file was expected after the last \"end\""},
      {"wrong root class", Replace(demo, "object Form1: TForm1", "object Form1: TLabel"),
       "Line 1: The file holds a TLabel, not a TForm1"},
      {"bad character code", Replace(demo, "'Default'", "#1114112"),
       "Line 44: character code #1114112 out of range"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh root for each case. It belongs to the test and survives the failed read, so its
    // state can still be examined after the catch.
    FormPtr form = NewForm();
    try {
      ReadComponentFromText(c.text, form.get());
      ADD_FAILURE() << "no error";
    } catch (EReadError& e) {
      EXPECT_EQ(String(e.Message).substr(0, std::string(c.message).size()), c.message) << e.Message;
    }
    // Nothing made by the failed read is left; the fields are clear.
    EXPECT_EQ(form->ComponentCount(), 0);
    EXPECT_EQ(form->Label1, nullptr);
    EXPECT_EQ(form->FVWavePlayer1, nullptr);
    EXPECT_EQ(form->FVAudioOut1, nullptr);
    EXPECT_FALSE(form->ComponentState().Contains(csLoading));
  }
}

TEST(FormReader, LimitsOnStringsListsBinaryAndNesting) {
  // Most inputs go just one past a limit: 101 bytes in one piece, or 60 + 41 joined by "+", since
  // the joined length counts; 11 items where 10 are allowed. Eight brackets are too deep for a
  // limit of 8 because the object around them is itself a level, which makes nine.
  TFormLimits lim;
  lim.MaxStringLength = 100;
  lim.MaxListItems = 10;
  lim.MaxBinaryLength = 8;
  lim.MaxDepth = 8;
  auto wrap = [](const String& v) { return "object A: TX\n  P = " + v + "\nend\n"; };
  struct {
    String text;
    const char* message;
  } cases[] = {
      {wrap("'" + String(101, 'a') + "'"), "Line 2: string longer than 100 bytes"},
      {wrap("'" + String(60, 'a') + "' + '" + String(41, 'b') + "'"), "Line 2: string longer than 100 bytes"},
      {wrap("(1 2 3 4 5 6 7 8 9 10 11)"), "Line 2: list with more than 10 items"},
      {wrap("[a,b,c,d,e,f,g,h,i,j,k]"), "Line 2: set with more than 10 elements"},
      {wrap("{00112233445566778899}"), "Line 2: binary data longer than 8 bytes"},
      {wrap(String(8, '(') + String(8, ')')), "Line 2: nesting deeper than 8 levels"},
      {wrap("<" + String(20, ' ') + [] {
         String s;
         for (int i = 0; i < 11; ++i)
           s += "item end ";
         return s;
       }() + ">"),
       "Line 2: collection with more than 10 items"},
  };
  for (auto& c : cases) {
    try {
      // Parsing is enough to reach the limits. No object is created, so the class TX need not
      // exist.
      rtl::ParseFormText(c.text, lim);
      ADD_FAILURE() << c.message;
    } catch (EReadError& e) {
      EXPECT_EQ(e.Message, c.message);
    }
  }
  // Deep object nesting is bounded by the default limit too.
  String deep;
  // Two hundred nested objects go well past the default of 64 levels.
  for (int i = 0; i < 200; ++i)
    deep += "object A: TX\n";
  for (int i = 0; i < 200; ++i)
    deep += "end\n";
  EXPECT_THROW(rtl::ParseFormText(deep), EReadError);
  // At the limits, the values are accepted.
  EXPECT_NO_THROW(rtl::ParseFormText(wrap("'" + String(100, 'a') + "'"), lim));
  EXPECT_NO_THROW(rtl::ParseFormText(wrap("(1 2 3 4 5 6 7 8 9 10)"), lim));
}

TEST(FormReader, ErrorHandlerReportsAndSkipsBadProperties) {
  FormPtr form = NewForm();
  String text = Replace(Replace(Replace(DemoFormText(), "    Loop = True", "    Loops = True"), "Height = 24\n",
                                "Height = 'tall'\n"),
                        "InputPin.Form = Form1", "InputPin.Form = (Form1)");
  std::vector<String> reported;
  std::unique_ptr<TReader, TObjectFree> reader(Create<TReader>(text));
  // Setting handled to true makes the reader give up this one property and go on with the next.
  // The text passed in is the one an unhandled error would carry as its message.
  reader->OnError = [&](TReader*, const String& msg, bool& handled) {
    reported.push_back(msg);
    handled = true;
  };
  reader->ReadRootComponent(form.get());
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[0], "Line 21: Error reading Label1.Height: an integer was expected, found the string 'tall'");
  EXPECT_EQ(reported[1], "Line 32: Error reading FVWavePlayer1.Loops: Property Loops does not exist");
  // The value refused here is a whole list. The reader has to skip it up to its closing bracket,
  // or the properties after it would be misread.
  EXPECT_EQ(reported[2], "Line 41: Error reading FVAudioOut1.InputPin.Form: an identifier was expected, found a list");
  // Everything else was read.
  EXPECT_EQ(form->Label1->Width, 191);
  // A skipped property is left untouched, so Height still has the value from construction.
  EXPECT_EQ(form->Label1->Height, 0);
  EXPECT_FALSE(form->FVWavePlayer1->Loop);
  EXPECT_EQ(form->FVWavePlayer1->GetPlaySegment()->StopSample, 100);
  EXPECT_EQ(form->FVAudioOut1->GetInputPin()->Source, "Form1.FVWavePlayer1.OutputPin");
  EXPECT_EQ(form->FVAudioOut1->DesignTop, 16);
}

TEST(FormReader, ComponentReferencesAndMethodsResolveOnTheRoot) {
  RegisterClasses({&TRtComponent::StaticClassInfo(), &TRtForm::StaticClassInfo()});
  auto read = [](const String& body) {
    std::unique_ptr<TRtForm, TObjectFree> f(Create<TRtForm>(nullptr));
    ReadComponentFromText("object Form: TRtForm\n  object First: TRtComponent\n" + body + "  end\nend\n", f.get());
    return f;
  };
  auto self = read("    Buddy = First\n");
  EXPECT_EQ(self->First->Buddy, self->First);
  auto f = read("    Buddy = Form.First\n    OnChange = FirstChange\n");
  EXPECT_EQ(f->First->Buddy, f->First);
  EXPECT_EQ(f->First->OnChange.Name, "FirstChange");
  // Read under another name, references to the file's root name still resolve.
  std::unique_ptr<TRtForm, TObjectFree> renamed(Create<TRtForm>(nullptr));
  TReadOptions opts;
  opts.RootName = "MainForm";
  ReadComponentFromText("object Form: TRtForm\n  object First: TRtComponent\n    Buddy = Form.First\n  end\n"
                        "  object Second: TRtComponent\n    Buddy = MainForm.First\n  end\nend\n",
                        renamed.get(), opts);
  EXPECT_EQ(renamed->First->Buddy, renamed->First);
  EXPECT_EQ(static_cast<TRtComponent*>(renamed->FindComponent("Second"))->Buddy, renamed->First);
  try {
    read("    Buddy = Nobody\n");
    FAIL();
  } catch (EReadError& e) {
    // The name might have belonged to a component further down, so it is known to be missing only
    // after the rest has been read. The message still gives the line of the property.
    EXPECT_EQ(e.Message, "Line 3: Error reading First.Buddy: no component named Nobody");
  }
  try {
    read("    OnChange = NoHandler\n");
    FAIL();
  } catch (EReadError& e) {
    EXPECT_EQ(e.Message, "Line 3: Error reading First.OnChange: method NoHandler not found");
  }
}

// A handler the root's class lacks is asked of the read options' designer
// hook, only in design mode; a run-time read still refuses the name, and
// what the hook raises is reported with the property's line.
TEST(FormReader, AMethodTheClassLacksGoesToTheDesignHookOnlyInDesignMode) {
  RegisterClasses({&TRtComponent::StaticClassInfo(), &TRtForm::StaticClassInfo()});
  const String text = "object Form: TRtForm\n  object First: TRtComponent\n    OnChange = Form1Click\n  end\nend\n";
  std::vector<String> asked;
  // Notes each name it is asked for, then accepts only "Form1Click", and only if the event type
  // can make an empty handler. The result pairs that handler with the name, which is what the
  // writer later stores.
  auto hook = [&asked](const String& Name, const TTypeInfo* EventType) {
    asked.push_back(Name);
    if (Name != "Form1Click" || !EventType || !EventType->MakeEmptyHandler)
      throw EPropertyError("refused");
    return TMethod{Name, EventType->MakeEmptyHandler()};
  };
  const struct {
    const char* Name;
    bool Designing, Hook;
    String Error;  // empty: read
  } rows[] = {
      {"designing, hook", true, true, ""},
      {"run time, hook", false, true, "Line 3: Error reading First.OnChange: method Form1Click not found"},
      {"designing, no hook", true, false, "Line 3: Error reading First.OnChange: method Form1Click not found"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    asked.clear();
    std::unique_ptr<TRtForm, TObjectFree> f(Create<TRtForm>(nullptr));
    TReadOptions o;
    o.Designing = r.Designing;
    if (r.Hook)
      o.DesignMethod = hook;
    try {
      ReadComponentFromText(text, f.get(), o);
      // Reached only when the read succeeded, so it fails for a row that expected an error.
      EXPECT_EQ(r.Error, "");
      EXPECT_EQ(f->First->OnChange.Name, "Form1Click");
      // The handler supplied by the hook does nothing, but it must be callable like one that was
      // bound to a real method.
      f->First->OnChange(f->First);
      EXPECT_NE(WriteComponentToText(f.get()).find("    OnChange = Form1Click\n"), String::npos);
    } catch (EReadError& e) {
      EXPECT_EQ(e.Message, r.Error);
    }
    // One question per unknown name, and none unless the hook is set and the form is being
    // designed.
    EXPECT_EQ(asked.size(), r.Designing && r.Hook ? 1u : 0u);
  }
  // A method the class publishes is never asked for; a refused name fails the read.
  std::unique_ptr<TRtForm, TObjectFree> f(Create<TRtForm>(nullptr));
  TReadOptions o;
  o.Designing = true;
  o.DesignMethod = hook;
  asked.clear();
  ReadComponentFromText("object Form: TRtForm\n  object First: TRtComponent\n    OnChange = FirstChange\n  end\nend\n",
                        f.get(), o);
  EXPECT_TRUE(asked.empty());
  std::unique_ptr<TRtForm, TObjectFree> g(Create<TRtForm>(nullptr));
  try {
    ReadComponentFromText("object Form: TRtForm\n  object First: TRtComponent\n    OnChange = Other\n  end\nend\n",
                          g.get(), o);
    ADD_FAILURE() << "read";
  } catch (EReadError& e) {
    // The hook threw an EPropertyError. The reader turns it into an EReadError and puts the line
    // and the property's path in front of its text.
    EXPECT_EQ(e.Message, "Line 3: Error reading First.OnChange: refused");
  }
}

// A component that makes a named component of its own (not written as a
// child of the form: the host makes it again when read).
class TRtHost : public TComponent {
  FV_CLASS(TRtHost, TComponent)
  using TComponent::TComponent;
  void AfterConstruction() override {
    TComponent::AfterConstruction();
    // The inner component is made along with its host, so it is already there when references to
    // it are resolved, although the text has no entry for it.
    Create<TRtComponent>(this)->SetName("Inner");
  }
};
FV_PUBLISHED(TRtHost)

// A referenced component may be named like a value word (True, Null, nil):
// the reference still reads back to it, not as that value.
TEST(FormWriter, ReferencesToComponentsNamedLikeValueWordsReadBack) {
  RegisterClasses({&TRtComponent::StaticClassInfo(), &TRtForm::StaticClassInfo()});
  for (const char* name : {"True", "False", "Null", "nil"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<TRtForm, TObjectFree> form(Create<TRtForm>(nullptr));
    form->SetName("Form");
    auto* first = Create<TRtComponent>(form.get());
    first->SetName("First");
    auto* target = Create<TRtComponent>(form.get());
    target->SetName(name);
    // Written bare, this name would be taken for a value word, since the parser turns nil, False,
    // True and Null into values of their own kinds. The written reference has to be told apart
    // from them.
    first->Buddy = target;
    const String text = WriteComponentToText(form.get());
    std::unique_ptr<TRtForm, TObjectFree> copy(Create<TRtForm>(nullptr));
    ASSERT_NO_THROW(ReadComponentFromText(text, copy.get())) << text;
    ASSERT_NE(copy->First, nullptr);
    EXPECT_EQ(copy->First->Buddy, copy->FindComponent(name));
    EXPECT_EQ(WriteComponentToText(copy.get()), text);
  }
}

// A component whose own component makes one in turn (Outer.Mid.Inner).
class TRtOuter : public TComponent {
  FV_CLASS(TRtOuter, TComponent)
  using TComponent::TComponent;
  void AfterConstruction() override {
    TComponent::AfterConstruction();
    // Creating Mid runs its own AfterConstruction, which makes Inner. One Outer therefore brings a
    // chain of two components with it.
    Create<TRtHost>(this)->SetName("Mid");
  }
};
FV_PUBLISHED(TRtOuter)

// A reference to a component owned further down is written with the names
// of all its owners below the root, and reads back.
TEST(FormWriter, ReferencesDeepInOwnedComponentsNameEveryOwner) {
  RegisterClasses({&TRtComponent::StaticClassInfo(), &TRtForm::StaticClassInfo(), &TRtHost::StaticClassInfo(),
                   &TRtOuter::StaticClassInfo()});
  std::unique_ptr<TRtForm, TObjectFree> form(Create<TRtForm>(nullptr));
  form->SetName("Form");
  auto* outer = Create<TRtOuter>(form.get());
  outer->SetName("Outer");
  auto* first = Create<TRtComponent>(form.get());
  first->SetName("First");
  // Each FindComponent asks one owner for a component it owns, so the path is walked step by step.
  // The cast below holds because TRtHost creates a TRtComponent under this name.
  TComponent* inner = outer->FindComponent("Mid")->FindComponent("Inner");
  first->Buddy = static_cast<TRtComponent*>(inner);
  const String text = WriteComponentToText(form.get());
  EXPECT_NE(text.find("Buddy = Outer.Mid.Inner\n"), String::npos) << text;
  std::unique_ptr<TRtForm, TObjectFree> copy(Create<TRtForm>(nullptr));
  ASSERT_NO_THROW(ReadComponentFromText(text, copy.get()));
  ASSERT_NE(copy->First, nullptr);
  EXPECT_EQ(copy->First->Buddy, copy->FindComponent("Outer")->FindComponent("Mid")->FindComponent("Inner"));
}

// A reference to a component another component owns is written as
// "Owner.Name" (or "Root.Owner.Name") and reads back to that component.
TEST(FormReader, ReferencesToComponentsOfOwnedComponentsReadBack) {
  RegisterClasses({&TRtComponent::StaticClassInfo(), &TRtForm::StaticClassInfo(), &TRtHost::StaticClassInfo()});
  std::unique_ptr<TRtForm, TObjectFree> form(Create<TRtForm>(nullptr));
  form->SetName("Form");
  auto* host = Create<TRtHost>(form.get());
  host->SetName("Host");
  auto* first = Create<TRtComponent>(form.get());
  first->SetName("First");
  first->Buddy = static_cast<TRtComponent*>(host->FindComponent("Inner"));
  ASSERT_NE(first->Buddy, nullptr);
  const String text = WriteComponentToText(form.get());
  EXPECT_NE(text.find("Buddy = Host.Inner\n"), String::npos) << text;

  // The writer uses the shorter spelling. The longer one starts with the root's name, and both
  // must lead to the same component.
  for (const char* ref : {"Host.Inner", "Form.Host.Inner"}) {
    SCOPED_TRACE(ref);
    std::unique_ptr<TRtForm, TObjectFree> copy(Create<TRtForm>(nullptr));
    ASSERT_NO_THROW(ReadComponentFromText(Replace(text, "Buddy = Host.Inner", String("Buddy = ") + ref), copy.get()));
    auto* inner = copy->FindComponent("Host")->FindComponent("Inner");
    ASSERT_NE(copy->First, nullptr);
    EXPECT_EQ(copy->First->Buddy, inner);
  }
  // A name that leads nowhere is still an error.
  std::unique_ptr<TRtForm, TObjectFree> bad(Create<TRtForm>(nullptr));
  EXPECT_THROW(ReadComponentFromText(Replace(text, "Buddy = Host.Inner", "Buddy = Host.Nobody"), bad.get()),
               EReadError);
  // First and Inner both exist, but First does not own Inner. Each part of a dotted name is looked
  // for only in the component named before it.
  EXPECT_THROW(ReadComponentFromText(Replace(text, "Buddy = Host.Inner", "Buddy = First.Inner"), bad.get()),
               EReadError);
}

TEST(FormReader, StreamsAndFiles) {
  FormPtr form = NewForm();
  TStringStream in(DemoFormText());
  ReadComponentFromStream(&in, form.get());
  TStringStream out;
  WriteComponentToStream(&out, form.get());
  EXPECT_EQ(out.DataString(), DemoFormText());

  String path = ::testing::TempDir() + "form_test.txt";
  WriteComponentToFile(path, form.get());
  FormPtr again = NewForm();
  ReadComponentFromFile(path, again.get());
  EXPECT_EQ(again->FVAudioOut1->GetDevice()->DeviceName, "Default");
  // With the file gone the open itself fails, so the error is EFOpenError and no parsing takes
  // place.
  std::remove(path.c_str());
  EXPECT_THROW(ReadComponentFromFile(path, again.get()), EFOpenError);
}

// Saving over a file: a write the disk refuses leaves the old contents (and
// nothing beside them); one that succeeds keeps the file's permissions.
TEST(FormWriter, AFailedSaveKeepsTheOldFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "form_save_test";
  // A directory left by an earlier run would spoil the count of entries further down, so the test
  // starts from an empty one.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const String path = (dir / "form.txt").string();
  auto contents = [&] {
    TMemoryStream m;
    m.LoadFromFile(path);
    return String(m.Bytes().begin(), m.Bytes().end());
  };
  FormPtr form = NewForm();
  ReadComponentFromText(DemoFormText(), form.get());
  struct Saver {
    const char* what;
    std::function<void()> save;
  };
  // Streams and forms are saved through different calls, and both must keep the old file when the
  // write fails.
  const Saver savers[] = {
      {"memory stream", [&] { TStringStream(DemoFormText()).SaveToFile(path); }},
      {"form", [&] { WriteComponentToFile(path, form.get()); }},
  };
  const String old = "the old text";
  for (const Saver& s : savers) {
    SCOPED_TRACE(s.what);
    TStringStream(old).SaveToFile(path);
    // Mode 0640 is set by hand, so a save that replaced the file without carrying its permissions
    // over would show up below.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    {
      // Sixteen bytes are enough for the old text but not for the form. The limit lives only
      // inside this block, since the same save has to succeed right after it.
      testkit::LimitFileSize full(16);
      EXPECT_THROW(s.save(), EWriteError);
    }
    EXPECT_EQ(contents(), old);
    // The saved file is the only entry, so no temporary file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    s.save();
    EXPECT_EQ(contents(), DemoFormText());
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
  // What is not a plain file is written in place.
  EXPECT_NO_THROW(TStringStream(old).SaveToFile("/dev/null"));
  EXPECT_THROW(TStringStream(old).SaveToFile((dir / "no-such-dir" / "f").string()), EFCreateError);
  fs::remove_all(dir);
}

}  // namespace

namespace {

// A reader that fails the way a pin's does on a malformed GUID string.
class TGuidHolder : public TComponent {
  FV_CLASS(TGuidHolder, TComponent)
  using TComponent::TComponent;
  GUID Id;
  int Count = 0;
  char16_t Letter = u'a';
  char Ascii = 'z';
  TGuidHolder* Self = this;
  TGuidHolder* GetSelf() const { return Self; }
  void DefineProperties(TFiler* Filer) override {
    TComponent::DefineProperties(Filer);
    Filer->DefineProperty(
        "Id",
        [this](TReader* r) {
          r->ReadListBegin();
          // When the text is not a GUID this throws before ReadListEnd runs. The reader is then
          // left inside the list and must find the end of the value itself before it can go on.
          Id = StringToGUID(r->ReadString());
          r->ReadListEnd();
        },
        nullptr, false);
  }
};
FV_PUBLISHED(TGuidHolder,
  .Prop("Count", &TGuidHolder::Count)
  .Prop("Letter", &TGuidHolder::Letter)
  .Prop("Ascii", &TGuidHolder::Ascii))

TEST(FormReader, ExceptionsFromReadersTakeTheErrorPath) {
  // The text begins with a UTF-8 byte order mark, which must be passed over and not taken as part
  // of the first word.
  const char* text =
      "\xEF\xBB\xBFobject G: TGuidHolder\n"
      "  Id = (\n    '{not-a-guid}')\n"
      "  Count = 5\n"
      "  Letter = '\xC3\xA9'\n"
      "end\n";
  std::unique_ptr<TGuidHolder, TObjectFree> g(Create<TGuidHolder>(nullptr));
  try {
    ReadComponentFromText(text, g.get());
    FAIL();
  } catch (EReadError& e) {
    EXPECT_EQ(e.Message, "Line 2: Error reading G.Id: '{not-a-guid}' is not a valid GUID value");
  }
  std::unique_ptr<TReader, TObjectFree> reader(Create<TReader>(text));
  int reported = 0;
  reader->OnError = [&](TReader*, const String&, bool& handled) {
    ++reported;
    handled = true;
  };
  reader->ReadRootComponent(g.get());
  EXPECT_EQ(reported, 1);
  // Count and Letter come after the failed property, so their values show that the reader found
  // its place again. Letter is two bytes in the text and one UTF-16 unit in the object.
  EXPECT_EQ(g->Count, 5);
  EXPECT_EQ(g->Letter, u'\u00E9');
}

TEST(FormReader, CharactersAreWrittenAsOneCharacterStrings) {
  std::unique_ptr<TGuidHolder, TObjectFree> g(Create<TGuidHolder>(nullptr));
  g->SetName("G");
  g->Letter = u'\u20AC';
  g->Ascii = '\'';
  String text = WriteComponentToText(g.get());
  // U+20AC is one UTF-16 unit and three bytes in the UTF-8 text.
  EXPECT_NE(text.find("Letter = '\xE2\x82\xAC'"), String::npos) << text;
  // A quote inside a string is doubled, so a single quote character is written as four.
  EXPECT_NE(text.find("Ascii = ''''"), String::npos) << text;
  std::unique_ptr<TGuidHolder, TObjectFree> h(Create<TGuidHolder>(nullptr));
  ReadComponentFromText(text, h.get());
  EXPECT_EQ(h->Letter, u'\u20AC');
  EXPECT_EQ(h->Ascii, '\'');
  // This character has a code far above 255 and cannot be held in a single byte, so it is refused,
  // not cut down.
  EXPECT_THROW(ReadComponentFromText("object G: TGuidHolder\n  Ascii = '\xE2\x82\xAC'\nend\n", h.get()), EReadError);
  ReadComponentFromText("object G: TGuidHolder\n  Ascii = '\xC3\xA9'\nend\n", h.get());  // a byte above 127
  EXPECT_EQ(static_cast<unsigned char>(h->Ascii), 0xE9);
  // The letter was stored as its code, 233, in one byte. Such a byte alone is not valid UTF-8, so
  // the writer gives the number instead of a string.
  EXPECT_NE(WriteComponentToText(h.get()).find("Ascii = 233\n"), String::npos);
  EXPECT_THROW(ReadComponentFromText("object G: TGuidHolder\n  Letter = 'ab'\nend\n", h.get()), EReadError);
  // A character may also be given by its code: 66 is "B".
  ReadComponentFromText("object G: TGuidHolder\n  Letter = 66\nend\n", h.get());
  EXPECT_EQ(h->Letter, u'B');
}

// Published values the reader cannot set back: a getter and no setter.
class TReadOnlyHolder : public TComponent {
  FV_CLASS(TReadOnlyHolder, TComponent)
  using TComponent::TComponent;
  Integer Count = 0;
  String Caption;
  Double Level = 0;
  TRtMode Mode = rmOff;
  TRtModes Modes;
  TEventHandler<void(TObject*)> OnTick;
  TReadOnlyHolder* Peer = nullptr;
  Integer Shown = 0;  // writable: must still come back
  TRtPart* GetPart() const { return FPart.get(); }

private:
  std::unique_ptr<TRtPart, TObjectFree> FPart{Create<TRtPart>()};
};
// The lambdas are getters with nothing to set the value through, while Shown goes by member
// pointer and can be both read and written. Part is a sub-object, filled in place, so it needs no
// setter.
FV_PUBLISHED(TReadOnlyHolder,
  .Prop("Count", [](const TReadOnlyHolder& h) { return h.Count; }).Default(0)
  .Prop("Caption", [](const TReadOnlyHolder& h) { return h.Caption; })
  .Prop("Level", [](const TReadOnlyHolder& h) { return h.Level; })
  .Prop("Mode", [](const TReadOnlyHolder& h) { return h.Mode; }).Default(rmOff)
  .Prop("Modes", [](const TReadOnlyHolder& h) { return h.Modes; }).Default(TRtModes{})
  .Prop("OnTick", [](const TReadOnlyHolder& h) { return h.OnTick; })
  .Prop("Peer", [](const TReadOnlyHolder& h) { return h.Peer; })
  .Prop("Shown", &TReadOnlyHolder::Shown)
  .Prop("Part", &TReadOnlyHolder::GetPart))

TEST(FormWriter, PropertiesWithoutSetterAreLeftOutSoTheFormReadsBack) {
  struct Case {
    const char* name;
    void (*set)(TReadOnlyHolder&);
  };
  const Case cases[] = {
      {"Count", [](TReadOnlyHolder& h) { h.Count = 7; }},
      {"Caption", [](TReadOnlyHolder& h) { h.Caption = "fixed"; }},
      {"Level", [](TReadOnlyHolder& h) { h.Level = 0.5; }},
      {"Mode", [](TReadOnlyHolder& h) { h.Mode = rmFast; }},
      {"Modes", [](TReadOnlyHolder& h) { h.Modes = {rmSlow}; }},
      {"OnTick", [](TReadOnlyHolder& h) { h.OnTick = TEventHandler<void(TObject*)>([](TObject*) {}, "Tick"); }},
      {"Peer", [](TReadOnlyHolder& h) { h.Peer = &h; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TReadOnlyHolder, TObjectFree> h(Create<TReadOnlyHolder>(nullptr));
    h->SetName("H");
    h->Shown = 3;
    h->GetPart()->Count = 4;  // a read-only sub-object keeps its own properties
    // Each case moves one property off its default, so that its absence from the text is due to
    // the missing setter and not to the value.
    c.set(*h);
    String text = WriteComponentToText(h.get());
    // The two spaces in front matter: the text does hold "Part.Count = 4", and only a property of
    // the holder itself has the spaces right before its name. The " =" likewise keeps Mode apart
    // from Modes.
    EXPECT_EQ(text.find(String("  ") + c.name + " ="), String::npos) << text;
    std::unique_ptr<TReadOnlyHolder, TObjectFree> back(Create<TReadOnlyHolder>(nullptr));
    EXPECT_NO_THROW(ReadComponentFromText(text, back.get())) << text;
    EXPECT_EQ(back->Shown, 3);
    EXPECT_EQ(back->GetPart()->Count, 4);
  }
}

class TLoopBox : public TPersistent {
  FV_CLASS(TLoopBox, TPersistent)
  TLoopBox* Next = nullptr;
  // Returns the next box without owning it, which lets a test link a box to itself.
  TLoopBox* GetNext() const { return Next; }
};
FV_PUBLISHED(TLoopBox, .Prop("Next", &TLoopBox::GetNext))

class TLoopHolder : public TComponent {
  FV_CLASS(TLoopHolder, TComponent)
  using TComponent::TComponent;
  std::unique_ptr<TLoopBox, TObjectFree> Box{Create<TLoopBox>()};
  TLoopBox* GetBox() const { return Box.get(); }
};
FV_PUBLISHED(TLoopHolder, .Prop("Box", &TLoopHolder::GetBox))

TEST(FormWriter, SubObjectsThatLoopBackAreRefused) {
  std::unique_ptr<TLoopHolder, TObjectFree> h(Create<TLoopHolder>(nullptr));
  h->SetName("H");
  // Writing the box means writing its Next, which is the same box, so a writer that did not notice
  // would never come to an end.
  h->Box->Next = h->Box.get();
  try {
    WriteComponentToText(h.get());
    FAIL();
  } catch (EWriteError& e) {
    EXPECT_EQ(e.Message, "Cannot write Box.Next: it refers back to an object being written");
  }
  // The writing state must be taken back when the write fails, since the same component is written
  // again below.
  EXPECT_FALSE(h->ComponentState().Contains(csWriting));
  h->Box->Next = nullptr;
  // A null sub-object is skipped, and a box with nothing to store adds no line of its own, so only
  // the heading and the end remain.
  EXPECT_EQ(WriteComponentToText(h.get()), "object H: TLoopHolder\nend\n");
}

}  // namespace

namespace {

// Its pseudo-property breaks the rule that one name is followed by exactly one value: Kind 0
// writes nothing, 1 opens a list and leaves it open, 2 writes two integers. Any of these would
// give text in which the next tokens no longer match their names.
class TBadWriter : public TComponent {
  FV_CLASS(TBadWriter, TComponent)
  using TComponent::TComponent;
  int Kind = 0;
  void DefineProperties(TFiler* Filer) override {
    Filer->DefineProperty(
        "Bad", nullptr,
        [this](TWriter* w) {
          if (Kind == 1) {
            w->WriteListBegin();  // never closed
            w->WriteInteger(1);
          } else if (Kind == 2) {
            w->WriteInteger(1);
            w->WriteInteger(2);
          }
        },
        true);
  }
};
FV_PUBLISHED(TBadWriter)

TEST(FormWriter, PseudoPropertyWritersMustWriteOneValue) {
  std::unique_ptr<TBadWriter, TObjectFree> c(Create<TBadWriter>(nullptr));
  c->SetName("C");
  for (int kind : {0, 1, 2}) {
    c->Kind = kind;
    try {
      WriteComponentToText(c.get());
      ADD_FAILURE() << kind;
    } catch (EWriteError& e) {
      EXPECT_EQ(e.Message, "The writer of Bad did not write exactly one value");
    }
  }
}

}  // namespace

namespace {

class TLoadFails : public TComponent {
  FV_CLASS(TLoadFails, TComponent)
  using TComponent::TComponent;
  void Loaded() override {
    // The base step comes first, so the component has been through the ordinary end of loading
    // before it fails. The name in the message tells which component's exception came out.
    TComponent::Loaded();
    throw EInvalidOperation("cannot start " + Name());
  }
};
FV_PUBLISHED(TLoadFails)

TEST(FormReader, AFailingLoadedStillLetsTheOthersLoad) {
  // Only the children's classes are registered: the root is passed in, so its class is never
  // looked up by name.
  RegisterClasses({&TLoadFails::StaticClassInfo(), &TRtComponent::StaticClassInfo()});
  std::unique_ptr<TRtForm, TObjectFree> f(Create<TRtForm>(nullptr));
  try {
    ReadComponentFromText("object Form: TRtForm\n  object A: TLoadFails\n  end\n  object First: TRtComponent\n  end\n"
                          "  object B: TLoadFails\n  end\nend\n",
                          f.get());
    FAIL();
  } catch (EInvalidOperation& e) {
    EXPECT_EQ(e.Message, "cannot start A");  // the first failure
  }
  // Unlike a read error, a failing Loaded takes nothing away: the tree was complete by then and
  // stays with the root. First stands between the two failing components, so it was reached after
  // an exception had already been thrown.
  ASSERT_EQ(f->ComponentCount(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(f->Components(i)->ComponentState().Contains(csLoading)) << i;
  EXPECT_NE(f->First, nullptr);
}

}  // namespace

namespace {

class TBigValues : public TComponent {
  FV_CLASS(TBigValues, TComponent)
  using TComponent::TComponent;
  String Text;
  std::string Blob;
  void DefineProperties(TFiler* Filer) override {
    TComponent::DefineProperties(Filer);
    Filer->DefineBinaryProperty(
        "Blob",
        [this](TStream* s) {
          Blob.resize(static_cast<std::size_t>(s->Size()));
          s->ReadBuffer(Blob.data(), static_cast<Int64>(Blob.size()));
        },
        [this](TStream* s) { s->WriteBuffer(Blob.data(), static_cast<Int64>(Blob.size())); }, !Blob.empty());
  }
};
FV_PUBLISHED(TBigValues, .Prop("Text", &TBigValues::Text))

// A saved form always reads back: a string or binary value the reader would
// refuse (past its default limits) is refused when the form is written, and
// nothing of it is written; values at the limits are taken.
TEST(FormWriter, ValuesPastTheReadersLimitsAreRefusedAtSave) {
  const TFormLimits lim;
  struct Case {
    const char* name;
    std::size_t text, blob;
    const char* message;
  };
  // Each row is one byte past a default limit and leaves the other value empty, so the message can
  // come from only one check.
  const Case cases[] = {
      {"string", lim.MaxStringLength + 1, 0, "Cannot write Text: a string longer than 1048576 bytes"},
      {"binary", 0, lim.MaxBinaryLength + 1, "Cannot write Blob: binary data longer than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TBigValues, TObjectFree> v(Create<TBigValues>(nullptr));
    v->SetName("V");
    v->Text = String(c.text, 'a');
    v->Blob.assign(c.blob, '\x5a');
    try {
      String text = WriteComponentToText(v.get());
      // What was written must then read back.
      std::unique_ptr<TBigValues, TObjectFree> back(Create<TBigValues>(nullptr));
      // Runs only if the write was not refused. It then also shows whether the reader takes the
      // text, which is the reason for having the limit in the writer.
      EXPECT_NO_THROW(ReadComponentFromText(text, back.get()));
      ADD_FAILURE() << "written";
    } catch (EWriteError& e) {
      EXPECT_EQ(e.Message, c.message);
    }
    EXPECT_FALSE(v->ComponentState().Contains(csWriting));
  }
  // At the limits (the reader's own test reads such values; formatting and
  // parsing megabytes here would take seconds).
  std::unique_ptr<TWriter, TObjectFree> w(Create<TWriter>());
  const std::string blob(lim.MaxBinaryLength, '\x5a');
  w->WritePropName("Text");
  EXPECT_NO_THROW(w->WriteString(String(lim.MaxStringLength, 'a')));
  w->WritePropName("Blob");
  EXPECT_NO_THROW(w->WriteBinary(blob.data(), blob.size()));
  // The writer is driven directly here, without a component: two names and two values make four
  // tokens, so a long value is kept as one token.
  EXPECT_EQ(w->Tokens().size(), 4u);
}

}  // namespace

namespace {

// Writes its Data as the test sets it up.
class TShapedData : public TComponent {
  FV_CLASS(TShapedData, TComponent)
  using TComponent::TComponent;
  std::function<void(TWriter*)> Data;
  void DefineProperties(TFiler* Filer) override {
    TComponent::DefineProperties(Filer);
    // The reader side skips the value whatever its shape. The last argument is true only when Data
    // is set, because calling an empty std::function would throw.
    Filer->DefineProperty("Data", [](TReader* r) { r->SkipValue(); }, [this](TWriter* w) { Data(w); }, !!Data);
  }
  // Its own components are its children at any depth.
  void GetChildren(const std::function<void(TComponent*)>& Proc, TComponent*) override {
    // Each component passes on what it owns itself, so a chain in which C1 owns C2 and C2 owns C3
    // is written as objects nested just as deep.
    for (int i = 0; i < ComponentCount(); ++i)
      Proc(Components(i));
  }
};
FV_PUBLISHED(TShapedData)

void WriteNestedLists(TWriter* w, int depth) {
  // Puts a single integer inside the given number of lists; every list opened here is closed
  // again, so the result is one complete value.
  for (int i = 0; i < depth; ++i)
    w->WriteListBegin();
  w->WriteInteger(1);
  for (int i = 0; i < depth; ++i)
    w->WriteListEnd();
}

// Lists and sets with more items, or nesting deeper, than the reader takes
// by default are refused when the form is written, before anything is
// written; the old file is kept. (A collection of that many items takes
// seconds to make and free; it is counted as a list is.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The test of __has_feature stands in an #if of its own. On a compiler without it, a combined
// condition with defined() would not even parse.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(FormWriter, ItemsAndNestingPastTheReadersLimitsAreRefusedAtSave) {
  const TFormLimits lim;
  // One item more than the default of 1048576. The nesting cases are built the same way: 64 lists
  // or 64 components, plus the root's own level, make 65.
  const std::size_t over = lim.MaxListItems + 1;
  struct Case {
    const char* name;
    std::function<void(TWriter*)> data;
    int components;  // nested under the root
    const char* message;
  };
  const Case cases[] = {
      {"list",
       [&](TWriter* w) {
         w->WriteListBegin();
         for (std::size_t i = 0; i < over; ++i)
           w->WriteInteger(static_cast<Int64>(i % 10));
         w->WriteListEnd();
       },
       0, "Cannot write Data: a list with more than 1048576 items"},
      {"set", [&](TWriter* w) { w->WriteSet(std::vector<String>(over, "a")); }, 0,
       "Cannot write Data: a set with more than 1048576 elements"},
      // The root object is the first level.
      {"lists", [&](TWriter* w) { WriteNestedLists(w, lim.MaxDepth); }, 0,
       "Cannot write Data: nesting deeper than 64 levels"},
      {"objects", nullptr, lim.MaxDepth, "Cannot write C64: nesting deeper than 64 levels"},
  };
  namespace fs = std::filesystem;
  const String path = (fs::path(::testing::TempDir()) / "form_limits_test.txt").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A million written tokens cost seconds under the sanitizers; the set
    // takes its count through the same check.
    if (kSanitized && String(c.name) == "list")
      continue;
    std::unique_ptr<TShapedData, TObjectFree> root(Create<TShapedData>(nullptr));
    root->SetName("Root");
    // The "objects" row has no function, so Data stays empty, the pseudo-property is not written,
    // and only the chain of components can be refused.
    root->Data = c.data;
    TComponent* parent = root.get();
    for (int i = 1; i <= c.components; ++i) {
      // Each component is owned by the one before it, so every turn adds a level, and freeing the
      // root frees the whole chain.
      parent = Create<TShapedData>(parent);
      parent->SetName("C" + std::to_string(i));
    }
    // Written anew for each case, so the comparison at the end shows whether this case's save
    // touched the file.
    TStringStream("the old text").SaveToFile(path);
    try {
      WriteComponentToFile(path, root.get());
      // What was written must then read back.
      std::unique_ptr<TShapedData, TObjectFree> back(Create<TShapedData>(nullptr));
      EXPECT_NO_THROW(ReadComponentFromFile(path, back.get()));
      ADD_FAILURE() << "written";
    } catch (EWriteError& e) {
      EXPECT_EQ(e.Message, c.message);
    }
    TMemoryStream m;
    m.LoadFromFile(path);
    const auto& b = m.Bytes();  // the start only: a wrongly saved form is megabytes
    EXPECT_EQ(String(b.begin(), b.begin() + std::min<std::size_t>(b.size(), 40)), "the old text");
  }
  std::remove(path.c_str());

  // At the limits: nesting reads back; a full set is taken (a full list
  // costs as much as the one above, the same count in the same check).
  std::unique_ptr<TShapedData, TObjectFree> root(Create<TShapedData>(nullptr));
  root->SetName("Root");
  // 63 lists inside the root's own level make exactly 64. The loop below likewise adds 63
  // components under the root.
  root->Data = [&](TWriter* w) { WriteNestedLists(w, lim.MaxDepth - 1); };
  TComponent* parent = root.get();
  for (int i = 1; i < lim.MaxDepth; ++i) {
    parent = Create<TShapedData>(parent);
    parent->SetName("C" + std::to_string(i));
  }
  String text = WriteComponentToText(root.get());
  // The parser is what counts the levels, so no objects need to be made to show that the text is
  // accepted.
  EXPECT_NO_THROW(rtl::ParseFormText(text));
  std::unique_ptr<TWriter, TObjectFree> w(Create<TWriter>());
  w->WritePropName("Set");
  EXPECT_NO_THROW(w->WriteSet(std::vector<String>(lim.MaxListItems, "a")));
  // The name and the set: a set is one token however many elements it has, unlike a list, whose
  // items are tokens of their own.
  EXPECT_EQ(w->Tokens().size(), 2u);
}

}  // namespace
