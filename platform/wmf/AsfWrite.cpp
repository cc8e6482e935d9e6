/*
 * Produces the byte layout of an ASF file: AsfBuildHeader makes everything in front of the
 * packets, and AsfPacketizer cuts media objects into fixed-size packets. Object sizes are not
 * known in advance, so the header code appends placeholders to one growing buffer and patches them
 * once the contents are written. In the packetizer, Add starts packets through Begin and sends
 * full ones through Flush. The last, partly filled packet goes out only when the caller runs
 * Flush.
 */
#include <algorithm>
#include <cstring>

#include "platform/wmf/Asf.h"
#include "rtl/ByteOrder.h"

namespace wmf {

void TAsfWriter::U16(WORD v) { rtl::PutLE16(bytes, v); }
void TAsfWriter::U32(DWORD v) { rtl::PutLE32(bytes, v); }
void TAsfWriter::U64(QWORD v) {
  U32(static_cast<DWORD>(v));
  U32(static_cast<DWORD>(v >> 32));
}
void TAsfWriter::Guid(const GUID& g) {
  U32(g.D1);
  U16(g.D2);
  U16(g.D3);
  Raw(g.D4, 8);
}
void TAsfWriter::Raw(const void* p, std::size_t n) {
  const BYTE* b = static_cast<const BYTE*>(p);
  bytes.insert(bytes.end(), b, b + n);
}
void TAsfWriter::PatchU32(std::size_t at, DWORD v) { rtl::SetLE32(bytes.data() + at, v); }
void TAsfWriter::PatchU64(std::size_t at, QWORD v) {
  rtl::SetLE32(bytes.data() + at, static_cast<DWORD>(v));
  rtl::SetLE32(bytes.data() + at + 4, static_cast<DWORD>(v >> 32));
}

namespace {

// Starts an object: its GUID and a size patched by AsfEndObject.
std::size_t AsfBeginObject(TAsfWriter& w, const GUID& id) {
  // An offset rather than a pointer, because appending can move the buffer. It has to be handed
  // back to AsfEndObject after the whole body is written.
  const std::size_t at = w.bytes.size();
  w.Guid(id);
  w.U64(0);
  return at;
}
// The size field sits behind the 16-byte GUID and counts the object's own 24-byte header: a body
// of 6 bytes gives 30.
void AsfEndObject(TAsfWriter& w, std::size_t at) { w.PatchU64(at + 16, w.bytes.size() - at); }

// The names the content description object carries.
constexpr const char16_t* AsfContentNames[5] = {u"Title", u"Author", u"Copyright", u"Description", u"Rating"};

int AsfContentIndex(const TWmfAttribute& a) {
  if (a.stream != 0 || a.type != WMT_TYPE_STRING)
    return -1;
  for (int i = 0; i < 5; ++i)
    if (a.name == AsfContentNames[i])
      return i;
  return -1;
}

// A string value with exactly one terminating zero character.
std::vector<BYTE> AsfZeroTerminated(const std::vector<BYTE>& v) {
  // The mask drops an odd last byte. 41 00 00 00 00 00 becomes 41 00 00 00, and empty input
  // becomes 00 00. The result is never empty, which AsfBuildHeader uses to tell a filled slot from
  // a free one.
  std::vector<BYTE> out(v.begin(), v.begin() + (v.size() & ~std::size_t{1}));
  std::size_t chars = out.size() / 2;
  while (chars > 0 && out[2 * chars - 2] == 0 && out[2 * chars - 1] == 0)
    --chars;
  out.resize(2 * chars);
  out.push_back(0);
  out.push_back(0);
  return out;
}

// The on-disk type numbers of the description objects.
WORD AsfDiskType(WMT_ATTR_DATATYPE t) {
  switch (t) {
    case WMT_TYPE_STRING: return 0;
    case WMT_TYPE_BINARY: return 1;
    case WMT_TYPE_BOOL: return 2;
    case WMT_TYPE_DWORD: return 3;
    case WMT_TYPE_QWORD: return 4;
    case WMT_TYPE_WORD: return 5;
    default: return 6;  // GUID
  }
}

std::vector<BYTE> AsfDiskValue(const TWmfAttribute& a, bool boolAsWord) {
  if (a.type == WMT_TYPE_STRING)
    return AsfZeroTerminated(a.value);
  if (a.type == WMT_TYPE_BOOL) {
    // A stored value shorter than four bytes leaves the upper bytes of v at zero. Metadata wants
    // two bytes, extended content four.
    DWORD v = 0;
    std::memcpy(&v, a.value.data(), std::min<std::size_t>(4, a.value.size()));
    std::vector<BYTE> out{static_cast<BYTE>(v != 0), 0};
    if (!boolAsWord)
      out.insert(out.end(), {0, 0});
    return out;
  }
  return a.value;
}

std::vector<BYTE> AsfName(const std::u16string& name) {
  std::vector<BYTE> out;
  for (char16_t c : name)
    rtl::PutLE16(out, c);
  out.push_back(0);
  out.push_back(0);
  return out;
}

}  // namespace

std::vector<BYTE> AsfBuildHeader(const TAsfFileInfo& file, const std::vector<TAsfStream>& streams,
                                 const std::vector<TWmfAttribute>& attributes, QWORD dataObjectSize) {
  TAsfWriter w;
  const std::size_t header = AsfBeginObject(w, ASF_Header_Object);
  const std::size_t countAt = w.bytes.size();
  w.U32(0);
  w.U8(1);
  w.U8(2);
  DWORD objects = 0;

  std::size_t at = AsfBeginObject(w, ASF_File_Properties_Object);
  w.Guid(file.fileId);
  w.U64(file.fileSize);
  w.U64(file.creationDate);
  w.U64(file.packetCount);
  w.U64(file.playDuration);
  w.U64(file.sendDuration);
  w.U64(file.preroll);
  w.U32(file.flags);
  // Minimum and maximum packet size are equal, since the packetizer emits packets of one fixed
  // size.
  w.U32(file.packetSize);
  w.U32(file.packetSize);
  w.U32(file.maxBitrate);
  AsfEndObject(w, at);
  ++objects;

  for (const TAsfStream& s : streams) {
    at = AsfBeginObject(w, ASF_Stream_Properties_Object);
    w.Guid(s.streamType);
    w.Guid(ASF_No_Error_Correction);
    w.U64(0);
    w.U32(static_cast<DWORD>(s.typeData.size()));
    w.U32(0);
    w.U16(s.number & 0x7F);
    w.U32(0);
    w.Raw(s.typeData.data(), s.typeData.size());
    AsfEndObject(w, at);
    ++objects;
  }

  // Content description: the five known strings of the file.
  std::vector<BYTE> content[5];
  bool anyContent = false;
  std::vector<const TWmfAttribute*> extended, metadata;
  for (const TWmfAttribute& a : attributes) {
    const int ci = AsfContentIndex(a);
    // The first string with a known name takes its slot. A second one with that name finds the
    // slot filled, leaves text empty and falls through to the other lists, as does a string too
    // long for a WORD length.
    std::vector<BYTE> text = ci >= 0 && content[ci].empty() ? AsfZeroTerminated(a.value) : std::vector<BYTE>();
    if (!text.empty() && text.size() <= 0xFFFE) {
      content[ci] = std::move(text);
      anyContent = true;
    } else if (a.stream == 0 && a.type != WMT_TYPE_GUID && a.value.size() < 0xFFF0 && a.name.size() < 0x7FF0) {
      extended.push_back(&a);
    } else if (a.name.size() < 0x7FF0) {
      metadata.push_back(&a);
    }
  }
  if (anyContent) {
    at = AsfBeginObject(w, ASF_Content_Description_Object);
    // Each fits its WORD length: longer strings went to the other objects.
    for (const auto& c : content)
      w.U16(static_cast<WORD>(c.size()));
    for (const auto& c : content)
      w.Raw(c.data(), c.size());
    AsfEndObject(w, at);
    ++objects;
  }
  if (!extended.empty()) {
    at = AsfBeginObject(w, ASF_Extended_Content_Description_Object);
    w.U16(static_cast<WORD>(std::min<std::size_t>(extended.size(), 0xFFFF)));
    // Stops at the same bound as the count written above, so that the two agree.
    for (std::size_t i = 0; i < extended.size() && i < 0xFFFF; ++i) {
      const TWmfAttribute& a = *extended[i];
      const std::vector<BYTE> name = AsfName(a.name);
      const std::vector<BYTE> value = AsfDiskValue(a, false);
      w.U16(static_cast<WORD>(name.size()));
      w.Raw(name.data(), name.size());
      w.U16(AsfDiskType(a.type));
      w.U16(static_cast<WORD>(value.size()));
      w.Raw(value.data(), value.size());
    }
    AsfEndObject(w, at);
    ++objects;
  }

  // Header extension, with the per-stream metadata.
  at = AsfBeginObject(w, ASF_Header_Extension_Object);
  w.Guid(ASF_Reserved_1);
  w.U16(6);
  const std::size_t extSizeAt = w.bytes.size();
  w.U32(0);
  const std::size_t extStart = w.bytes.size();
  if (!metadata.empty()) {
    const std::size_t m = AsfBeginObject(w, ASF_Metadata_Object);
    w.U16(static_cast<WORD>(std::min<std::size_t>(metadata.size(), 0xFFFF)));
    for (std::size_t i = 0; i < metadata.size() && i < 0xFFFF; ++i) {
      const TWmfAttribute& a = *metadata[i];
      const std::vector<BYTE> name = AsfName(a.name);
      const std::vector<BYTE> value = AsfDiskValue(a, true);
      w.U16(0);
      w.U16(a.stream);
      w.U16(static_cast<WORD>(name.size()));
      w.U16(AsfDiskType(a.type));
      w.U32(static_cast<DWORD>(value.size()));
      w.Raw(name.data(), name.size());
      w.Raw(value.data(), value.size());
    }
    AsfEndObject(w, m);
  }
  // Counts the nested data alone. With no metadata it is 0, while the extension object itself is
  // 24 + 22 = 46 bytes.
  w.PatchU32(extSizeAt, static_cast<DWORD>(w.bytes.size() - extStart));
  AsfEndObject(w, at);
  ++objects;

  w.PatchU32(countAt, objects);
  // Must come before the data object is appended, or the header's size would include it.
  AsfEndObject(w, header);

  // The data object's header; its packets follow.
  w.Guid(ASF_Data_Object);
  w.U64(dataObjectSize);
  w.Guid(file.fileId);
  w.U64(file.packetCount);
  w.U16(0x0101);
  return std::move(w.bytes);
}

// ------------------------------------------------------------ packets
namespace {
constexpr std::size_t AsfPacketHeaderSize = 14;
constexpr std::size_t AsfPayloadHeaderSize = 17;
constexpr std::size_t AsfMaxPayloads = 63;
}  // namespace

// packetSize must exceed 14 + 17 = 31, so that a payload carries at least one byte and Add makes
// progress. The buffer is allocated once and reused for each packet.
AsfPacketizer::AsfPacketizer(DWORD packetSize, DWORD prerollMs, TEmit emit)
    : packetSize_(packetSize), preroll_(prerollMs), emit_(std::move(emit)), packet_(packetSize, 0) {}

// Leaves the padding length at offset 5 and the payload count at 13 to Flush, which is the first
// to know them.
void AsfPacketizer::Begin(DWORD timeMs) {
  BYTE* p = packet_.data();
  p[0] = 0x82;  // error correction data: 2 bytes
  p[1] = 0;
  p[2] = 0;
  p[3] = 0x11;  // several payloads, padding length as a WORD
  p[4] = 0x5D;  // replicated data length BYTE, offset DWORD, object number BYTE, stream BYTE
  rtl::SetLE32(p + 7, timeMs);  // send time: the first payload's
  rtl::SetLE16(p + 11, 0);
  used_ = AsfPacketHeaderSize;
  payloads_ = 0;
}

void AsfPacketizer::Add(WORD stream, QWORD timeMs, const BYTE* data, std::size_t size, bool keyframe) {
  // All fragments of one object share this number. It counts per stream and wraps after 255.
  const BYTE object = objectNumbers_[stream & 0x7F]++;
  const DWORD time = static_cast<DWORD>(timeMs + preroll_);
  std::size_t done = 0;
  // Runs at least once, so an empty object still produces one payload.
  do {
    if (payloads_ >= AsfMaxPayloads || used_ + AsfPayloadHeaderSize >= packetSize_)
      Flush();
    if (payloads_ == 0)
      Begin(time);
    // With 100-byte packets, an object of 150 bytes is cut into 69, 69 and 12. The last packet is
    // then filled to 43 bytes, and the next object continues there.
    const std::size_t chunk = std::min<std::size_t>(packetSize_ - used_ - AsfPayloadHeaderSize, size - done);
    BYTE* p = packet_.data() + used_;
    p[0] = static_cast<BYTE>((stream & 0x7F) | (keyframe ? 0x80 : 0));
    p[1] = object;
    rtl::SetLE32(p + 2, static_cast<DWORD>(done));
    p[6] = 8;
    rtl::SetLE32(p + 7, static_cast<DWORD>(size));
    rtl::SetLE32(p + 11, time);
    rtl::SetLE16(p + 15, static_cast<WORD>(chunk));
    if (chunk)
      std::memcpy(p + AsfPayloadHeaderSize, data + done, chunk);
    used_ += AsfPayloadHeaderSize + chunk;
    ++payloads_;
    done += chunk;
  } while (done < size);
}

void AsfPacketizer::Flush() {
  if (payloads_ == 0)
    return;
  BYTE* p = packet_.data();
  // What is unused becomes padding: 43 of 100 bytes used gives 57. The memset clears what an
  // earlier packet left in the reused buffer.
  rtl::SetLE16(p + 5, static_cast<WORD>(packetSize_ - used_));
  p[13] = static_cast<BYTE>(0x80 | payloads_);  // payload lengths as WORDs
  std::memset(p + used_, 0, packetSize_ - used_);
  payloads_ = 0;
  used_ = 0;
  ++packets_;
  // The receiver gets a pointer into packet_, which the next Begin overwrites, so it has to use or
  // copy the bytes during the call.
  emit_(p, packetSize_);
}

}  // namespace wmf
