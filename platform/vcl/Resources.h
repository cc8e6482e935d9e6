// Named resources: texts built into the program (form files, embedded at
// build time by fv_embed_forms), found by name from any working directory.
//
// Names compare without case. The registry lives for the whole process; the
// texts are the program's own constants (never copied, never freed).
#pragma once

#include <memory>
#include <string_view>

#include "rtl/Filer.h"
#include "rtl/System.h"

FV_EXCEPTION(EResNotFound, Exception);

namespace vcl {

// Makes Text known under Name (a later registration of the name replaces it).
// Any thread.
void RegisterResource(std::string_view Name, std::string_view Text);
// The text of the resource; false when there is none. Any thread.
bool FindResource(std::string_view Name, std::string_view& Text);
// The text, or EResNotFound "Resource NAME not found".
std::string_view LoadResource(std::string_view Name);
// The resource read as a form text, parsed once and shared by every reader
// of it (a text that does not parse raises each time, nothing is kept).
std::shared_ptr<const rtl::TFormTokens> LoadFormResource(std::string_view Name);

}  // namespace vcl
