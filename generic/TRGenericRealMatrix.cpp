/*
 * Narrows the array buffers of the base filter to matrix buffers and passes them to the user's
 * handler as value objects.
 */
#include "generic/TRGenericRealMatrix.h"
#include "rtl/Palette.h"

void TTRGenericRealMatrix::DefineProperties(TFiler* Filer) {
  TTRBasicGenericRealMatrix::DefineProperties(Filer);
  TRDefineLegacyEvent(Filer, this);
}

void TTRGenericRealMatrix::DoProcessData(Ref<ITRRealBufferArray> InBuffer, Ref<ITRRealBufferArray>& OutBuffer,
                                         bool& SendOutputData) {
  TTRMatrixFilterNotify handler = GetOnProcessData();
  // Returning before the interface checks means that buffers of another kind raise nothing while
  // no handler is set.
  if (!handler)
    return;
  Ref<ITRRealMatrixBuffer> in, out;
  // Both buffers must be matrices, or the handler is not called at all. OutBuffer itself is not
  // reassigned; the handler works through the matrix interface in out.
  if (!Supports<ITRRealMatrixBuffer>(InBuffer, in) || !Supports<ITRRealMatrixBuffer>(OutBuffer, out))
    throw EIntfCastError("The matrix filter takes matrix buffers only");
  TRCallFilterHandler<TTRCRealMatrixBuffer>(this, handler, in, out, SendOutputData);
}

void TTRGenericRealMatrix::SendData(TTRCRealMatrixBuffer ABuffer) {
  if (FOutputPin)
    FOutputPin->SubmitBuffer(Ref<ITRData>(ABuffer.GetArray()));
}

FV_PUBLISHED(TTRGenericRealMatrix, .Prop("OnProcessData", &TTRGenericRealMatrix::GetOnProcessData,
                                         &TTRGenericRealMatrix::SetOnFilterData))

namespace TRGenericRealMatrix {
void Register() { RegisterComponents("Tremsa", {&TTRGenericRealMatrix::StaticClassInfo()}); }
}  // namespace TRGenericRealMatrix
