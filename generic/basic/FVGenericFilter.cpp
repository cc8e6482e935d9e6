/*
 * Publishes and registers the interface-build filter, which adds no properties to its base's.
 */
#include "generic/basic/FVGenericFilter.h"
#include "rtl/Palette.h"

namespace fvbasic {

FV_PUBLISHED(TFVGenericFilter, )

namespace FVGenericFilter {
void Register() { RegisterComponents(PalettePage, {&TFVGenericFilter::StaticClassInfo()}); }
}  // namespace FVGenericFilter

}  // namespace fvbasic
