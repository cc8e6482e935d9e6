/*
 * Resolves a method name from a form file against the reader's root and assigns it to an event
 * property.
 */
#include "generic/TRGenericEvents.h"

#include "rtl/Classes.h"

void TRReadLegacyEvent(TReader* Reader, TObject* Instance, const char* APropName) {
  if (Reader->NextValue() != vaIdent) {
    Reader->SkipValue();
    return;
  }
  // Read before the lookups, so an early return still leaves the reader past the value.
  const String name = Reader->ReadIdent();
  TComponent* root = Reader->LookupRoot();
  const TClassInfo* rc = root ? root->ClassInfo() : nullptr;
  const TMethodInfo* m = rc ? rc->FindMethod(name) : nullptr;
  const TPropInfo* prop = GetPropInfo(Instance, APropName);
  if (!m || !prop)
    return;
  CatchAll([&] {
    TMethod value;
    value.Name = m->Name;
    value.Code = m->Bind(root);
    SetMethodProp(Instance, prop, value);
  });
}
