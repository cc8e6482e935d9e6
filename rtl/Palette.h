// The designer's component palette: the pages and the component classes on each.
//
// A package's registration procedure calls RegisterComponents with its page and
// classes. Each class is registered with the class registry first (so form files
// can create it), then listed on the page; a class the class registry refuses
// (another class under its name) raises EFilerError and is not listed. A class
// registered again stays where it is; a class is on one page only (a later page
// moves it). UnRegisterClass takes a class off the palette too.
#pragma once

#include "rtl/TypInfo.h"

#include <initializer_list>
#include <string_view>
#include <vector>

struct TPaletteEntry {
  String Page;
  const TClassInfo* Class = nullptr;
  bool operator==(const TPaletteEntry&) const = default;
};

void RegisterComponents(std::string_view page, std::initializer_list<const TClassInfo*> classes);
// Takes the classes off the palette and out of the class registry (a package unloads).
void UnRegisterComponents(std::initializer_list<const TClassInfo*> classes);

// Every entry, pages in the order they were first used, classes in registration order.
std::vector<TPaletteEntry> PaletteEntries();
// The classes on one page (case-insensitive, as page names are); empty for an unknown page.
std::vector<const TClassInfo*> PaletteClasses(std::string_view page);
// The page holding the class; empty when it is not on the palette.
String PalettePageOf(const TClassInfo& cls);

namespace rtl::detail {
void ForgetPaletteClass(const TClassInfo& cls);  // called by UnRegisterClass
}
