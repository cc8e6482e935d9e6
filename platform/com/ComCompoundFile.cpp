// Compound files: storages and streams held in memory and written, on
// Commit, as a structured storage file (version 3, 512-byte sectors; streams
// under 4096 bytes in the mini stream).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <map>
#include <sys/stat.h>
#include <wctype.h>

#include "platform/com/ComStorageImpl.h"
#include "platform/win/WinApi.h"
#include "rtl/Streams.h"

namespace {

constexpr std::uint32_t kFree = 0xFFFFFFFFu;
constexpr std::uint32_t kEnd = 0xFFFFFFFEu;
constexpr std::uint32_t kFatSect = 0xFFFFFFFDu;
constexpr std::uint32_t kDifSect = 0xFFFFFFFCu;
constexpr std::uint32_t kNoStream = 0xFFFFFFFFu;
constexpr std::size_t kSector = 512;
constexpr std::size_t kMini = 64;
constexpr std::size_t kCutoff = 4096;
constexpr std::size_t kHeaderFat = 109;  // allocation-table sectors the header lists
constexpr std::size_t kDifatPerSector = kSector / 4 - 1;  // the last entry links the next index sector

bool ValidName(const std::u16string& n) {
  if (n.empty() || n.size() > 31)
    return false;
  return std::none_of(n.begin(), n.end(), [](char16_t c) { return c == u'/' || c == u'\\' || c == u':' || c == u'!'; });
}

// A name's character upper-cased as the file format compares names: every
// letter by its simple Unicode mapping, not ASCII ones only (a reader looks
// U+00E4 up as U+00C4). Surrogates stay as they are.
char16_t UpperNameChar(char16_t c) {
  if (c < 0x80)
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF)
    return c;
  // The C library's Unicode tables, whatever locale the process runs in.
  static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (!unicode)
    return c;
  const wint_t u = ::towupper_l(static_cast<wint_t>(c), unicode);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

// The order of siblings in a directory: shorter names first, then by the
// upper-cased characters.
bool NameLess(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size())
    return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char16_t x = UpperNameChar(a[i]), y = UpperNameChar(b[i]);
    if (x != y)
      return x < y;
  }
  return false;
}

// Siblings are one element when their names compare equal in that order
// (without regard to case), as a reader of the file finds them.
struct NameOrder {
  bool operator()(const std::u16string& a, const std::u16string& b) const { return NameLess(a, b); }
};

class DocStorage;

struct Element {
  std::shared_ptr<com::VectorBuffer> stream;  // a stream
  Ref<DocStorage> storage;                    // or a storage
};

struct DirEntry {
  std::u16string name;
  Byte type = 0;
  std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  CLSID clsid{};
  std::uint32_t start = kEnd;
  std::uint64_t size = 0;
  bool red = false;
  std::vector<Byte> data;  // a stream's bytes, copied under its lock
};

class DocStorage final : public TInterfacedObject, public IStorage {
public:
  DocStorage(String path, DWORD mode, DocStorage* root) : path_(std::move(path)), mode_(mode), root_(root) {}
  ~DocStorage() override {
    // A storage opened without transactions writes what was not committed.
    // A destructor cannot report a failed write: it is told on stderr at
    // least (a caller that must know commits before the last release).
    if (!root_ && !(mode_ & STGM_TRANSACTED)) {
      const HRESULT hr = Commit(0);
      if (Failed(hr) && (!elements_.empty() || clsid_ != CLSID{}))  // else the file had it all
        std::fprintf(stderr, "compound file \"%s\" was not written on release (error 0x%08X)\n", path_.c_str(),
                     static_cast<unsigned>(hr));
    }
  }
  FV_INTERFACES(IStorage)

  HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD, DWORD, IStream** ppstm) override {
    if (!ppstm)
      return STG_E_INVALIDPOINTER;
    *ppstm = nullptr;
    if (!name)
      return STG_E_INVALIDPOINTER;
    const std::u16string n(name);
    if (!ValidName(n))
      return STG_E_INVALIDNAME;
    std::lock_guard guard(Root()->lock_);
    auto it = elements_.find(n);
    if (it != elements_.end() && !(mode & STGM_CREATE))
      return STG_E_FILEALREADYEXISTS;
    auto buffer = std::make_shared<com::VectorBuffer>();
    elements_[n] = Element{buffer, nullptr};
    com::ByteStream* s = Create<com::ByteStream>(buffer, n, true);
    s->_AddRef();
    *ppstm = s;
    return S_OK;
  }

  HRESULT OpenStream(LPCOLESTR name, void*, DWORD mode, DWORD, IStream** ppstm) override {
    if (!ppstm || !name)
      return STG_E_INVALIDPOINTER;
    *ppstm = nullptr;
    std::lock_guard guard(Root()->lock_);
    auto it = elements_.find(name);
    if (it == elements_.end() || !it->second.stream)
      return STG_E_FILENOTFOUND;
    com::ByteStream* s = Create<com::ByteStream>(it->second.stream, it->first, (mode & 3) != STGM_READ);
    s->_AddRef();
    *ppstm = s;
    return S_OK;
  }

  HRESULT CreateStorage(LPCOLESTR name, DWORD mode, DWORD, DWORD, IStorage** ppstg) override {
    if (!ppstg || !name)
      return STG_E_INVALIDPOINTER;
    *ppstg = nullptr;
    const std::u16string n(name);
    if (!ValidName(n))
      return STG_E_INVALIDNAME;
    std::lock_guard guard(Root()->lock_);
    if (elements_.count(n) && !(mode & STGM_CREATE))
      return STG_E_FILEALREADYEXISTS;
    Ref<DocStorage> child(Create<DocStorage>(String(), mode, Root()));
    elements_[n] = Element{nullptr, child};
    *ppstg = Ref<IStorage>(child.get()).detach();
    return S_OK;
  }

  HRESULT Commit(DWORD) override {
    if (root_)
      return S_OK;  // the root writes the whole file
    std::lock_guard guard(lock_);
    const bool transacted = mode_ & STGM_TRANSACTED;
    const HRESULT hr = WriteFile(transacted);
    if (transacted)
      Keep(Succeeded(hr));
    return hr;
  }
  // A transacted root drops the changes since its last Commit. Any other
  // storage changes the tree directly: a direct one has nothing to drop, a
  // transacted child cannot drop its changes alone.
  HRESULT Revert() override {
    if (root_)
      return (mode_ & STGM_TRANSACTED) ? STG_E_INVALIDFUNCTION : S_OK;
    if (!(mode_ & STGM_TRANSACTED))
      return S_OK;
    std::lock_guard guard(lock_);
    Restore();
    return S_OK;
  }

  HRESULT DestroyElement(LPCOLESTR name) override {
    if (!name)
      return STG_E_INVALIDPOINTER;
    std::lock_guard guard(Root()->lock_);
    return elements_.erase(name) ? S_OK : STG_E_FILENOTFOUND;
  }
  HRESULT SetClass(REFCLSID clsid) override {
    std::lock_guard guard(Root()->lock_);
    clsid_ = clsid;
    return S_OK;
  }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat)
      return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STORAGE;
    stat->grfMode = mode_;
    std::lock_guard guard(Root()->lock_);  // SetClass may run on another thread
    stat->clsid = clsid_;
    return S_OK;
  }

