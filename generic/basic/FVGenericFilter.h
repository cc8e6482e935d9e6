// The generic audio filter, interface build: TFVSimpleGenericFilter under the
// registered name "TFVGenericFilter". Its handler, OnProcessData, takes the
// buffers as IFVAudioBuffer interfaces; everything else is the base's.
//
// This build and generic/template share class and unit names; each lives in
// an inline namespace of its own, so one program can link both and name them
// fvbasic:: and fvtemplate::.
#pragma once

#include "audio/FVBasicGenericFilter.h"

inline namespace fvbasic {

class TFVGenericFilter : public TFVSimpleGenericFilter {
  FV_CLASS(TFVGenericFilter, TFVSimpleGenericFilter)
  using TFVSimpleGenericFilter::TFVSimpleGenericFilter;
};

namespace FVGenericFilter {
inline constexpr const char* PalettePage = "Fonvel";
// Registers TFVGenericFilter for form files; raises EFilerError when another
// class of that name (the other build's) is registered already.
void Register();
}  // namespace FVGenericFilter

}  // namespace fvbasic
