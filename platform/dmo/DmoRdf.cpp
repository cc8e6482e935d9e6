// The scale points of LADSPA RDF files, read with expat: every Point element
// (rdf:value, ladspa:hasLabel) inside an element whose rdf:about names a port
// as "<ontology>#<plugin id>.<port index>".
#include <expat.h>

#include <cstdlib>
#include <cstring>

#include "platform/dmo/DmoInternal.h"

namespace dmo {
namespace {

// Collects labelled values from RDF text in one pass of expat callbacks. RdfStart and RdfEnd share
// an RdfState whose stack holds the enclosing port elements with their depths, so a point belongs
// to the innermost open port. Results gather in that state and reach the caller's map only after
// the whole text has parsed.
struct RdfPortScope {
  int Depth;
  std::uint32_t Id, Port;
};

struct RdfState {
  ScalePointMap Found;
  std::vector<RdfPortScope> Ports;
  int Depth = 0;
};

// The part of an element or attribute name after its prefix.
const char* RdfLocal(const char* name) {
  // The parser is created without namespace handling, so names arrive with their prefix:
  // "rdf:about" becomes "about", whatever the prefix is.
  const char* c = std::strrchr(name, ':');
  return c ? c + 1 : name;
}

// "...#<digits>.<digits>" at the end of text.
bool RdfPortOf(const char* text, std::uint32_t& id, std::uint32_t& port) {
  const char* hash = std::strrchr(text, '#');
  if (!hash)
    return false;
  const char* p = hash + 1;
  char* end = nullptr;
  // strtoull would also accept blanks and signs, so a digit is required first. "#77.3" gives
  // plugin 77, port 3; "#77" names a plugin only and is refused.
  if (*p < '0' || *p > '9')
    return false;
  const unsigned long long a = std::strtoull(p, &end, 10);
  if (*end != '.' || end[1] < '0' || end[1] > '9')
    return false;
  const unsigned long long b = std::strtoull(end + 1, &end, 10);
  // strtoull returns its largest value on overflow, so this check catches overlong numbers too.
  if (*end != 0 || a > 0xFFFFFFFFull || b > 0xFFFFFFFFull)
    return false;
  id = static_cast<std::uint32_t>(a);
  port = static_cast<std::uint32_t>(b);
  return true;
}

void XMLCALL RdfStart(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* s = static_cast<RdfState*>(data);
  ++s->Depth;
  const char* about = nullptr;
  const char* value = nullptr;
  const char* label = nullptr;
  for (int i = 0; atts[i] && atts[i + 1]; i += 2) {
    const char* a = RdfLocal(atts[i]);
    if (std::strcmp(a, "about") == 0)
      about = atts[i + 1];
    else if (std::strcmp(a, "value") == 0)
      value = atts[i + 1];
    else if (std::strcmp(a, "hasLabel") == 0)
      label = atts[i + 1];
  }
  std::uint32_t id = 0, port = 0;
  if (about && RdfPortOf(about, id, port))
    s->Ports.push_back({s->Depth, id, port});
  if (std::strcmp(RdfLocal(name), "Point") == 0 && value && label && !s->Ports.empty()) {
    char* end = nullptr;
    const float v = std::strtof(value, &end);
    // The whole attribute must be a number: "zero" and "1x" are skipped without failing the
    // document.
    if (end != value && *end == 0) {
      const RdfPortScope& p = s->Ports.back();
      s->Found[{p.Id, p.Port}].push_back(ScalePoint{v, label});
    }
  }
}

void XMLCALL RdfEnd(void* data, const XML_Char*) {
  auto* s = static_cast<RdfState*>(data);
  // Compared before Depth is lowered, because the scope was stored with the depth of its own start
  // tag.
  if (!s->Ports.empty() && s->Ports.back().Depth == s->Depth)
    s->Ports.pop_back();
  --s->Depth;
}

}  // namespace

bool ReadRdfScalePoints(std::string_view text, ScalePointMap& points) {
  // This limit also keeps the size within the int that XML_Parse takes.
  if (text.size() > (1u << 28))
    return false;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser)
    return false;
  RdfState state;
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, &RdfStart, &RdfEnd);
  // Entities declared inside the document, as used in rdf:about values, are still expanded.
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  if (!ok)
    return false;
  for (auto& [key, list] : state.Found) {
    // Appends to points read from earlier texts instead of replacing them.
    auto& dest = points[key];
    dest.insert(dest.end(), list.begin(), list.end());
  }
  return true;
}

}  // namespace dmo
