// Media-type and pin helpers of the filter framework.
#include <atomic>
#include <cstring>

#include "directshow/DSBaseClass.h"

// Walks filter graphs pin by pin, copies, frees and compares media types, and wraps some COM,
// timer and arithmetic work for the filter classes. Interfaces mostly travel in Ref objects, so an
// early return drops them, while the raw pointers from QueryPinInfo and QueryFilterInfo are
// released by hand or adopted. Format blocks come from CoTaskMemAlloc and go back through
// QBDSFreeMediaType. The functions share no changing state apart from the answer cached in
// DSTimeSetEvent. A failed DSAssert throws, so callers of the functions that use it can meet an
// exception besides an HRESULT.
void DSAssert(bool cond, const char* text) {
  if (!cond)
    throw EAssertionFailed(String(text) + " (DSBaseClass)");
}

namespace {

// Format blocks are compared only when both are present and of the same size;
// a size without a block counts as unequal.
bool SameFormat(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  if (a.formattype != b.formattype || a.cbFormat != b.cbFormat)
    return false;
  // The sizes are equal by now, so 0 means that neither side has a format to compare, whatever the
  // pointers hold.
  if (a.cbFormat == 0)
    return true;
  if (!a.pbFormat || !b.pbFormat)
    return false;
  return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

// skip is the number of matching pins to pass over. With outputs A and B, skip 0 returns A and
// skip 1 returns B.
Ref<IPin> FindPinOfDirection(IBaseFilter* filter, PIN_DIRECTION dir, int skip) {
  Ref<IEnumPins> pins;
  if (!filter || Failed(filter->EnumPins(reinterpret_cast<IEnumPins**>(pins.out()))) || !pins)
    return nullptr;
  for (;;) {
    // Declared inside the loop, so the pin of the previous round is released before the next one
    // is fetched.
    Ref<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, reinterpret_cast<IPin**>(pin.out()), &fetched) != S_OK || !pin)
      return nullptr;
    PIN_DIRECTION d;
    if (Failed(pin->QueryDirection(&d)) || d != dir)
      continue;
    // Only pins of the wanted direction get this far and use up the skip count.
    if (skip-- > 0)
      continue;
    return pin;
  }
}

// The filter of a pin (counted), or nullptr.
Ref<IBaseFilter> FilterOf(IPin* pin, PIN_INFO& info) {
  // Cleared first, so info holds no stray filter pointer if the query fails.
  info.pFilter = nullptr;
  if (pin->QueryPinInfo(&info) != S_OK)
    return nullptr;
  // QueryPinInfo has already counted the filter; Adopt takes over that reference instead of adding
  // another.
  return Ref<IBaseFilter>::Adopt(info.pFilter);
}

}  // namespace

Ref<IPin> QBDSGetPin(IBaseFilter* filter, PIN_DIRECTION dir) { return FindPinOfDirection(filter, dir, 0); }
Ref<IPin> QBDSGetInputPin(IBaseFilter* filter) { return QBDSGetPin(filter, PINDIR_INPUT); }
// Collects every matching pin, each with its own reference. A null filter or a failed enumeration
// gives an empty list, not an error.
std::vector<Ref<IPin>> QBDSGetPins(IBaseFilter* filter, PIN_DIRECTION dir) {
  std::vector<Ref<IPin>> out;
  Ref<IEnumPins> pins;
  if (!filter || Failed(filter->EnumPins(reinterpret_cast<IEnumPins**>(pins.out()))) || !pins)
    return out;
  for (;;) {
    Ref<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, reinterpret_cast<IPin**>(pin.out()), &fetched) != S_OK || !pin)
      return out;
    PIN_DIRECTION d;
    if (Succeeded(pin->QueryDirection(&d)) && d == dir)
      out.push_back(pin);
  }
}
Ref<IPin> QBDSGetOutputPin(IBaseFilter* filter) { return QBDSGetPin(filter, PINDIR_OUTPUT); }
// Chosen by position alone: this is the second output pin, or nullptr when there are fewer than
// two.
Ref<IPin> QBDSGetPreviewOutputPin(IBaseFilter* filter) { return FindPinOfDirection(filter, PINDIR_OUTPUT, 1); }

