// Our ASF container code: the header (file properties, one stream-properties
// object per stream, the header extension with per-stream typed metadata,
// content descriptions) and the data object of fixed-size packets, written
// by AsfBuildHeader and AsfPacketizer and read back by AsfParseHeader and
// AsfParsePacket. Plain code: no locks, no threads.
//
// The parsers never read past the bytes they are given: lengths and counts
// read from the input are checked against what remains.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/wmf/WmfInternal.h"

namespace wmf {

constexpr GUID ASF_Header_Object = GUID::Literal("{75B22630-668E-11CF-A6D9-00AA0062CE6C}");
constexpr GUID ASF_Data_Object = GUID::Literal("{75B22636-668E-11CF-A6D9-00AA0062CE6C}");
constexpr GUID ASF_File_Properties_Object = GUID::Literal("{8CABDCA1-A947-11CF-8EE4-00C00C205365}");
constexpr GUID ASF_Stream_Properties_Object = GUID::Literal("{B7DC0791-A9B7-11CF-8EE6-00C00C205365}");
constexpr GUID ASF_Header_Extension_Object = GUID::Literal("{5FBF03B5-A92E-11CF-8EE3-00C00C205365}");
constexpr GUID ASF_Content_Description_Object = GUID::Literal("{75B22633-668E-11CF-A6D9-00AA0062CE6C}");
constexpr GUID ASF_Extended_Content_Description_Object =
    GUID::Literal("{D2D0A440-E307-11D2-97F0-00A0C95EA850}");
constexpr GUID ASF_Metadata_Object = GUID::Literal("{C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA}");
constexpr GUID ASF_Metadata_Library_Object = GUID::Literal("{44231C94-9498-49D1-A141-1D134E457054}");
constexpr GUID ASF_Audio_Media = GUID::Literal("{F8699E40-5B4D-11CF-A8FD-00805F5C442B}");
constexpr GUID ASF_No_Error_Correction = GUID::Literal("{20FB5700-5B55-11CF-A8FD-00805F5C442B}");
constexpr GUID ASF_Reserved_1 = GUID::Literal("{ABD3D211-A9BA-11CF-8EE6-00C00C205365}");

constexpr DWORD ASF_FLAG_BROADCAST = 0x1;
constexpr DWORD ASF_FLAG_SEEKABLE = 0x2;
constexpr std::size_t ASF_DATA_HEADER_SIZE = 50;  // the data object's own header

struct TAsfFileInfo {
  GUID fileId{};
  QWORD fileSize = 0;
  QWORD creationDate = 0;  // 100 ns since 1601
  QWORD packetCount = 0;
  QWORD playDuration = 0;  // 100 ns, preroll included
  QWORD sendDuration = 0;  // 100 ns
  QWORD preroll = 0;       // ms
  DWORD flags = 0;
  DWORD packetSize = 0;
  DWORD maxBitrate = 0;
};

struct TAsfStream {
  WORD number = 0;      // 1..127
  GUID streamType{};    // ASF_Audio_Media for audio
  std::vector<BYTE> typeData;  // the WAVEFORMATEX and its extra bytes for audio
  DWORD bitrate = 0;
};

// The header object and the data object's header, in one block: the packets
// follow it. The same inputs give the same size, so a final header (sizes
// filled in) replaces the first one in place.
std::vector<BYTE> AsfBuildHeader(const TAsfFileInfo& file, const std::vector<TAsfStream>& streams,
                                 const std::vector<TWmfAttribute>& attributes, QWORD dataObjectSize);

// Cuts media objects into payloads of fixed-size packets (several payloads
// per packet, an object split across packets when it does not fit).
class AsfPacketizer {
public:
  using TEmit = std::function<void(const BYTE* packet, std::size_t size)>;
  AsfPacketizer(DWORD packetSize, DWORD prerollMs, TEmit emit);
  // One media object of a stream at its presentation time (ms, before preroll).
  void Add(WORD stream, QWORD timeMs, const BYTE* data, std::size_t size, bool keyframe);
  // Emits the packet being filled, padded (nothing when it is empty).
  void Flush();
  QWORD PacketCount() const { return packets_; }

private:
  void Begin(DWORD timeMs);
  DWORD packetSize_;
  DWORD preroll_;
  TEmit emit_;
  // The packet being filled: its header, then the payloads as they come;
  // the count, padding and send time are patched when it is emitted.
  std::vector<BYTE> packet_;
  std::size_t used_ = 0;
  std::size_t payloads_ = 0;
  std::vector<BYTE> objectNumbers_ = std::vector<BYTE>(128, 0);
  QWORD packets_ = 0;
};

// What a header holds.
struct TAsfHeaderInfo {
  TAsfFileInfo file;
  std::vector<TAsfStream> streams;
  TWmfAttributeList attributes;
  std::size_t headerSize = 0;  // the header object's size
  std::size_t dataOffset = 0;  // where the first packet starts
  QWORD dataPacketCount = 0;   // as the data object states it
};

// Parses the header object (and the data object's header when it follows
// in the buffer). NS_E_INVALID_DATA for damaged input; S_FALSE when the
// buffer ends before the header does (*needed then holds the header's size
// when known).
HRESULT AsfParseHeader(const BYTE* data, std::size_t size, TAsfHeaderInfo& out, std::size_t* needed = nullptr);

// One payload (or a fragment of one) read from a packet.
struct TAsfPayload {
  WORD stream = 0;
  BYTE object = 0;
  DWORD offset = 0;
  DWORD objectSize = 0;
  DWORD timeMs = 0;
  bool keyframe = false;
  const BYTE* data = nullptr;
  std::size_t size = 0;
};
// Parses one packet of the given size; NS_E_INVALID_DATA when damaged.
HRESULT AsfParsePacket(const BYTE* data, std::size_t size, std::vector<TAsfPayload>& out);

// Little-endian writer helpers, shared by the muxer and the profile code.
struct TAsfWriter {
  std::vector<BYTE> bytes;
  void U8(BYTE v) { bytes.push_back(v); }
  void U16(WORD v);
  void U32(DWORD v);
  void U64(QWORD v);
  void Guid(const GUID& g);
  void Raw(const void* p, std::size_t n);
  void PatchU32(std::size_t at, DWORD v);
  void PatchU64(std::size_t at, QWORD v);
};

}  // namespace wmf