private:
  DocStorage* Root() { return root_ ? root_ : this; }

  // Appends this storage's children to the directory and returns the index
  // of the root of their sibling tree. With keep, it also notes them as
  // written, for Revert.
  std::uint32_t AddChildren(std::vector<DirEntry>& dir, bool keep) {
    if (keep) {
      written_.clear();
      writtenClsid_ = clsid_;
    }
    std::vector<std::pair<std::u16string, Element*>> sorted;
    for (auto& [name, e] : elements_)
      sorted.emplace_back(name, &e);
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return NameLess(a.first, b.first); });
    std::vector<std::uint32_t> index(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      index[i] = static_cast<std::uint32_t>(dir.size());
      DirEntry e;
      e.name = sorted[i].first;
      if (sorted[i].second->stream) {
        e.type = 2;
        // Another thread may write the stream meanwhile: take its bytes
        // under the stream's lock (the tree lock does not cover them).
        com::VectorBuffer& buffer = *sorted[i].second->stream;
        std::lock_guard streamGuard(buffer.lock);
        e.data = buffer.bytes;
        e.size = e.data.size();
        if (keep)
          written_[e.name] = Saved{sorted[i].second->stream, e.data, nullptr};
      } else {
        e.type = 1;
        e.clsid = sorted[i].second->storage->clsid_;
        e.start = 0;
        if (keep)
          written_[e.name] = Saved{nullptr, {}, sorted[i].second->storage};
      }
      dir.push_back(std::move(e));
    }
    for (std::size_t i = 0; i < sorted.size(); ++i)
      if (!sorted[i].second->stream)
        dir[index[i]].child = sorted[i].second->storage->AddChildren(dir, keep);
    // Readers may check the red-black rules: every path from the root down
    // passes as many black entries. The halving below fills every level but
    // the last, so a last level that is not full is made red.
    std::size_t levels = 0;
    while ((std::size_t(1) << levels) - 1 < index.size())
      ++levels;
    const bool full = (std::size_t(1) << levels) - 1 == index.size();
    return Balance(dir, index, 0, index.size(), 0, full ? levels : levels - 1);
  }
  static std::uint32_t Balance(std::vector<DirEntry>& dir, const std::vector<std::uint32_t>& index, std::size_t lo,
                               std::size_t hi, std::size_t depth, std::size_t redDepth) {
    if (lo >= hi)
      return kNoStream;
    const std::size_t mid = (lo + hi) / 2;
    dir[index[mid]].red = depth == redDepth;
    dir[index[mid]].left = Balance(dir, index, lo, mid, depth + 1, redDepth);
    dir[index[mid]].right = Balance(dir, index, mid + 1, hi, depth + 1, redDepth);
    return index[mid];
  }

  HRESULT WriteFile(bool keep);

  // After a transacted write (with the tree lock held): what the file got
  // becomes what Revert puts back, when the write succeeded.
  void Keep(bool succeeded) {
    for (auto& [name, saved] : written_)
      if (saved.storage)
        saved.storage->Keep(succeeded);
    if (succeeded) {
      committed_ = std::move(written_);
      committedClsid_ = writtenClsid_;
    }
    written_.clear();
  }
  // Puts the tree back as committed (with the tree lock held); streams still
  // open on a committed element see its committed bytes.
  void Restore() {
    elements_.clear();
    for (auto& [name, saved] : committed_) {
      if (saved.stream) {
        std::lock_guard streamGuard(saved.stream->lock);
        saved.stream->bytes = saved.bytes;
        elements_[name] = Element{saved.stream, nullptr};
      } else {
        saved.storage->Restore();
        elements_[name] = Element{nullptr, saved.storage};
      }
    }
    clsid_ = committedClsid_;
  }

  String path_;
  DWORD mode_;
  DocStorage* root_;  // the root storage of a child, nullptr for the root
  std::mutex lock_;   // the root's lock guards the whole tree
  std::map<std::u16string, Element, NameOrder> elements_;  // keeps the name an element was made with
  CLSID clsid_{};
  // Under a transacted root: the tree as its last Commit wrote it, for
  // Revert, and as the write in progress takes it.
  struct Saved {
    std::shared_ptr<com::VectorBuffer> stream;
    std::vector<Byte> bytes;
    Ref<DocStorage> storage;
  };
  std::map<std::u16string, Saved, NameOrder> committed_, written_;
  CLSID committedClsid_{}, writtenClsid_{};
};

void Put16(std::vector<Byte>& b, std::size_t at, std::uint16_t v) { std::memcpy(&b[at], &v, 2); }
void Put32(std::vector<Byte>& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); }
void Put64(std::vector<Byte>& b, std::size_t at, std::uint64_t v) { std::memcpy(&b[at], &v, 8); }
std::size_t Sectors(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit; }