// Searches upstream, depth first, through the connected input pins of start. For a chain T, A, S
// with target T and start S, the call on S reaches A and recurses; there upstream becomes the
// output pin of T and downstream the input pin of A. After a false result the two pins have no
// meaning.
bool QBGetFilterConnectedPin(IBaseFilter* target, IBaseFilter* start, Ref<IPin>& upstream, Ref<IPin>& downstream) {
  Ref<IEnumPins> pins;
  if (!start || Failed(start->EnumPins(reinterpret_cast<IEnumPins**>(pins.out()))) || !pins)
    return false;
  for (;;) {
    ULONG fetched = 0;
    if (pins->Next(1, reinterpret_cast<IPin**>(downstream.out()), &fetched) != S_OK || !downstream)
      return false;
    PIN_INFO info;
    info.pFilter = nullptr;
    if (downstream->QueryPinInfo(&info) != S_OK)
      continue;
    // Only the direction is needed, so the filter reference that came with the record is released
    // at once.
    if (info.pFilter)
      info.pFilter->_Release();
    if (info.dir != PINDIR_INPUT)
      continue;
    if (Failed(downstream->ConnectedTo(reinterpret_cast<IPin**>(upstream.out()))) || !upstream)
      continue;
    PIN_INFO upInfo;
    Ref<IBaseFilter> upFilter = FilterOf(upstream.get(), upInfo);
    if (!upFilter)
      continue;
    if (upFilter.get() == target)
      return true;
    // The recursion overwrites both pin parameters. That does no harm after a dead end, because
    // the next round fills them again from this level's own enumerator.
    if (QBGetFilterConnectedPin(target, upFilter.get(), upstream, downstream))
      return true;
  }
}

// The listed subtypes are ruled out first, even where their GUID would fit the pattern. Any other
// subtype passes if everything but D1 matches; D1 is the part QBGetPinFourCC returns as the code.
bool QBDSIsFourCC(const GUID& subtype) {
  for (const GUID* g : {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_YVYU, &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_IYUV,
                        &MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_YUYV, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32,
                        &MEDIASUBTYPE_ARGB32, &MEDIASUBTYPE_ARGB4444, &MEDIASUBTYPE_RGB555, &MEDIASUBTYPE_RGB565,
                        &MEDIASUBTYPE_ARGB1555})
    if (subtype == *g)
      return false;
  static constexpr Byte tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  return subtype.D2 == 0x0000 && subtype.D3 == 0x0010 && std::memcmp(subtype.D4, tail, 8) == 0;
}

