// Stand-in components for the form-file tests: a form with a label, a player
// and an output, their sub-objects, and link pseudo-properties on the pins.
#pragma once

#include "rtl/Filer.h"

#include <string>
#include <vector>

namespace formtest {

// The inline function holds one static vector, so the test sources that include this header share
// a single log. TLoggedComponent::Loaded appends to it and nothing here empties it; a test that
// compares the contents has to clear it first.
inline std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

// Hands out the same address on each call, so the names registered in RegisterIdents and the
// properties that pass this to Type() refer to one descriptor.
inline const TTypeInfo* TypeInfo_TColor() {
  static const TTypeInfo ti = MakeIntegerTypeInfo("TColor");
  return &ti;
}
// Declared with an unsigned byte ordinal, although TFont keeps the value in a full Integer.
inline const TTypeInfo* TypeInfo_TFontCharset() {
  static const TTypeInfo ti = MakeIntegerTypeInfo("TFontCharset", otUByte);
  return &ti;
}
// Call this before reading DemoFormText, which spells clBtnFace, clWindowText and DEFAULT_CHARSET
// as names; in this header those names get their values only here.
inline void RegisterIdents() {
  // The negative numbers are 32-bit patterns read as signed: -16777201 is 0xFF00000F and -16777208
  // is 0xFF000008. They equal the initial TForm::Color and TFont::Color, so keep the two places in
  // step.
  RegisterIntegerConsts(TypeInfo_TColor(), {{"clBtnFace", -16777201}, {"clWindowText", -16777208}, {"clRed", 0xFF}});
  RegisterIntegerConsts(TypeInfo_TFontCharset(), {{"ANSI_CHARSET", 0}, {"DEFAULT_CHARSET", 1}});
}

FV_ENUM(TFontStyle, fsBold, fsItalic, fsUnderline, fsStrikeOut)
using TFontStyles = TSet<TFontStyle>;
// The form text holds enumerator names such as poDefaultPosOnly, so the spelling here is part of
// what the tests read.
FV_ENUM(TPosition, poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter)

class TFont : public TPersistent {
  FV_CLASS(TFont, TPersistent)
  Integer Charset = 1;
  Integer Color = -16777208;
  Integer Height = -11;
  String Name = "MS Sans Serif";
  TFontStyles Style;
};
// Charset and Color are plain integers; Type links them to the descriptors whose names
// RegisterIdents knows. Height has no such link and stays a number, such as -11.
FV_PUBLISHED_INLINE(TFont,
  .Prop("Charset", &TFont::Charset).Type(TypeInfo_TFontCharset())
  .Prop("Color", &TFont::Color).Type(TypeInfo_TColor())
  .Prop("Height", &TFont::Height)
  .Prop("Name", &TFont::Name)
  .Prop("Style", &TFont::Style))

// Records Loaded and the loading state seen at construction.
class TLoggedComponent : public TComponent {
  FV_CLASS(TLoggedComponent, TComponent)
  using TComponent::TComponent;
  // Takes the owner's loading flag once, at creation. A component without an owner records false.
  void AfterConstruction() override {
    TComponent::AfterConstruction();
    OwnerLoadingAtCreate = Owner() && Owner()->ComponentState().Contains(csLoading);
  }
  // The flag is read before the inherited call, so it shows the state on entry. The log line comes
  // last, which makes the log list the names in the order the calls completed.
  void Loaded() override {
    ReadingAtLoaded = ComponentState().Contains(csReading);
    TComponent::Loaded();
    Log().push_back("Loaded " + Name());
  }
  bool OwnerLoadingAtCreate = false;
  // Starts as true, so a false here proves that Loaded ran and found csReading clear.
  bool ReadingAtLoaded = true;
};
FV_PUBLISHED_INLINE(TLoggedComponent)

class TFont;
// The form creates its font and frees it in the destructor; GetFont only lends the pointer.
// Several initial values differ from DemoFormText (Left is 0 against 100, OldCreateOrder is true
// against False), so a property that was not read shows up.
class TForm : public TLoggedComponent {
  FV_CLASS(TForm, TLoggedComponent)
  explicit TForm(TComponent* AOwner) : TLoggedComponent(AOwner), FFont(Create<TFont>()) {}
  ~TForm() override { FFont->Free(); }
  TFont* GetFont() const { return FFont; }
  Integer Left = 0, Top = 0, Width = 0, Height = 0;
  String Caption;
  Integer Color = -16777201;
  bool OldCreateOrder = true;
  TPosition Position = poDefaultPosOnly;
  Integer PixelsPerInch = 96;
  Integer TextHeight = 13;

private:
  TFont* FFont;
};
// Font has a getter and no setter, so a line such as Font.Height = -11 has to change the font the
// form already owns.
FV_PUBLISHED_INLINE(TForm,
  .Prop("Left", &TForm::Left)
  .Prop("Top", &TForm::Top)
  .Prop("Width", &TForm::Width)
  .Prop("Height", &TForm::Height)
  .Prop("Caption", &TForm::Caption)
  .Prop("Color", &TForm::Color).Type(TypeInfo_TColor())
  .Prop("Font", &TForm::GetFont)
  .Prop("OldCreateOrder", &TForm::OldCreateOrder)
  .Prop("Position", &TForm::Position)
  .Prop("PixelsPerInch", &TForm::PixelsPerInch)
  .Prop("TextHeight", &TForm::TextHeight))

class TLabel : public TLoggedComponent {
  FV_CLASS(TLabel, TLoggedComponent)
  explicit TLabel(TComponent* AOwner) : TLoggedComponent(AOwner), FFont(Create<TFont>()) {}
  ~TLabel() override { FFont->Free(); }
  TFont* GetFont() const { return FFont; }
  Integer Left = 0, Top = 0, Width = 0, Height = 0;
  String Caption;
  // Must agree with Default(true) in the table below, because a value left out of a form file
  // keeps what the constructor set. The demo text gives False, the other value.
  bool ParentFont = true;

private:
  TFont* FFont;
};
FV_PUBLISHED_INLINE(TLabel,
  .Prop("Left", &TLabel::Left)
  .Prop("Top", &TLabel::Top)
  .Prop("Width", &TLabel::Width)
  .Prop("Height", &TLabel::Height)
  .Prop("Caption", &TLabel::Caption)
  .Prop("Font", &TLabel::GetFont)
  .Prop("ParentFont", &TLabel::ParentFont).Default(true))

// A pin: its links are pseudo-properties ("Form", "SinkPins", "SourcePin").
class TTestPin : public TPersistent {
  FV_CLASS(TTestPin, TPersistent)
  explicit TTestPin(TComponent* AOwner = nullptr) : FOwner(AOwner) {}
  // The pointer is borrowed: the owning component frees the pin, not the other way round.
  TPersistent* GetOwner() const override { return FOwner; }
  // The last argument of each DefineProperty call says whether there is anything to write. An
  // unlinked pin writes none of the three; one with a sink but no source writes Form and SinkPins.
  void DefineProperties(TFiler* Filer) override {
    TPersistent::DefineProperties(Filer);
    // Writing ignores the stored Form and asks FormName again, so the form's current name goes
    // out.
    Filer->DefineProperty(
        "Form", [this](TReader* r) { Form = r->ReadIdent(); },
        [this](TWriter* w) { w->WriteIdent(FormName()); }, !Sinks.empty() || !Source.empty());
    Filer->DefineProperty(
        "SinkPins",
        [this](TReader* r) {
          r->ReadListBegin();
          // No count is stored, so the end marker stops the loop. The demo text has one entry and
          // the loop runs once.
          while (!r->EndOfList())
            Sinks.push_back(r->ReadIdent());
          // Consumes the end marker; without this the next read would start on it.
          r->ReadListEnd();
        },
        [this](TWriter* w) {
          w->WriteListBegin();
          for (auto& s : Sinks)
            w->WriteIdent(s);
          w->WriteListEnd();
        },
        !Sinks.empty());
    Filer->DefineProperty(
        "SourcePin", [this](TReader* r) { Source = r->ReadIdent(); },
        [this](TWriter* w) { w->WriteIdent(Source); }, !Source.empty());
  }
  // Climbs from the owner to the outermost component and returns its name. For the pin of
  // FVWavePlayer1 that is FVWavePlayer1, then Form1, which gives Form1. A pin without an owner
  // gives an empty string.
  String FormName() const {
    TComponent* c = dynamic_cast<TComponent*>(FOwner);
    while (c && c->Owner())
      c = c->Owner();
    return c ? c->Name() : String();
  }
  String Form;
  // Links stay as dotted names and are not resolved to objects, so the player can name FVAudioOut1
  // before that object has been read.
  std::vector<String> Sinks;
  String Source;

private:
  TComponent* FOwner;
};
FV_PUBLISHED_INLINE(TTestPin)

class TPlaySegment : public TPersistent {
  FV_CLASS(TPlaySegment, TPersistent)
  bool Enabled = false;
  Int64 StartSample = 0;
  Int64 StopSample = 0;
};
// The demo text sets StopSample alone, so after reading it Enabled is still false and StartSample
// still 0.
FV_PUBLISHED_INLINE(TPlaySegment,
  .Prop("Enabled", &TPlaySegment::Enabled).Default(false)
  .Prop("StartSample", &TPlaySegment::StartSample)
  .Prop("StopSample", &TPlaySegment::StopSample))

class TFVWavePlayer : public TLoggedComponent {
  FV_CLASS(TFVWavePlayer, TLoggedComponent)
  explicit TFVWavePlayer(TComponent* AOwner)
      : TLoggedComponent(AOwner), FSegment(Create<TPlaySegment>()), FPin(Create<TTestPin>(this)) {}
  // The segment and the pin are not components in the owner's list, so the player has to free both
  // itself.
  ~TFVWavePlayer() override {
    FSegment->Free();
    FPin->Free();
  }
  TPlaySegment* GetPlaySegment() const { return FSegment; }
  TTestPin* GetOutputPin() const { return FPin; }
  String FileName;
  bool Loop = false;

private:
  TPlaySegment* FSegment;
  TTestPin* FPin;
};
FV_PUBLISHED_INLINE(TFVWavePlayer,
  .Prop("FileName", &TFVWavePlayer::FileName)
  .Prop("Loop", &TFVWavePlayer::Loop).Default(false)
  .Prop("PlaySegment", &TFVWavePlayer::GetPlaySegment)
  .Prop("OutputPin", &TFVWavePlayer::GetOutputPin))

class TDeviceItem : public TCollectionItem {
  FV_CLASS(TDeviceItem, TCollectionItem)
  using TCollectionItem::TCollectionItem;
  String DeviceName;
};
FV_PUBLISHED_INLINE(TDeviceItem, .Prop("DeviceName", &TDeviceItem::DeviceName))

class TDevice : public TPersistent {
  FV_CLASS(TDevice, TPersistent)
  explicit TDevice(TPersistent* AOwner = nullptr)
      : FOwner(AOwner), FAlternatives(Create<TCollectionOf<TDeviceItem>>(this)) {}
  // The collection belongs to the device, so freeing the device is enough to free the items too.
  ~TDevice() override { FAlternatives->Free(); }
  TPersistent* GetOwner() const override { return FOwner; }
  TCollectionOf<TDeviceItem>* GetAlternativeDevices() const { return FAlternatives; }
  String DeviceName;

private:
  TPersistent* FOwner;
  TCollectionOf<TDeviceItem>* FAlternatives;
};
// The lambda converts the typed collection pointer to TCollection*, the type under which the
// property is published.
FV_PUBLISHED_INLINE(TDevice,
  .Prop("AlternativeDevices", [](const TDevice& d) -> TCollection* { return d.GetAlternativeDevices(); })
  .Prop("DeviceName", &TDevice::DeviceName))

class TFVAudioOut : public TLoggedComponent {
  FV_CLASS(TFVAudioOut, TLoggedComponent)
  explicit TFVAudioOut(TComponent* AOwner)
      : TLoggedComponent(AOwner), FPin(Create<TTestPin>(this)), FDevice(Create<TDevice>(this)) {
    // A default entry, which the form's empty collection replaces.
    FDevice->GetAlternativeDevices()->Add()->DeviceName = "Fallback";
  }
  ~TFVAudioOut() override {
    FPin->Free();
    FDevice->Free();
  }
  TTestPin* GetInputPin() const { return FPin; }
  TDevice* GetDevice() const { return FDevice; }

private:
  TTestPin* FPin;
  TDevice* FDevice;
};
FV_PUBLISHED_INLINE(TFVAudioOut,
  .Prop("InputPin", &TFVAudioOut::GetInputPin)
  .Prop("Device", &TFVAudioOut::GetDevice))

class TForm1 : public TForm {
  FV_CLASS(TForm1, TForm)
  using TForm::TForm;
  // These three start as null, and the form neither creates nor frees them itself.
  TLabel* Label1 = nullptr;
  TFVWavePlayer* FVWavePlayer1 = nullptr;
  TFVAudioOut* FVAudioOut1 = nullptr;
};
// Field publishes the pointer members under component names. They must match the object names in
// DemoFormText for loading to fill them.
FV_PUBLISHED_INLINE(TForm1,
  .Field("Label1", &TForm1::Label1)
  .Field("FVWavePlayer1", &TForm1::FVWavePlayer1)
  .Field("FVAudioOut1", &TForm1::FVAudioOut1))

inline const char* DemoFormText() {
  // A raw string, so the backslashes in FileName stand for themselves. The text starts directly
  // after the opening parenthesis, without an empty first line.
  return R"(object Form1: TForm1
  Left = 100
  Top = 100
  Width = 244
  Height = 96
  Caption = 'Simple Audio Player'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  Position = poDefaultPosOnly
  PixelsPerInch = 96
  TextHeight = 13
  object Label1: TLabel
    Left = 24
    Top = 16
    Width = 191
    Height = 24
    Caption = 'Now playing WAV file !'
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clWindowText
    Font.Height = -19
    Font.Name = 'MS Sans Serif'
    Font.Style = []
    ParentFont = False
  end
  object FVWavePlayer1: TFVWavePlayer
    FileName = '..\..\..\..\AVIFiles\Demo.wav'
    Loop = True
    PlaySegment.StopSample = 100
    OutputPin.Form = Form1
    OutputPin.SinkPins = (
      Form1.FVAudioOut1.InputPin)
    Left = 16
    Top = 16
  end
  object FVAudioOut1: TFVAudioOut
    InputPin.Form = Form1
    InputPin.SourcePin = Form1.FVWavePlayer1.OutputPin
    Device.AlternativeDevices = <>
    Device.DeviceName = 'Default'
    Left = 56
    Top = 16
  end
end
)";
}

}  // namespace formtest