HRESULT DocStorage::WriteFile(bool keep) {
  std::vector<DirEntry> dir(1);
  dir[0].name = u"Root Entry";
  dir[0].type = 5;
  dir[0].clsid = clsid_;
  dir[0].child = AddChildren(dir, keep);
  while (dir.size() % 4)
    dir.emplace_back();

  // The mini stream and its allocation table.
  std::vector<Byte> mini;
  std::vector<std::uint32_t> miniFat;
  for (DirEntry& e : dir) {
    if (e.type != 2 || e.size == 0 || e.size >= kCutoff)
      continue;
    const auto first = static_cast<std::uint32_t>(miniFat.size());
    const std::size_t n = Sectors(e.size, kMini);
    for (std::size_t i = 0; i < n; ++i)
      miniFat.push_back(i + 1 < n ? first + static_cast<std::uint32_t>(i) + 1 : kEnd);
    e.start = first;
    mini.insert(mini.end(), e.data.begin(), e.data.end());
    mini.resize(miniFat.size() * kMini, 0);
  }
  const std::size_t dirSectors = Sectors(dir.size() * 128, kSector);
  const std::size_t miniFatSectors = Sectors(miniFat.size() * 4, kSector);
  const std::size_t miniSectors = Sectors(mini.size(), kSector);
  std::size_t bigSectors = 0;
  for (const DirEntry& e : dir)
    if (e.type == 2 && e.size >= kCutoff)
      bigSectors += Sectors(e.size, kSector);
  const std::size_t others = dirSectors + miniFatSectors + miniSectors + bigSectors;
  // Allocation-table sectors past the header's 109 are listed in a chain of
  // index sectors; the table covers itself and those too.
  std::size_t fatSectors = 1, difatSectors = 0;
  for (;;) {
    difatSectors = fatSectors > kHeaderFat ? Sectors(fatSectors - kHeaderFat, kDifatPerSector) : 0;
    if (fatSectors * (kSector / 4) >= fatSectors + difatSectors + others)
      break;
    ++fatSectors;
  }
  const std::size_t total = fatSectors + difatSectors + others;
  if (total >= 0xFFFFFFFAu)  // past the largest sector number
    return STG_E_MEDIUMFULL;

  std::vector<std::uint32_t> fat(fatSectors * (kSector / 4), kFree);
  std::size_t next = 0;
  for (std::size_t i = 0; i < fatSectors; ++i)
    fat[next++] = kFatSect;
  const std::size_t difatStart = next;
  for (std::size_t i = 0; i < difatSectors; ++i)
    fat[next++] = kDifSect;
  auto chain = [&](std::size_t count) -> std::uint32_t {
    if (count == 0)
      return kEnd;
    const auto first = static_cast<std::uint32_t>(next);
    for (std::size_t i = 0; i < count; ++i, ++next)
      fat[next] = i + 1 < count ? static_cast<std::uint32_t>(next + 1) : kEnd;
    return first;
  };
  const std::uint32_t dirStart = chain(dirSectors);
  const std::uint32_t miniFatStart = chain(miniFatSectors);
  const std::uint32_t miniStart = chain(miniSectors);
  dir[0].start = miniStart;
  dir[0].size = mini.size();
  for (DirEntry& e : dir)
    if (e.type == 2 && e.size >= kCutoff)
      e.start = chain(Sectors(e.size, kSector));

  std::vector<Byte> file((1 + total) * kSector, 0);
  // Header.
  static constexpr Byte sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(&file[0], sig, 8);
  Put16(file, 24, 0x003E);
  Put16(file, 26, 0x0003);
  Put16(file, 28, 0xFFFE);
  Put16(file, 30, 9);
  Put16(file, 32, 6);
  Put32(file, 44, static_cast<std::uint32_t>(fatSectors));
  Put32(file, 48, dirStart);
  Put32(file, 56, static_cast<std::uint32_t>(kCutoff));
  Put32(file, 60, miniFatStart);
  Put32(file, 64, static_cast<std::uint32_t>(miniFatSectors));
  Put32(file, 68, difatSectors ? static_cast<std::uint32_t>(difatStart) : kEnd);
  Put32(file, 72, static_cast<std::uint32_t>(difatSectors));
  for (std::size_t i = 0; i < kHeaderFat; ++i)
    Put32(file, 76 + 4 * i, i < fatSectors ? static_cast<std::uint32_t>(i) : kFree);
  auto at = [&](std::uint32_t sector) { return (std::size_t(sector) + 1) * kSector; };
  // The index sectors: 127 allocation-table sector numbers each, then the
  // next index sector.
  for (std::size_t d = 0; d < difatSectors; ++d) {
    const std::size_t base = at(static_cast<std::uint32_t>(difatStart + d));
    for (std::size_t k = 0; k < kDifatPerSector; ++k) {
      const std::size_t fatIndex = kHeaderFat + d * kDifatPerSector + k;
      Put32(file, base + 4 * k, fatIndex < fatSectors ? static_cast<std::uint32_t>(fatIndex) : kFree);
    }
    Put32(file, base + 4 * kDifatPerSector,
          d + 1 < difatSectors ? static_cast<std::uint32_t>(difatStart + d + 1) : kEnd);
  }
  // Allocation tables.
  for (std::size_t i = 0; i < fat.size(); ++i)
    Put32(file, kSector + 4 * i, fat[i]);
  if (miniFatSectors) {
    std::vector<std::uint32_t> padded(miniFatSectors * (kSector / 4), kFree);
    std::copy(miniFat.begin(), miniFat.end(), padded.begin());
    for (std::size_t i = 0; i < padded.size(); ++i)
      Put32(file, at(miniFatStart) + 4 * i, padded[i]);
  }
  // Directory.
  for (std::size_t i = 0; i < dir.size(); ++i) {
    const DirEntry& e = dir[i];
    const std::size_t base = at(dirStart) + 128 * i;
    if (e.type) {
      for (std::size_t k = 0; k < e.name.size(); ++k)
        Put16(file, base + 2 * k, e.name[k]);
      Put16(file, base + 64, static_cast<std::uint16_t>((e.name.size() + 1) * 2));
    }
    file[base + 66] = e.type;
    file[base + 67] = e.red ? 0 : 1;
    Put32(file, base + 68, e.left);
    Put32(file, base + 72, e.right);
    Put32(file, base + 76, e.child);
    std::memcpy(&file[base + 80], &e.clsid, 16);
    Put32(file, base + 116, e.type ? e.start : 0);
    Put64(file, base + 120, e.size);
  }
  // Stream data.
  if (!mini.empty())
    std::memcpy(&file[at(miniStart)], mini.data(), mini.size());
  for (const DirEntry& e : dir)
    if (e.type == 2 && e.size >= kCutoff)
      std::memcpy(&file[at(e.start)], e.data.data(), e.size);

  // A write that fails leaves the file as it was.
  if (!WriteFileReplacing(path_, file.data(), file.size()))
    return STG_E_WRITEFAULT;
  return S_OK;
}

}  // namespace

HRESULT StgCreateDocfile(LPCOLESTR pwcsName, DWORD grfMode, DWORD, IStorage** ppstgOpen) {
  if (!ppstgOpen)
    return STG_E_INVALIDPOINTER;
  *ppstgOpen = nullptr;
  if (!pwcsName || !*pwcsName)
    return STG_E_INVALIDNAME;
  const String path = win::MapPath(com::FromWide(pwcsName));
  struct stat st;
  if (!(grfMode & STGM_CREATE) && ::stat(path.c_str(), &st) == 0)
    return STG_E_FILEALREADYEXISTS;
  Ref<DocStorage> root(Create<DocStorage>(path, grfMode, nullptr));
  // The file exists from the start, as an empty compound file.
  const HRESULT hr = root->Commit(0);
  if (Failed(hr))
    return hr;
  *ppstgOpen = root.detach();
  return S_OK;
}
