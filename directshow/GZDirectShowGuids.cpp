// The table of every GUID constant the DirectShow unit declares, read from
// the same lists as the declarations.
#include "directshow/GZDirectShow.h"

namespace gzds {
namespace {

const GuidRow kDeclared[] = {
#define FV_DS_GUID(name, text) {#name, name},
#define FV_DS_IID(intf) {"IID_" #intf, IID_##intf},
#include "directshow/GZDirectShowGuids.inc"
#include "directshow/GZDirectShowDMOIids.inc"
#undef FV_DS_IID
#undef FV_DS_GUID
};

}  // namespace

const GuidRow* DeclaredGuids(std::size_t& count) {
  count = std::size(kDeclared);
  return kDeclared;
}

}  // namespace gzds
