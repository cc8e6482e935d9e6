/*
 * Turns the bytes of an ASF header and of single data packets into plain structures.
 * AsfParseHeader walks the header's objects and gives each body its own AsfReader, so a damaged
 * object cannot read into its neighbour; the description parsers pass their entries through
 * AsfAddDiskAttribute. AsfParsePacket decodes one packet without state from the header. Nothing is
 * kept between calls, and a failed call can leave its output partly filled.
 */
#include <cstring>

#include "platform/wmf/Asf.h"
#include "rtl/ByteOrder.h"

namespace wmf {
namespace {

// A bounded little-endian reader: every read checks what remains and fails
// (returns false, reads nothing) past the end.
class AsfReader {
public:
  // Borrows the bytes, so they must outlive the reader. pos_ stays at or below n_, which keeps the
  // subtraction in Left from wrapping.
  AsfReader(const BYTE* p, std::size_t n) : p_(p), n_(n) {}
  std::size_t Pos() const { return pos_; }
  std::size_t Left() const { return n_ - pos_; }
  const BYTE* Here() const { return p_ + pos_; }
  bool Skip(std::size_t k) {
    if (k > Left())
      return false;
    pos_ += k;
    return true;
  }
  bool U8(BYTE& v) {
    if (Left() < 1)
      return false;
    v = p_[pos_++];
    return true;
  }
  bool U16(WORD& v) {
    if (Left() < 2)
      return false;
    v = rtl::GetLE16(p_ + pos_);
    pos_ += 2;
    return true;
  }
  bool U32(DWORD& v) {
    if (Left() < 4)
      return false;
    v = rtl::GetLE32(p_ + pos_);
    pos_ += 4;
    return true;
  }
  bool U64(QWORD& v) {
    if (Left() < 8)
      return false;
    v = rtl::GetLE32(p_ + pos_) | (static_cast<QWORD>(rtl::GetLE32(p_ + pos_ + 4)) << 32);
    pos_ += 8;
    return true;
  }
  bool Guid(GUID& g) {
    // One check covers the whole 16 bytes, so the reads below cannot fail. The first three fields
    // are little-endian numbers; the last eight bytes are copied in order.
    if (Left() < 16)
      return false;
    DWORD d1 = 0;
    WORD d2 = 0, d3 = 0;
    U32(d1);
    U16(d2);
    U16(d3);
    g.D1 = d1;
    g.D2 = d2;
    g.D3 = d3;
    std::memcpy(g.D4, Here(), 8);
    pos_ += 8;
    return true;
  }
  // A value of 0, 1, 2 or 4 bytes as a field's length type asks.
  bool Sized(int lengthType, DWORD& v) {
    v = 0;
    // The mask lets callers pass a shifted flags byte without clearing its higher bits. Code 3
    // means four bytes; code 0 means the field is absent and reads as 0.
    switch (lengthType & 3) {
      case 0: return true;
      case 1: { BYTE b; if (!U8(b)) return false; v = b; return true; }
      case 2: { WORD w; if (!U16(w)) return false; v = w; return true; }
      default: return U32(v);
    }
  }

private:
  const BYTE* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

// The characters up to the first zero (or the end), as a zero-terminated value.
std::vector<BYTE> AsfStringValue(const BYTE* p, std::size_t n) {
  std::vector<BYTE> out;
  // An odd last byte is left out. 41 00 00 00 42 00 gives 41 00 00 00, and empty input gives just
  // the terminator.
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    if (p[i] == 0 && p[i + 1] == 0)
      break;
    out.push_back(p[i]);
    out.push_back(p[i + 1]);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::u16string AsfNameText(const BYTE* p, std::size_t n) {
  std::u16string s;
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    const char16_t c = static_cast<char16_t>(rtl::GetLE16(p + i));
    if (c == 0)
      break;
    s.push_back(c);
  }
  return s;
}

// Adds an attribute read from a description object; values too short for
// their type are skipped.
void AsfAddDiskAttribute(TWmfAttributeList& list, WORD stream, std::u16string name, WORD diskType, const BYTE* v,
                         std::size_t n) {
  TWmfAttribute a;
  a.stream = stream;
  a.name = std::move(name);
  // Fixed-size values longer than their type are cut to its size. An unknown type number adds
  // nothing, so the list may be unchanged after a call.
  switch (diskType) {
    case 0:
      a.type = WMT_TYPE_STRING;
      a.value = AsfStringValue(v, n);
      break;
    case 1:
      a.type = WMT_TYPE_BINARY;
      a.value.assign(v, v + n);
      break;
    case 2: {
      if (n < 2)
        return;
      // The writer stores flags as two bytes in metadata and four in extended content, so up to
      // four are joined. Anything nonzero becomes 1: 00 01 gives 0x0100, then 1.
      DWORD b = 0;
      for (std::size_t i = 0; i < n && i < 4; ++i)
        b |= static_cast<DWORD>(v[i]) << (8 * i);
      a.type = WMT_TYPE_BOOL;
      const DWORD one = b != 0 ? 1 : 0;
      a.value.resize(4);
      std::memcpy(a.value.data(), &one, 4);
      break;
    }
    case 3:
      if (n < 4)
        return;
      a.type = WMT_TYPE_DWORD;
      a.value.assign(v, v + 4);
      break;
    case 4:
      if (n < 8)
        return;
      a.type = WMT_TYPE_QWORD;
      a.value.assign(v, v + 8);
      break;
    case 5:
      if (n < 2)
        return;
      a.type = WMT_TYPE_WORD;
      a.value.assign(v, v + 2);
      break;
    case 6:
      if (n < 16)
        return;
      a.type = WMT_TYPE_GUID;
      a.value.assign(v, v + 16);
      break;
    default:
      return;
  }
  list.All().push_back(std::move(a));
}

// Takes the reader by value, so the caller's position does not move. The five byte lengths stand
// together in front of the five strings; a length of 0 adds no attribute.
bool AsfParseContent(AsfReader r, TWmfAttributeList& list) {
  static constexpr const char16_t* names[5] = {u"Title", u"Author", u"Copyright", u"Description", u"Rating"};
  WORD len[5];
  for (WORD& l : len)
    if (!r.U16(l))
      return false;
  for (int i = 0; i < 5; ++i) {
    const BYTE* p = r.Here();
    if (!r.Skip(len[i]))
      return false;
    if (len[i] > 0)
      AsfAddDiskAttribute(list, 0, names[i], 0, p, len[i]);
  }
  return true;
}

bool AsfParseExtendedContent(AsfReader r, TWmfAttributeList& list) {
  WORD count = 0;
  if (!r.U16(count))
    return false;
  for (WORD i = 0; i < count; ++i) {
    WORD nameLen = 0, type = 0, valueLen = 0;
    if (!r.U16(nameLen))
      return false;
    const BYTE* name = r.Here();
    if (!r.Skip(nameLen) || !r.U16(type) || !r.U16(valueLen))
      return false;
    const BYTE* value = r.Here();
    if (!r.Skip(valueLen))
      return false;
    AsfAddDiskAttribute(list, 0, AsfNameText(name, nameLen), type, value, valueLen);
  }
  return true;
}

// Unlike extended content, an entry has its 12 bytes of fixed fields first, then name and value
// back to back.
bool AsfParseMetadata(AsfReader r, TWmfAttributeList& list) {
  WORD count = 0;
  if (!r.U16(count))
    return false;
  for (WORD i = 0; i < count; ++i) {
    WORD lang = 0, stream = 0, nameLen = 0, type = 0;
    DWORD valueLen = 0;
    if (!r.U16(lang) || !r.U16(stream) || !r.U16(nameLen) || !r.U16(type) || !r.U32(valueLen))
      return false;
    const BYTE* name = r.Here();
    if (!r.Skip(nameLen))
      return false;
    const BYTE* value = r.Here();
    if (!r.Skip(valueLen))
      return false;
    const std::size_t before = list.All().size();
    AsfAddDiskAttribute(list, stream, AsfNameText(name, nameLen), type, value, valueLen);
    if (list.All().size() > before)  // a skipped entry's language is not another's
      list.All().back().language = lang;
  }
  return true;
}

bool AsfParseHeaderExtension(AsfReader r, TWmfAttributeList& list) {
  GUID reserved;
  WORD six = 0;
  DWORD dataSize = 0;
  if (!r.Guid(reserved) || !r.U16(six) || !r.U32(dataSize) || dataSize > r.Left())
    return false;
  AsfReader d(r.Here(), dataSize);
  while (d.Left() >= 24) {
    GUID id;
    QWORD size = 0;
    d.Guid(id);
    d.U64(size);
    // The size counts its own 24-byte header. Testing for less than 24 first keeps the subtraction
    // from wrapping: 30 leaves a body of 6 bytes, 10 is refused.
    if (size < 24 || size - 24 > d.Left())
      return false;
    AsfReader body(d.Here(), static_cast<std::size_t>(size - 24));
    if (id == ASF_Metadata_Object || id == ASF_Metadata_Library_Object) {
      if (!AsfParseMetadata(body, list))
        return false;
    }
    d.Skip(static_cast<std::size_t>(size - 24));
  }
  return true;
}

}  // namespace

// S_FALSE asks for more bytes: needed then holds the full header size, or 0 while that is still
// unknown, so the caller can load that much and call again. Failures return an error code instead.
HRESULT AsfParseHeader(const BYTE* data, std::size_t size, TAsfHeaderInfo& out, std::size_t* needed) {
  out = TAsfHeaderInfo{};
  if (needed)
    *needed = 0;
  if (!data && size > 0)
    return E_POINTER;
  AsfReader r(data, size);
  GUID id;
  QWORD headerSize = 0;
  DWORD count = 0;
  BYTE r1 = 0, r2 = 0;
  // The fixed part is 16 + 8 + 4 + 1 + 1 = 30 bytes. From 16 bytes on, the GUID alone can already
  // rule the data out.
  if (size < 30)
    return size >= 16 && !(r.Guid(id), id == ASF_Header_Object) ? NS_E_INVALID_DATA : S_FALSE;
  r.Guid(id);
  r.U64(headerSize);
  r.U32(count);
  r.U8(r1);
  r.U8(r2);
  if (id != ASF_Header_Object || headerSize < 30 || headerSize > (QWORD{1} << 28))
    return NS_E_INVALID_DATA;
  if (headerSize > size) {
    if (needed)
      *needed = static_cast<std::size_t>(headerSize);
    return S_FALSE;
  }
  AsfReader objects(data + 30, static_cast<std::size_t>(headerSize - 30));
  bool haveFile = false;
  // count comes from the file, but a round consumes at least 24 bytes or fails, so a huge count
  // stops at the end of the header.
  for (DWORD i = 0; i < count; ++i) {
    QWORD objSize = 0;
    if (!objects.Guid(id) || !objects.U64(objSize) || objSize < 24 || objSize - 24 > objects.Left())
      return NS_E_INVALID_DATA;
    const std::size_t bodySize = static_cast<std::size_t>(objSize - 24);
    AsfReader body(objects.Here(), bodySize);
    if (id == ASF_File_Properties_Object) {
      TAsfFileInfo& f = out.file;
      DWORD minPacket = 0;
      if (!body.Guid(f.fileId) || !body.U64(f.fileSize) || !body.U64(f.creationDate) || !body.U64(f.packetCount) ||
          !body.U64(f.playDuration) || !body.U64(f.sendDuration) || !body.U64(f.preroll) || !body.U32(f.flags) ||
          !body.U32(minPacket) || !body.U32(f.packetSize) || !body.U32(f.maxBitrate))
        return NS_E_INVALID_DATA;
      haveFile = true;
    } else if (id == ASF_Stream_Properties_Object) {
      TAsfStream s;
      GUID ec;
      QWORD offset = 0;
      DWORD typeLen = 0, ecLen = 0, reserved = 0;
      WORD flags = 0;
      if (!body.Guid(s.streamType) || !body.Guid(ec) || !body.U64(offset) || !body.U32(typeLen) ||
          !body.U32(ecLen) || !body.U16(flags) || !body.U32(reserved) || typeLen > body.Left())
        return NS_E_INVALID_DATA;
      s.number = flags & 0x7F;
      s.typeData.assign(body.Here(), body.Here() + typeLen);
      // In a wave format, offset 8 holds nAvgBytesPerSec; times 8 it gives bits, so 16000 becomes
      // 128000.
      if (s.typeData.size() >= 12) {
        DWORD avg = 0;
        std::memcpy(&avg, s.typeData.data() + 8, 4);
        s.bitrate = avg * 8;
      }
      out.streams.push_back(std::move(s));
    } else if (id == ASF_Content_Description_Object) {
      if (!AsfParseContent(body, out.attributes))
        return NS_E_INVALID_DATA;
    } else if (id == ASF_Extended_Content_Description_Object) {
      if (!AsfParseExtendedContent(body, out.attributes))
        return NS_E_INVALID_DATA;
    } else if (id == ASF_Header_Extension_Object) {
      if (!AsfParseHeaderExtension(body, out.attributes))
        return NS_E_INVALID_DATA;
    }
    objects.Skip(bodySize);
  }
  if (!haveFile)
    return NS_E_INVALID_DATA;
  out.headerSize = static_cast<std::size_t>(headerSize);
  out.dataOffset = out.headerSize + ASF_DATA_HEADER_SIZE;
  AsfReader d(data + out.headerSize, size - out.headerSize);
  QWORD dataSize = 0;
  GUID fileId;
  // The caller may have loaded the header alone. That is still S_OK, with dataPacketCount left at
  // its reset value; a GUID that is present but wrong is an error.
  if (d.Guid(id)) {
    if (id != ASF_Data_Object)
      return NS_E_INVALID_DATA;
    if (d.U64(dataSize) && d.Guid(fileId))
      d.U64(out.dataPacketCount);
  }
  return S_OK;
}

// Expects exactly one whole packet, because padding is measured back from size. Payloads point
// into data, so the buffer must outlive them.
HRESULT AsfParsePacket(const BYTE* data, std::size_t size, std::vector<TAsfPayload>& out) {
  out.clear();
  if (!data && size > 0)
    return E_POINTER;
  AsfReader r(data, size);
  BYTE flags = 0;
  if (!r.U8(flags))
    return NS_E_INVALID_DATA;
  // The high bit marks error correction data ahead of the real flags. For 0x82 two bytes are
  // skipped and the byte after them replaces flags.
  if (flags & 0x80) {
    // Error correction data: its length in the low bits.
    if ((flags & 0x60) != 0 || !r.Skip(flags & 0x0F) || !r.U8(flags))
      return NS_E_INVALID_DATA;
  }
  BYTE props = 0;
  DWORD packetLength = 0, sequence = 0, padding = 0, sendTime = 0;
  WORD duration = 0;
  // Two-bit codes in flags give the field widths. For 0x11, packet length and sequence are absent,
  // padding has code 2 and takes a WORD, and bit 0 announces several payloads.
  if (!r.U8(props) || !r.Sized(flags >> 5, packetLength) || !r.Sized(flags >> 1, sequence) ||
      !r.Sized(flags >> 3, padding) || !r.U32(sendTime) || !r.U16(duration))
    return NS_E_INVALID_DATA;
  if (padding > size)
    return NS_E_INVALID_DATA;
  const std::size_t end = size - padding;
  if (r.Pos() > end)
    return NS_E_INVALID_DATA;
  const bool multiple = flags & 1;
  BYTE payloadFlags = 0;
  std::size_t payloads = 1;
  // The low six bits count the payloads and the top two give the width of their length fields. A
  // count of 0 yields an empty list with S_OK.
  if (multiple) {
    if (!r.U8(payloadFlags))
      return NS_E_INVALID_DATA;
    payloads = payloadFlags & 0x3F;
  }
  for (std::size_t i = 0; i < payloads; ++i) {
    TAsfPayload p;
    BYTE stream = 0;
    DWORD object = 0, offset = 0, replicated = 0, length = 0;
    if (!r.U8(stream) || !r.Sized(props >> 4, object) || !r.Sized(props >> 2, offset) ||
        !r.Sized(props, replicated) || replicated > r.Left())
      return NS_E_INVALID_DATA;
    p.stream = stream & 0x7F;
    p.keyframe = stream & 0x80;
    p.object = static_cast<BYTE>(object);
    p.offset = offset;
    if (replicated == 1)
      return NS_E_INVALID_DATA;  // compressed payloads are not ours
    // The first eight replicated bytes are the object's total size and its time. A separate reader
    // leaves r in place for the Skip of the whole block.
    if (replicated >= 8) {
      AsfReader rep(r.Here(), replicated);
      rep.U32(p.objectSize);
      rep.U32(p.timeMs);
    }
    r.Skip(replicated);
    if (multiple) {
      if (!r.Sized(payloadFlags >> 6, length))
        return NS_E_INVALID_DATA;
    } else {
      // A lone payload has no length field and runs up to the padding. If the headers already
      // passed end, the 0 avoids a wrapped subtraction and the next check rejects the packet.
      length = r.Pos() <= end ? static_cast<DWORD>(end - r.Pos()) : 0;
    }
    if (r.Pos() > end || length > end - r.Pos())
      return NS_E_INVALID_DATA;
    p.data = r.Here();
    p.size = length;
    r.Skip(length);
    out.push_back(p);
  }
  return S_OK;
}

}  // namespace wmf