// Looks at the first input pin of the filter and, if that does not settle the matter, moves on to
// the filter connected upstream.
DWORD QBGetPinFourCC(IBaseFilter* filter, String& name, Ref<IBaseFilter>& foundFilter, Ref<IPin>& foundPin,
                     const String& ignoreName) {
  DWORD result = 0;
  bool found = false;
  Ref<IPin> pin = QBDSGetInputPin(filter);
  if (!pin)
    return 0;
  DSMediaTypeHolder mt;
  if (Failed(pin->ConnectionMediaType(&mt.mt)))
    return 0;
  if (mt.mt.subtype == MEDIASUBTYPE_MPEG2_VIDEO) {
    // Here result stays 0, so a return value of 0 does not prove that nothing was found.
    found = true;
  } else if (QBDSIsFourCC(mt.mt.subtype)) {
    found = true;
    result = mt.mt.subtype.D1;
  }
  if (found) {
    PIN_INFO info;
    Ref<IBaseFilter> f = FilterOf(pin.get(), info);
    FILTER_INFO fi;
    if (f && f->QueryFilterInfo(&fi) == S_OK) {
      // QueryFilterInfo counts the graph for its caller, and this function has no use for it.
      if (fi.pGraph)
        fi.pGraph->_Release();
      // Forces an end to the name before it is read as a terminated string.
      fi.achName[MAX_FILTER_NAME - 1] = 0;
      name = com::FromWide(fi.achName);
      foundFilter = f;
      foundPin = pin;
      // An ignored name only clears found. The output parameters already hold this filter and are
      // replaced if the search upstream finds another.
      if (name == ignoreName)
        found = false;
    }
  }
  // An ignored filter or a code of 1 sends the search upstream, with the present code remembered.
  // If upstream returns 0 the remembered code is the answer, otherwise the upstream code wins.
  if (!found || result == 1) {
    const DWORD remembered = result;
    Ref<IPin> up;
    if (Succeeded(pin->ConnectedTo(reinterpret_cast<IPin**>(up.out()))) && up) {
      PIN_INFO info;
      Ref<IBaseFilter> upFilter = FilterOf(up.get(), info);
      if (upFilter) {
        result = QBGetPinFourCC(upFilter.get(), name, foundFilter, foundPin, ignoreName);
        if (result == 0)
          result = remembered;
      }
    }
  }
  return result;
}

// Overwrites the record without freeing anything, so it must not own a format block or an
// interface at this time.
void DSInitMediaType(AM_MEDIA_TYPE& mt) {
  mt = AM_MEDIA_TYPE{};
  // The defaults describe samples of a fixed size of one byte. The flag is -1, so it has to be
  // tested against 0 and not compared with TRUE.
  mt.lSampleSize = 1;
  mt.bFixedSizeSamples = -1;
}

// Makes a deep copy of the format and shares pUnk with a reference of its own. The old contents of
// target are not freed, so it must be empty, and it must not be source itself.
void DSCopyMediaType(AM_MEDIA_TYPE& target, const AM_MEDIA_TYPE& source) {
  DSAssert(source.cbFormat == 0 || source.pbFormat, "Assertion failure");
  target = source;
  // The plain assignment copied the pointer too; it is cleared so that the two records never own
  // the same block.
  target.pbFormat = nullptr;
  if (source.cbFormat != 0) {
    target.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat));
    if (target.pbFormat)
      std::memcpy(target.pbFormat, source.pbFormat, source.cbFormat);
    else
      target.cbFormat = 0;
  }
  if (target.pUnk)
    target.pUnk->_AddRef();
}

void QBDSFreeMediaType(AM_MEDIA_TYPE& mt) {
  // A block is freed whenever it is present, also with a size of 0.
  if (mt.pbFormat) {
    CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
  }
  // Pointers and size end up cleared, so a second call on the same record does nothing.
  mt.cbFormat = 0;
  if (mt.pUnk) {
    mt.pUnk->_Release();
    mt.pUnk = nullptr;
  }
}

// Frees the record as well as its contents, so it suits only records allocated with
// CoTaskMemAlloc, like those from TDSEnumMediaTypes::Next. For a local or member record use
// QBDSFreeMediaType.
void QBDSDeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt)
    return;
  QBDSFreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

// Sample size, the flags and pUnk take no part in the comparison.
bool DSIsEqualMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype && SameFormat(a, b);
}

// A missing subtype alone does not make a type partial.
bool DSIsPartialMediaType(const AM_MEDIA_TYPE& mt) {
  return mt.majortype == GUID_NULL || mt.formattype == GUID_NULL;
}

// GUID_NULL in partial stands for any value: a partial type with only the video major type set
// matches every video type.
bool DSMatchesPartialMediaType(const AM_MEDIA_TYPE& mt, const AM_MEDIA_TYPE& partial) {
  if (partial.majortype != GUID_NULL && partial.majortype != mt.majortype)
    return false;
  if (partial.subtype != GUID_NULL && partial.subtype != mt.subtype)
    return false;
  // Without a format type the format blocks are not compared either.
  if (partial.formattype == GUID_NULL)
    return true;
  return SameFormat(mt, partial);
}

