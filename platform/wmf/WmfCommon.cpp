/*
 * Implements the plain data objects behind the interfaces: sample buffers, media types, stream
 * configurations, profiles and attribute lists, plus the text and credential helpers they share.
 * Answers of variable size follow a two-call pattern: a null buffer gets the needed size, a short
 * one fails with that size, and a large enough one is filled. A profile stores its own copies of
 * the streams a caller adds, but hands out references to those stored objects, so edits made
 * through them change the profile. Nothing here takes a lock, so callers sharing an object between
 * threads must serialise their calls.
 */
#include <algorithm>
#include <cstring>

#include "platform/wmf/WmfInternal.h"
#include "rtl/SysUtils.h"

namespace wmf {

// ------------------------------------------------------------ text
std::u16string ToU16(const std::string& s) { return UTF8ToUTF16(s); }

std::string FromU16(std::u16string_view s) { return UTF16ToUTF8(s); }

// Null becomes an empty view, so passing null to SetName and the similar setters clears the text
// instead of dereferencing it.
std::u16string_view U16View(LPCWSTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }

namespace {

// The writes go through a volatile pointer because the compiler could otherwise drop them as dead
// stores, the memory being cleared or freed right afterwards.
template <class C>
void WmfWipeChars(C* p, std::size_t n) {
  volatile C* v = p;
  for (std::size_t i = 0; i < n; ++i)
    v[i] = 0;
}

}  // namespace

// Overwrites before clearing, since clear() only resets the length and leaves the characters in
// the storage. Only size() characters are covered, so call it before shortening the string.
void WmfWipe(std::string& secret) {
  WmfWipeChars(secret.data(), secret.size());
  secret.clear();
}

// Asks the callback for a user name and password. Both outputs are wiped first and filled only on
// success, so after a failure they are empty and hold no older credentials.
HRESULT WmfAcquireCredentials(IWMCredentialCallback* callback, const std::string& realm, const std::string& site,
                              HRESULT status, std::string& user, std::string& password) {
  WmfWipe(user);
  WmfWipe(password);
  if (!callback)
    return E_POINTER;
  // Counted in WCHARs with the terminator, so a name or password can have at most 255 characters.
  constexpr DWORD Length = 256;
  std::u16string realm16 = ToU16(realm), site16 = ToU16(site);
  std::vector<WCHAR> user16(Length, 0), password16(Length, 0);
  DWORD flags = 0;
  const HRESULT hr = callback->AcquireCredentials(realm16.data(), site16.data(), user16.data(), Length,
                                                  password16.data(), Length, status, &flags);
  // Forces a terminator in case the callback filled the whole buffer; the views built below stop
  // at the first zero and would otherwise run past the end.
  user16.back() = 0;
  password16.back() = 0;
  if (Succeeded(hr)) {
    user = FromU16(std::u16string_view(user16.data()));
    password = FromU16(std::u16string_view(password16.data()));
  }
  // The wide copies are wiped on success and on failure, before the vectors give their memory
  // back.
  WmfWipeChars(user16.data(), user16.size());
  WmfWipeChars(password16.data(), password16.size());
  return hr;
}

// The count is in characters and includes the terminator: "abc" needs 4. A null buffer stores 4
// and succeeds; a count of 3 fails, stores 4 and leaves the buffer untouched.
HRESULT CopyOutText(const std::u16string& text, WCHAR* buffer, DWORD* cch) {
  if (!cch)
    return E_POINTER;
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (!buffer) {
    *cch = needed;
    return S_OK;
  }
  if (*cch < needed) {
    *cch = needed;
    return NS_E_SDK_BUFFERTOOSMALL;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  *cch = needed;
  return S_OK;
}

// Runs the DWORD version on a widened count and stores the result back even on failure, so the
// caller learns the needed size. Text whose count would not fit a WORD is refused first: 65534
// characters need 65535 and pass, one more does not.
HRESULT CopyOutText(const std::u16string& text, WCHAR* buffer, WORD* cch) {
  if (!cch)
    return E_POINTER;
  if (text.size() + 1 > 0xFFFF)
    return E_INVALIDARG;
  DWORD n = *cch;
  const HRESULT hr = CopyOutText(text, buffer, &n);
  *cch = static_cast<WORD>(n);
  return hr;
}

// ------------------------------------------------------------ buffer
HRESULT TWmfBuffer::GetLength(DWORD* pdwLength) {
  if (!pdwLength)
    return E_POINTER;
  *pdwLength = length_;
  return S_OK;
}
HRESULT TWmfBuffer::SetLength(DWORD dwLength) {
  // The capacity is fixed at creation; the length only marks how much of it is in use, so growing
  // it exposes whatever bytes are already there.
  if (dwLength > size_)
    return E_INVALIDARG;
  length_ = dwLength;
  return S_OK;
}
HRESULT TWmfBuffer::GetMaxLength(DWORD* pdwLength) {
  if (!pdwLength)
    return E_POINTER;
  *pdwLength = size_;
  return S_OK;
}
// The pointer is borrowed: it stays valid only as long as the buffer object itself lives.
HRESULT TWmfBuffer::GetBuffer(BYTE** ppdwBuffer) {
  if (!ppdwBuffer)
    return E_POINTER;
  *ppdwBuffer = data_.get();
  return S_OK;
}
HRESULT TWmfBuffer::GetBufferAndLength(BYTE** ppdwBuffer, DWORD* pdwLength) {
  if (!ppdwBuffer || !pdwLength)
    return E_POINTER;
  *ppdwBuffer = data_.get();
  *pdwLength = length_;
  return S_OK;
}

// Call it only while holding a reference. A false result leaves the count untouched.
bool TWmfBuffer::SoleHolder() noexcept {
  if (RefCount() != 1)
    return false;
  // Only the caller can reach the buffer: the count goes to 0 with an
  // acquire load (ordered after every release before) and back to 1.
  DropReference();
  TakeFirstReference();
  return true;
}

// The Ref takes the new buffer before the copy, so it owns it from the start. With size 0 the copy
// is skipped and data may be null.
Ref<INSSBuffer> MakeBuffer(const void* data, std::size_t size) {
  auto* b = Create<TWmfBuffer>(static_cast<DWORD>(size));
  Ref<INSSBuffer> ref(b);
  if (size)
    std::memcpy(b->Data(), data, size);
  return ref;
}

HRESULT NewBuffer(DWORD size, INSSBuffer** pp) {
  if (!pp)
    return E_POINTER;
  *pp = Ref<INSSBuffer>(Create<TWmfBuffer>(size)).detach();
  return S_OK;
}

// ------------------------------------------------------------ media type
WAVEFORMATEX TWmfMediaType::Wave() const {
  // Starts zeroed, so a format block too short for the structure reads as all zeros and never as a
  // partial one.
  WAVEFORMATEX wf{};
  if (format.size() >= sizeof(WAVEFORMATEX))
    std::memcpy(&wf, format.data(), sizeof wf);
  return wf;
}

// Lays the wave header and its extra bytes out as one block. The cbSize in wf is ignored and
// replaced by extraSize, so the header always matches the bytes behind it. extraSize has to fit a
// WORD.
TWmfMediaType TWmfMediaType::FromWave(const WAVEFORMATEX& wf, const BYTE* extra, std::size_t extraSize,
                                      const GUID& subtype) {
  TWmfMediaType t;
  t.majortype = WMMEDIATYPE_Audio;
  t.subtype = subtype;
  t.formattype = WMFORMAT_WaveFormatEx;
  WAVEFORMATEX w = wf;
  w.cbSize = static_cast<WORD>(extraSize);
  t.format.resize(sizeof w + extraSize);
  std::memcpy(t.format.data(), &w, sizeof w);
  if (extraSize)
    std::memcpy(t.format.data() + sizeof w, extra, extraSize);
  // One whole frame: for 16-bit stereo PCM the block align is 2 * 16 / 8 = 4 bytes.
  t.sampleSize = w.nBlockAlign;
  return t;
}

// Writes the structure and its format block into one caller buffer. pcbType is updated when the
// size is asked for or too small, but not after a successful copy.
HRESULT TWmfMediaType::Get(WM_MEDIA_TYPE* pType, DWORD* pcbType) const {
  if (!pcbType)
    return E_POINTER;
  const DWORD needed = RecordSize();
  if (!pType) {
    *pcbType = needed;
    return S_OK;
  }
  if (*pcbType < needed) {
    *pcbType = needed;
    return NS_E_SDK_BUFFERTOOSMALL;
  }
  WM_MEDIA_TYPE& m = *pType;
  m.majortype = majortype;
  m.subtype = subtype;
  m.bFixedSizeSamples = fixedSizeSamples ? 1 : 0;
  m.bTemporalCompression = temporalCompression ? 1 : 0;
  m.lSampleSize = sampleSize;
  m.formattype = formattype;
  m.pUnk = nullptr;
  m.cbFormat = static_cast<ULONG>(format.size());
  // Points into the caller's own buffer, right behind the structure, so a byte copy of the record
  // elsewhere would still refer to the old place.
  m.pbFormat = reinterpret_cast<BYTE*>(pType + 1);
  if (!format.empty())
    std::memcpy(m.pbFormat, format.data(), format.size());
  return S_OK;
}

// All checks come before the first assignment, so a rejected type leaves the object as it was. The
// format bytes are copied and the caller keeps its own.
HRESULT TWmfMediaType::Set(const WM_MEDIA_TYPE* pType) {
  if (!pType)
    return E_POINTER;
  if (pType->cbFormat > 0 && !pType->pbFormat)
    return E_INVALIDARG;
  // Caps the format block at 1 MiB before anything is allocated from a caller's size.
  if (pType->cbFormat > (1u << 20))
    return E_INVALIDARG;
  majortype = pType->majortype;
  subtype = pType->subtype;
  fixedSizeSamples = pType->bFixedSizeSamples != 0;
  temporalCompression = pType->bTemporalCompression != 0;
  sampleSize = pType->lSampleSize;
  formattype = pType->formattype;
  format.assign(pType->pbFormat, pType->pbFormat + pType->cbFormat);
  return S_OK;
}

// ------------------------------------------------------------ media props
HRESULT TWmfMediaProps::QueryInterface(const GUID& iid, void** obj) noexcept {
  if (!obj)
    return E_POINTER;
  // The shared base IIDs are answered through IWMInputMediaProps, so repeated IInterface queries
  // give the same address, as COM identity comparison expects.
  if (iid == IInterface::IID || iid == IWMMediaProps::IID || iid == IWMInputMediaProps::IID)
    *obj = static_cast<IWMInputMediaProps*>(this);
  else if (iid == IWMOutputMediaProps::IID)
    *obj = static_cast<IWMOutputMediaProps*>(this);
  else {
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  AddRefImpl();
  return S_OK;
}
HRESULT TWmfMediaProps::GetType(GUID* pguidType) {
  if (!pguidType)
    return E_POINTER;
  *pguidType = Type.majortype;
  return S_OK;
}
HRESULT TWmfMediaProps::GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcbType) { return Type.Get(pType, pcbType); }
HRESULT TWmfMediaProps::SetMediaType(WM_MEDIA_TYPE* pType) { return Type.Set(pType); }
HRESULT TWmfMediaProps::GetConnectionName(WCHAR* pwszName, WORD* pcchName) {
  return CopyOutText(Connection, pwszName, pcchName);
}
HRESULT TWmfMediaProps::GetGroupName(WCHAR* pwszName, WORD* pcchName) {
  return CopyOutText(u"", pwszName, pcchName);
}
HRESULT TWmfMediaProps::GetStreamGroupName(WCHAR* pwszName, WORD* pcchName) {
  return CopyOutText(u"", pwszName, pcchName);
}

// ------------------------------------------------------------ stream config
HRESULT TWmfStreamConfig::QueryInterface(const GUID& iid, void** obj) noexcept {
  if (!obj)
    return E_POINTER;
  // IWMMediaProps has its own cast here; WmfCopyStream queries for it to reach the format of a
  // configuration.
  if (iid == IInterface::IID || iid == IWMStreamConfig::IID)
    *obj = static_cast<IWMStreamConfig*>(this);
  else if (iid == IWMMediaProps::IID)
    *obj = static_cast<IWMMediaProps*>(this);
  else {
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  AddRefImpl();
  return S_OK;
}
HRESULT TWmfStreamConfig::GetStreamType(GUID* p) {
  if (!p)
    return E_POINTER;
  *p = StreamType;
  return S_OK;
}
HRESULT TWmfStreamConfig::GetStreamNumber(WORD* p) {
  if (!p)
    return E_POINTER;
  *p = Number;
  return S_OK;
}
HRESULT TWmfStreamConfig::SetStreamNumber(WORD w) {
  // ASF stream numbers run from 1 to 127; a rejected value keeps the old number. AddStream applies
  // the same range to the copy it makes.
  if (w < 1 || w > 127)
    return E_INVALIDARG;
  Number = w;
  return S_OK;
}
HRESULT TWmfStreamConfig::GetStreamName(WCHAR* p, WORD* cch) { return CopyOutText(Name, p, cch); }
HRESULT TWmfStreamConfig::SetStreamName(LPCWSTR p) {
  Name = std::u16string(U16View(p));
  return S_OK;
}
HRESULT TWmfStreamConfig::GetConnectionName(WCHAR* p, WORD* cch) { return CopyOutText(Connection, p, cch); }
HRESULT TWmfStreamConfig::SetConnectionName(LPCWSTR p) {
  Connection = std::u16string(U16View(p));
  return S_OK;
}
HRESULT TWmfStreamConfig::GetBitrate(DWORD* p) {
  if (!p)
    return E_POINTER;
  *p = Bitrate;
  return S_OK;
}
HRESULT TWmfStreamConfig::SetBitrate(DWORD v) {
  Bitrate = v;
  return S_OK;
}
HRESULT TWmfStreamConfig::GetBufferWindow(DWORD* p) {
  if (!p)
    return E_POINTER;
  *p = BufferWindow;
  return S_OK;
}
HRESULT TWmfStreamConfig::SetBufferWindow(DWORD v) {
  BufferWindow = v;
  return S_OK;
}
HRESULT TWmfStreamConfig::GetType(GUID* p) {
  if (!p)
    return E_POINTER;
  *p = Type.majortype;
  return S_OK;
}
HRESULT TWmfStreamConfig::GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcbType) { return Type.Get(pType, pcbType); }
HRESULT TWmfStreamConfig::SetMediaType(WM_MEDIA_TYPE* pType) {
  const HRESULT hr = Type.Set(pType);
  // Keeps the stream type in step with the format's major type. On failure Set has changed
  // nothing, so the old pair still matches.
  if (Succeeded(hr))
    StreamType = Type.majortype;
  return hr;
}

// ------------------------------------------------------------ profile
HRESULT TWmfProfile::GetVersion(WMT_VERSION* p) {
  if (!p)
    return E_POINTER;
  *p = Version;
  return S_OK;
}
HRESULT TWmfProfile::GetName(WCHAR* p, DWORD* cch) { return CopyOutText(Name, p, cch); }
HRESULT TWmfProfile::SetName(LPCWSTR p) {
  Name = std::u16string(U16View(p));
  return S_OK;
}
HRESULT TWmfProfile::GetDescription(WCHAR* p, DWORD* cch) { return CopyOutText(Description, p, cch); }
HRESULT TWmfProfile::SetDescription(LPCWSTR p) {
  Description = std::u16string(U16View(p));
  return S_OK;
}
HRESULT TWmfProfile::GetStreamCount(DWORD* p) {
  if (!p)
    return E_POINTER;
  *p = static_cast<DWORD>(Streams.size());
  return S_OK;
}
// i is a zero-based position, not a stream number. The output is nulled before the range check, so
// a failed call leaves no stale pointer; on success the caller owns one reference to the stored
// object.
HRESULT TWmfProfile::GetStream(DWORD i, IWMStreamConfig** pp) {
  if (!pp)
    return E_POINTER;
  *pp = nullptr;
  if (i >= Streams.size())
    return E_INVALIDARG;
  *pp = Ref<IWMStreamConfig>(Streams[i].get()).detach();
  return S_OK;
}
// Searches by stream number: with streams numbered 1 and 3, asking for 3 returns the one at
// position 1.
HRESULT TWmfProfile::GetStreamByNumber(WORD n, IWMStreamConfig** pp) {
  if (!pp)
    return E_POINTER;
  *pp = nullptr;
  for (const auto& s : Streams)
    if (s->Number == n) {
      *pp = Ref<IWMStreamConfig>(s.get()).detach();
      return S_OK;
    }
  return NS_E_NO_STREAM;
}
// Only the number of c is compared, so any configuration carrying that number removes the stored
// stream, even if it is a different object.
HRESULT TWmfProfile::RemoveStream(IWMStreamConfig* c) {
  WORD n = 0;
  if (!c || Failed(c->GetStreamNumber(&n)))
    return E_INVALIDARG;
  return RemoveStreamByNumber(n);
}
HRESULT TWmfProfile::RemoveStreamByNumber(WORD n) {
  const auto it = std::find_if(Streams.begin(), Streams.end(), [n](const auto& s) { return s->Number == n; });
  if (it == Streams.end())
    return NS_E_NO_STREAM;
  // Later streams move down one position. A stream handed out earlier stays alive through its
  // holder's reference.
  Streams.erase(it);
  return S_OK;
}
namespace {
// Our copy of any stream configuration.
Ref<TWmfStreamConfig> WmfCopyStream(IWMStreamConfig* c) {
  Ref<TWmfStreamConfig> s(Create<TWmfStreamConfig>());
  Ref<IWMMediaProps> props;
  // Everything is read through the interfaces, not by a cast to our class, so c may be another
  // implementation.
  if (!c || !Supports<IWMMediaProps>(c, props))
    return nullptr;
  DWORD size = 0;
  // The first call asks for the size. The lower bound guarantees a whole structure, the upper one
  // limits the allocation to 1 MiB.
  if (Failed(props->GetMediaType(nullptr, &size)) || size < sizeof(WM_MEDIA_TYPE) || size > (1u << 20))
    return nullptr;
  // Allocated in 64-bit units so that the structure placed in it is aligned, rounded up: 90 bytes
  // take (90 + 7) / 8 = 12 units, 96 bytes.
  std::vector<std::uint64_t> block((size + 7) / 8);
  auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
  if (Failed(props->GetMediaType(mt, &size)) || Failed(s->Type.Set(mt)))
    return nullptr;
  c->GetStreamType(&s->StreamType);
  c->GetStreamNumber(&s->Number);
  c->GetBitrate(&s->Bitrate);
  c->GetBufferWindow(&s->BufferWindow);
  // The reported length includes the terminator, so "abc" gives a 4-character string; assigning
  // through c_str() cuts it back to 3. A name that cannot be read does not fail the copy.
  WORD cch = 0;
  if (Succeeded(c->GetStreamName(nullptr, &cch)) && cch > 0) {
    std::u16string name(cch, u'\0');
    if (Succeeded(c->GetStreamName(name.data(), &cch)))
      s->Name = name.c_str();
  }
  // Cleared because it still holds the length of the stream name.
  cch = 0;
  if (Succeeded(c->GetConnectionName(nullptr, &cch)) && cch > 0) {
    std::u16string name(cch, u'\0');
    if (Succeeded(c->GetConnectionName(name.data(), &cch)))
      s->Connection = name.c_str();
  }
  return s;
}
}  // namespace

// Stores a copy, so later changes to c do not reach the profile. Refusing a number already present
// keeps one match for the lookups and removals by number.
HRESULT TWmfProfile::AddStream(IWMStreamConfig* c) {
  Ref<TWmfStreamConfig> s = WmfCopyStream(c);
  if (!s)
    return E_INVALIDARG;
  if (s->Number < 1 || s->Number > 127)
    return NS_E_INVALID_STREAM;
  for (const auto& o : Streams)
    if (o->Number == s->Number)
      return NS_E_INVALID_STREAM;
  Streams.push_back(s);
  return S_OK;
}
HRESULT TWmfProfile::ReconfigStream(IWMStreamConfig* c) {
  Ref<TWmfStreamConfig> s = WmfCopyStream(c);
  if (!s)
    return E_INVALIDARG;
  for (auto& o : Streams)
    if (o->Number == s->Number) {
      // Replaced in place, so the stream keeps its position. References handed out earlier still
      // point to the old object, which is no longer part of the profile.
      o = s;
      return S_OK;
    }
  return NS_E_NO_STREAM;
}
// Creates a blank audio configuration that does not belong to the profile; the caller fills it in
// and passes it to AddStream.
HRESULT TWmfProfile::CreateNewStream(REFGUID type, IWMStreamConfig** pp) {
  if (!pp)
    return E_POINTER;
  *pp = nullptr;
  if (type != WMMEDIATYPE_Audio)
    return NS_E_INVALID_STREAM;
  Ref<TWmfStreamConfig> s(Create<TWmfStreamConfig>());
  s->StreamType = type;
  s->Type.majortype = type;
  s->Type.formattype = WMFORMAT_WaveFormatEx;
  *pp = Ref<IWMStreamConfig>(s.get()).detach();
  return S_OK;
}

// Builds our own profile from any implementation through its interface. One stream that cannot be
// read or copied makes the whole result null, whereas a missing name is tolerated.
Ref<TWmfProfile> CopyProfile(IWMProfile* profile) {
  if (!profile)
    return nullptr;
  Ref<TWmfProfile> out(Create<TWmfProfile>());
  DWORD count = 0;
  if (Failed(profile->GetStreamCount(&count)) || count > 127)
    return nullptr;
  profile->GetVersion(&out->Version);
  DWORD cch = 0;
  if (Succeeded(profile->GetName(nullptr, &cch)) && cch > 0 && cch < 0x10000) {
    std::u16string name(cch, u'\0');
    if (Succeeded(profile->GetName(name.data(), &cch)))
      out->Name = name.c_str();
  }
  for (DWORD i = 0; i < count; ++i) {
    Ref<IWMStreamConfig> c;
    if (Failed(profile->GetStream(i, reinterpret_cast<IWMStreamConfig**>(c.out()))) || !c)
      return nullptr;
    Ref<TWmfStreamConfig> s = WmfCopyStream(c.get());
    if (!s)
      return nullptr;
    out->Streams.push_back(s);
  }
  return out;
}

// ------------------------------------------------------------ attributes
bool AttributeValueValid(WMT_ATTR_DATATYPE type, std::size_t size) {
  // The fixed-size types need their exact size; note that a BOOL attribute takes 4 bytes, not 1.
  switch (type) {
    case WMT_TYPE_DWORD:
    case WMT_TYPE_BOOL: return size == 4;
    case WMT_TYPE_QWORD: return size == 8;
    case WMT_TYPE_WORD: return size == 2;
    case WMT_TYPE_GUID: return size == 16;
    // UTF-16 text, two bytes per unit. No terminator is demanded and zero bytes pass.
    case WMT_TYPE_STRING: return size % 2 == 0;
    case WMT_TYPE_BINARY: return true;
    default: return false;
  }
}

WORD TWmfAttributeList::Count(WORD stream) const {
  std::size_t n = 0;
  for (const auto& a : list_)
    if (a.stream == stream)
      ++n;
  return static_cast<WORD>(std::min<std::size_t>(n, 0xFFFF));
}

// The index counts only attributes of the given stream, because i++ runs only after the stream
// matches. With entries for streams 0, 1, 0, At(0, 1) returns the third. The pointer is valid only
// until the list changes.
const TWmfAttribute* TWmfAttributeList::At(WORD stream, WORD index) const {
  WORD i = 0;
  for (const auto& a : list_)
    if (a.stream == stream && i++ == index)
      return &a;
  return nullptr;
}

const TWmfAttribute* TWmfAttributeList::Find(WORD stream, std::u16string_view name) const {
  for (const auto& a : list_)
    if (a.stream == stream && a.name == name)
      return &a;
  return nullptr;
}

// Does not look for an equal name, so one name can occur several times in a stream; Set is the
// call that overwrites.
HRESULT TWmfAttributeList::Add(WORD stream, std::u16string_view name, WORD* index, WMT_ATTR_DATATYPE type,
                               WORD lang, const BYTE* value, DWORD size) {
  if (name.empty() || stream > 127 || !AttributeValueValid(type, size) || (size > 0 && !value))
    return E_INVALIDARG;
  if (Count(stream) == 0xFFFF)
    return E_INVALIDARG;
  TWmfAttribute a;
  a.stream = stream;
  a.name = std::u16string(name);
  a.type = type;
  a.language = lang;
  a.value.assign(value, value + size);
  // Read before the append, so it is the new attribute's own index: with two already there it is
  // 2.
  if (index)
    *index = Count(stream);
  list_.push_back(std::move(a));
  return S_OK;
}

// Overwrites the first attribute of that name and keeps its language; when there is none it adds
// one with language 0.
HRESULT TWmfAttributeList::Set(WORD stream, std::u16string_view name, WMT_ATTR_DATATYPE type, const BYTE* value,
                               DWORD size) {
  for (auto& a : list_)
    if (a.stream == stream && a.name == name) {
      if (!AttributeValueValid(type, size) || (size > 0 && !value))
        return E_INVALIDARG;
      a.type = type;
      a.value.assign(value, value + size);
      return S_OK;
    }
  return Add(stream, name, nullptr, type, 0, value, size);
}

// Replaces type, language and value but keeps the name, and thus the position. Checks come first,
// so a refused call changes nothing.
HRESULT TWmfAttributeList::Modify(WORD stream, WORD index, WMT_ATTR_DATATYPE type, WORD lang, const BYTE* value,
                                  DWORD size) {
  auto* a = const_cast<TWmfAttribute*>(At(stream, index));
  if (!a || !AttributeValueValid(type, size) || (size > 0 && !value))
    return E_INVALIDARG;
  a->type = type;
  a->language = lang;
  a->value.assign(value, value + size);
  return S_OK;
}

// Later attributes of the same stream move down by one index, so delete several from the highest
// index down.
HRESULT TWmfAttributeList::Delete(WORD stream, WORD index) {
  const TWmfAttribute* a = At(stream, index);
  if (!a)
    return E_INVALIDARG;
  list_.erase(list_.begin() + (a - list_.data()));
  return S_OK;
}

// nameLen counts characters with the terminator, size counts bytes: "Title" with an 8-byte value
// reports 6 and 8. Either buffer may be null to ask only for its size.
HRESULT AttributeByIndexEx(const TWmfAttributeList& list, WORD stream, WORD index, LPWSTR name, WORD* nameLen,
                           WMT_ATTR_DATATYPE* type, WORD* lang, BYTE* value, DWORD* size) {
  const TWmfAttribute* a = list.At(stream, index);
  if (!a)
    return E_INVALIDARG;
  if (!nameLen || !size)
    return E_POINTER;
  const WORD needName = static_cast<WORD>(std::min<std::size_t>(a->name.size() + 1, 0xFFFF));
  const DWORD needValue = static_cast<DWORD>(a->value.size());
  // If either buffer is short, neither is filled, and both needed sizes are returned so that one
  // retry is enough.
  if ((name && *nameLen < needName) || (value && *size < needValue)) {
    *nameLen = needName;
    *size = needValue;
    return NS_E_SDK_BUFFERTOOSMALL;
  }
  if (name) {
    std::memcpy(name, a->name.data(), (needName - 1) * sizeof(WCHAR));
    name[needName - 1] = 0;
  }
  if (value && needValue)
    std::memcpy(value, a->value.data(), needValue);
  *nameLen = needName;
  *size = needValue;
  if (type)
    *type = a->type;
  if (lang)
    *lang = a->language;
  return S_OK;
}

// Finds the first attribute of that name. Sizes are WORDs here, so a value above 65535 bytes is
// refused; type is already filled in when only the size is asked for.
HRESULT AttributeByName(const TWmfAttributeList& list, WORD* stream, LPCWSTR name, WMT_ATTR_DATATYPE* type,
                        BYTE* value, WORD* size) {
  if (!stream || !name || !size)
    return E_POINTER;
  const TWmfAttribute* a = list.Find(*stream, U16View(name));
  if (!a)
    return NS_E_PROPERTY_NOT_FOUND;
  if (a->value.size() > 0xFFFF)
    return E_INVALIDARG;
  const WORD need = static_cast<WORD>(a->value.size());
  if (type)
    *type = a->type;
  if (!value) {
    *size = need;
    return S_OK;
  }
  if (*size < need) {
    *size = need;
    return NS_E_SDK_BUFFERTOOSMALL;
  }
  if (need)
    std::memcpy(value, a->value.data(), need);
  *size = need;
  return S_OK;
}

HRESULT AttributeByIndex(const TWmfAttributeList& list, WORD index, WORD* stream, WCHAR* name, WORD* nameLen,
                         WMT_ATTR_DATATYPE* type, BYTE* value, WORD* size) {
  if (!stream || !nameLen || !size)
    return E_POINTER;
  // Widened for the shared function and narrowed afterwards. A needed size that does not fit a
  // WORD becomes an error instead of a truncated number.
  DWORD sz = *size;
  const HRESULT hr = AttributeByIndexEx(list, *stream, index, name, nameLen, type, nullptr, value, &sz);
  if (sz > 0xFFFF)
    return E_INVALIDARG;
  *size = static_cast<WORD>(sz);
  return hr;
}

}  // namespace wmf
