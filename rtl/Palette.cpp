/*
 * Keeps a process-wide list that pairs classes with page names, grouped by page, with each class
 * listed at most once. Registration passes a class to RegisterClass first and then files it under
 * its page; the queries copy the list under the lock and search the copy.
 */
#include "rtl/Palette.h"

#include <algorithm>
#include <mutex>

namespace {

// Entries refer to classes by address, so a TClassInfo must outlive its entry.
struct Palette {
  std::mutex m;
  std::vector<TPaletteEntry> entries;  // grouped by page, pages in first-use order
};

Palette& ThePalette() {
  static Palette* p = new Palette;  // lives for the whole process, like the class registry
  return *p;
}

// The caller holds p.m; a class that is not listed changes nothing.
void EraseLocked(Palette& p, const TClassInfo& cls) {
  std::erase_if(p.entries, [&](const TPaletteEntry& e) { return e.Class == &cls; });
}

// The same page again keeps the class's place; another page moves it. With A1, A2 on page A and B1
// on page B, moving A1 to B gives A2, B1, A1.
void AddLocked(Palette& p, std::string_view page, const TClassInfo& cls) {
  auto same = [&](const TPaletteEntry& e) { return e.Class == &cls; };
  auto it = std::find_if(p.entries.begin(), p.entries.end(), same);
  if (it != p.entries.end() && SameText(it->Page, page))
    return;
  EraseLocked(p, cls);
  // After the page's last entry, or at the end for a new page.
  auto last = std::find_if(p.entries.rbegin(), p.entries.rend(),
                           [&](const TPaletteEntry& e) { return SameText(e.Page, page); });
  // base() of a reverse iterator points just past the element found: a match at index 1 inserts at
  // index 2.
  p.entries.insert(last == p.entries.rend() ? p.entries.end() : last.base(), TPaletteEntry{String(page), &cls});
}

}  // namespace

void RegisterComponents(std::string_view page, std::initializer_list<const TClassInfo*> classes) {
  for (const TClassInfo* c : classes) {
    // If it raises, classes earlier in the list stay registered and listed.
    RegisterClass(*c);  // raises before the palette lists a refused class
    Palette& p = ThePalette();
    std::lock_guard<std::mutex> lock(p.m);
    AddLocked(p, page, *c);
  }
}

void UnRegisterComponents(std::initializer_list<const TClassInfo*> classes) {
  for (const TClassInfo* c : classes)
    UnRegisterClass(*c);
}

std::vector<TPaletteEntry> PaletteEntries() {
  Palette& p = ThePalette();
  std::lock_guard<std::mutex> lock(p.m);
  return p.entries;
}

std::vector<const TClassInfo*> PaletteClasses(std::string_view page) {
  std::vector<const TClassInfo*> out;
  for (const TPaletteEntry& e : PaletteEntries())
    if (SameText(e.Page, page))
      out.push_back(e.Class);
  return out;
}

// Empty for a class that is not listed.
String PalettePageOf(const TClassInfo& cls) {
  for (const TPaletteEntry& e : PaletteEntries())
    if (e.Class == &cls)
      return e.Page;
  return {};
}

namespace rtl::detail {
// Takes the lock itself, so it must not be called with p.m held.
void ForgetPaletteClass(const TClassInfo& cls) {
  Palette& p = ThePalette();
  std::lock_guard<std::mutex> lock(p.m);
  EraseLocked(p, cls);
}
}  // namespace rtl::detail
