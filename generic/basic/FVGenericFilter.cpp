#include "generic/basic/FVGenericFilter.h"

namespace fvbasic {

FV_PUBLISHED(TFVGenericFilter, )

namespace FVGenericFilter {
void Register() { RegisterClasses({&TFVGenericFilter::StaticClassInfo()}); }
}  // namespace FVGenericFilter

}  // namespace fvbasic