Byte DSGetMediaStreamDataType(const AM_MEDIA_TYPE& mt) {
  struct Row {
    const GUID* type;
    Byte kind;
  };
  static constexpr Row rows[] = {
      {&MEDIATYPE_AnalogAudio, 1}, {&MEDIATYPE_AnalogVideo, 2},   {&MEDIATYPE_Audio, 1},
      {&MEDIATYPE_AUXLine21Data, 4}, {&MEDIATYPE_File, 0},        {&MEDIATYPE_Interleaved, 2},
      {&MEDIATYPE_LMRT, 0},        {&MEDIATYPE_Midi, 3},          {&MEDIATYPE_MPEG2_PES, 2},
      {&MEDIATYPE_ScriptCommand, 0}, {&MEDIATYPE_Stream, 0},      {&MEDIATYPE_Text, 4},
      {&MEDIATYPE_Timecode, 5},    {&MEDIATYPE_URL_STREAM, 0},    {&MEDIATYPE_Video, 2}};
  for (const Row& r : rows)
    if (mt.majortype == *r.type)
      return r.kind;
  // A type outside the table gets the same 0 as several of the listed ones, so the result cannot
  // tell them apart.
  return 0;
}

String DSGetFOURCC(DWORD code) {
  switch (code) {
    case BI_RGB: return "RGB";
    case BI_RLE8: return "RLE8";
    case BI_RLE4: return "RLE4";
    case BI_BITFIELDS: return "BITFIELDS";
    default: break;
  }
  String s;
  // The lowest byte comes first: 0x32595559 gives 59, 55, 59, 32 in hexadecimal and so "YUY2". The
  // result has four characters even if some are not printable.
  for (int i = 0; i < 4; ++i)
    s.push_back(static_cast<char>((code >> (8 * i)) & 0xFF));
  return s;
}

// For an empty text the result is a null pointer with S_OK, and p itself may be null. Otherwise p
// is required, and the caller frees the copy with CoTaskMemFree.
HRESULT DSDupWideString(const std::u16string& text, LPWSTR* p) {
  if (text.empty()) {
    if (p)
      *p = nullptr;
    return S_OK;
  }
  DSAssert(p != nullptr, "Assertion failure");
  *p = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * 2));
  if (!*p)
    return E_OUTOFMEMORY;
  std::memcpy(*p, text.data(), text.size() * 2);
  (*p)[text.size()] = 0;
  return S_OK;
}

HRESULT DSCreateMemAllocator(Ref<IMemAllocator>& alloc) {
  alloc.reset();
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, alloc.out());
}

HRESULT DSCreateSeekingPassThru(IUnknown* outer, bool isRenderer, IPin* pin, Ref<IUnknown>& result) {
  result.reset();
  Ref<IUnknown> inner;
  // COM allows only IID_IUnknown to be requested when an outer object is given, so the working
  // interface is queried in a second step.
  HRESULT hr = CoCreateInstance(CLSID_SeekingPassThru, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, inner.out());
  if (Failed(hr))
    return hr;
  Ref<ISeekingPassThru> passThru;
  hr = inner->QueryInterface(IID_ISeekingPassThru, passThru.out());
  if (Failed(hr))
    return hr;
  hr = passThru->Init(isRenderer ? -1 : 0, pin);
  if (Failed(hr))
    return hr;
  // The object is handed out only after Init succeeded; on every earlier return result is empty.
  result = std::move(inner);
  return S_OK;
}

// Computes (a * b + d) / c with a 128-bit product, cut towards zero and limited to the Int64
// range. Magnitudes and sign are kept apart: for a = -7, b = 3, c = 2, d = 1 the product is 21
// negative, adding d leaves 20 negative, and the result is -10.
Int64 DSMulDiv64(Int64 a, Int64 b, Int64 c, Int64 d) {
  using U128 = unsigned __int128;
  const bool productNegative = (a < 0) != (b < 0);
  // The unsigned subtraction also gives the right magnitude for INT64_MIN, where negating the
  // signed value would overflow.
  const U128 ua = a < 0 ? U128(UInt64(0) - static_cast<UInt64>(a)) : U128(static_cast<UInt64>(a));
  const U128 ub = b < 0 ? U128(UInt64(0) - static_cast<UInt64>(b)) : U128(static_cast<UInt64>(b));
  U128 product = ua * ub;
  bool negative = productNegative && product != 0;
  // d with its sign relative to the product's sign.
  const UInt64 ud = d < 0 ? UInt64(0) - static_cast<UInt64>(d) : static_cast<UInt64>(d);
  const bool dNegative = d < 0;
  if (dNegative == negative || product == 0) {
    if (product == 0)
      negative = dNegative;
    product += ud;
  } else if (product >= ud) {
    product -= ud;
  } else {
    // d outweighs the product, so the difference takes the sign of d: a product of 3 with d = -5
    // leaves 2, negative.
    product = U128(ud) - product;
    negative = !negative;
  }
  if (c < 0)
    negative = !negative;
  const UInt64 uc = c < 0 ? UInt64(0) - static_cast<UInt64>(c) : static_cast<UInt64>(c);
  // True when the quotient would need more than 64 bits, and also when c is 0, so the division
  // below never sees a zero divisor.
  if (U128(uc) <= (product >> 64))
    return negative ? INT64_MIN : INT64_MAX;
  const U128 q = product / uc;
  if (negative)
    return q >= (U128(1) << 63) ? INT64_MIN : -static_cast<Int64>(static_cast<UInt64>(q));
  return q > U128(INT64_MAX) ? INT64_MAX : static_cast<Int64>(static_cast<UInt64>(q));
}

// Limits the value before narrowing it, so the cast loses nothing: 600000000 becomes 500000000,
// and -20 stays as it is.
Integer DSClampTimeDiff(Int64 t) {
  if (t < -500000000)
    return -500000000;
  if (t > 500000000)
    return 500000000;
  return static_cast<Integer>(t);
}

bool DSSyncTimerKillAvailable() {
  OSVERSIONINFOW info{};
  // Windows reads the size field to recognise the structure, so it must be set before the call.
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(&info))
    return false;
  // Version 5.1 and all later ones qualify, 5.0 does not. A failed query above counts as not
  // available.
  return info.dwMajorVersion > 5 || (info.dwMajorVersion == 5 && info.dwMinorVersion >= 1);
}

UINT DSTimeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK proc, DWORD_PTR user, UINT flags) {
  // Written once; concurrent first calls store the same answer.
  static std::atomic<int> available{-1};
  int a = available.load(std::memory_order_relaxed);
  // -1 means that the system has not been asked yet; afterwards the value is 0 or 1.
  if (a < 0) {
    a = DSSyncTimerKillAvailable() ? 1 : 0;
    available.store(a, std::memory_order_relaxed);
  }
  // With this flag timeKillEvent waits for a callback in progress. On systems without it a
  // callback may still be running after the kill, so callers cannot rely on the wait everywhere.
  if (a)
    flags |= TIME_KILL_SYNCHRONOUS;
  return timeSetEvent(delay, resolution, proc, user, flags);
}

// Does nothing, so calls to it have no effect.
void DSRecordPerfValue(DWORD, DWORD) {}

String DSLeftText(const String& text, Integer count) {
  // A negative count must stop here, because as a size_t it would be huge and return the whole
  // text. A count beyond the end is harmless: substr stops at the last character.
  if (count <= 0)
    return String();
  return text.substr(0, static_cast<std::size_t>(count));
}
