// Internals shared by the sources of the Windows Media run time: buffers,
// media property objects, the profile model, the ASF attribute model.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/GZWMTypes.h"

namespace wmf {

// ------------------------------------------------------------ text
std::u16string ToU16(const std::string& s);
std::string FromU16(std::u16string_view s);
std::u16string_view U16View(LPCWSTR s);  // empty for nullptr
// The two-call text protocol: buffer nullptr (or too small) answers the
// characters needed with the zero; otherwise copies the text and its zero.
HRESULT CopyOutText(const std::u16string& text, WCHAR* buffer, DWORD* cch);
HRESULT CopyOutText(const std::u16string& text, WCHAR* buffer, WORD* cch);

// ------------------------------------------------------------ credentials
// Asks a credential callback for the user name and password of a site (each
// under 256 characters): S_OK with both in UTF-8, or the callback's failure
// with both empty. The callback's buffers are wiped before this returns; the
// caller wipes the password (WmfWipe) once it is used. Nothing is kept.
HRESULT WmfAcquireCredentials(IWMCredentialCallback* callback, const std::string& realm, const std::string& site,
                              HRESULT status, std::string& user, std::string& password);
// Overwrites the characters of a secret before its memory goes.
void WmfWipe(std::string& secret);

// ------------------------------------------------------------ buffer
class TWmfBuffer : public TInterfacedObject, public INSSBuffer {
public:
  FV_INTERFACES(INSSBuffer)
  // The bytes are not cleared: the writer of the buffer fills them.
  explicit TWmfBuffer(DWORD maxLength)
      : data_(new BYTE[maxLength > 0 ? maxLength : 1]), size_(maxLength), length_(maxLength) {}
  HRESULT GetLength(DWORD* pdwLength) override;
  HRESULT SetLength(DWORD dwLength) override;
  HRESULT GetMaxLength(DWORD* pdwLength) override;
  HRESULT GetBuffer(BYTE** ppdwBuffer) override;
  HRESULT GetBufferAndLength(BYTE** ppdwBuffer, DWORD* pdwLength) override;
  BYTE* Data() { return data_.get(); }
  DWORD Length() const { return length_; }
  // True when the caller's reference is the only one; the other holders'
  // releases then come before the caller's next use (it may fill the bytes
  // again).
  bool SoleHolder() noexcept;

private:
  std::unique_ptr<BYTE[]> data_;
  DWORD size_;
  DWORD length_;
};
Ref<INSSBuffer> MakeBuffer(const void* data, std::size_t size);
// A new empty buffer of `size` bytes handed out with its reference, for the
// writer's and the sinks' allocation methods.
HRESULT NewBuffer(DWORD size, INSSBuffer** pp);

// ------------------------------------------------------------ media type
// A media type with its own copy of the format block.
struct TWmfMediaType {
  GUID majortype{};
  GUID subtype{};
  bool fixedSizeSamples = true;
  bool temporalCompression = false;
  ULONG sampleSize = 0;
  GUID formattype{};
  std::vector<BYTE> format;

  // The wave format header (zeros when the block is shorter than 18 bytes).
  WAVEFORMATEX Wave() const;
  static TWmfMediaType FromWave(const WAVEFORMATEX& wf, const BYTE* extra, std::size_t extraSize,
                                const GUID& subtype);
  DWORD RecordSize() const { return static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + format.size()); }
  // Writes the record with its format block right after it.
  HRESULT Get(WM_MEDIA_TYPE* pType, DWORD* pcbType) const;
  HRESULT Set(const WM_MEDIA_TYPE* pType);
};

// Input (or output) properties: a media type with a connection name.
class TWmfMediaProps : public TInterfacedObject, public IWMInputMediaProps, public IWMOutputMediaProps {
public:
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override;
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }
  HRESULT GetType(GUID* pguidType) override;
  HRESULT GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcbType) override;
  HRESULT SetMediaType(WM_MEDIA_TYPE* pType) override;
  HRESULT GetConnectionName(WCHAR* pwszName, WORD* pcchName) override;
  HRESULT GetGroupName(WCHAR* pwszName, WORD* pcchName) override;
  HRESULT GetStreamGroupName(WCHAR* pwszName, WORD* pcchName) override;

  TWmfMediaType Type;
  std::u16string Connection;
};

// ------------------------------------------------------------ profile
class TWmfStreamConfig : public TInterfacedObject, public IWMStreamConfig, public IWMMediaProps {
public:
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override;
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }
  HRESULT GetStreamType(GUID* pguidStreamType) override;
  HRESULT GetStreamNumber(WORD* pwStreamNum) override;
  HRESULT SetStreamNumber(WORD wStreamNum) override;
  HRESULT GetStreamName(WCHAR* pwszStreamName, WORD* pcchStreamName) override;
  HRESULT SetStreamName(LPCWSTR pwszStreamName) override;
  HRESULT GetConnectionName(WCHAR* pwszInputName, WORD* pcchInputName) override;
  HRESULT SetConnectionName(LPCWSTR pwszInputName) override;
  HRESULT GetBitrate(DWORD* pdwBitrate) override;
  HRESULT SetBitrate(DWORD pdwBitrate) override;
  HRESULT GetBufferWindow(DWORD* pmsBufferWindow) override;
  HRESULT SetBufferWindow(DWORD msBufferWindow) override;
  HRESULT GetType(GUID* pguidType) override;
  HRESULT GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcbType) override;
  HRESULT SetMediaType(WM_MEDIA_TYPE* pType) override;

  GUID StreamType{};
  WORD Number = 0;
  std::u16string Name;
  std::u16string Connection;
  DWORD Bitrate = 0;
  DWORD BufferWindow = 3000;
  TWmfMediaType Type;
};

class TWmfProfile : public TInterfacedObject, public IWMProfile {
public:
  FV_INTERFACES(IWMProfile)
  HRESULT GetVersion(WMT_VERSION* pdwVersion) override;
  HRESULT GetName(WCHAR* pwszName, DWORD* pcchName) override;
  HRESULT SetName(LPCWSTR pwszName) override;
  HRESULT GetDescription(WCHAR* pwszDescription, DWORD* pcchDescription) override;
  HRESULT SetDescription(LPCWSTR pwszDescription) override;
  HRESULT GetStreamCount(DWORD* pcStreams) override;
  HRESULT GetStream(DWORD dwStreamIndex, IWMStreamConfig** ppConfig) override;
  HRESULT GetStreamByNumber(WORD wStreamNum, IWMStreamConfig** ppConfig) override;
  HRESULT RemoveStream(IWMStreamConfig* pConfig) override;
  HRESULT RemoveStreamByNumber(WORD wStreamNum) override;
  HRESULT AddStream(IWMStreamConfig* pConfig) override;
  HRESULT ReconfigStream(IWMStreamConfig* pConfig) override;
  HRESULT CreateNewStream(REFGUID guidStreamType, IWMStreamConfig** ppConfig) override;

  WMT_VERSION Version = WMT_VER_9_0;
  std::u16string Name;
  std::u16string Description;
  std::vector<Ref<TWmfStreamConfig>> Streams;
};

// A copy of any profile's streams (ours are copied field by field; a foreign
// one through its interfaces). Null when a stream cannot be read.
Ref<TWmfProfile> CopyProfile(IWMProfile* profile);

// The profile XML (PRX) parser and writer. Parse answers NS_E_INVALID_PROFILE
// for text that is not a well-formed profile.
HRESULT ParseProfileXml(std::u16string_view text, Ref<TWmfProfile>& out);
std::u16string ProfileToXml(const TWmfProfile& profile);

// The system profiles of this run time.
struct TWmfSystemProfile {
  const char* name;
  WORD formatTag;  // WAVE_FORMAT_PCM, 0x0161 (WMA 2)
  WORD channels;
  DWORD rate;
  DWORD bitrate;  // bits per second
};
const std::vector<TWmfSystemProfile>& SystemProfiles();
Ref<TWmfProfile> MakeAudioProfile(const TWmfSystemProfile& p);

HRESULT CreateProfileManager(IWMProfileManager** ppProfileManager);

// ------------------------------------------------------------ attributes
// One header attribute (stream 0: the file).
struct TWmfAttribute {
  WORD stream = 0;
  std::u16string name;
  WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
  WORD language = 0;
  std::vector<BYTE> value;
};

// Checks a value's size against its type: DWORD/BOOL 4, QWORD 8, WORD 2,
// GUID 16, STRING an even count, BINARY anything.
bool AttributeValueValid(WMT_ATTR_DATATYPE type, std::size_t size);

// The attribute list of a header: add, modify, delete and ask, as the header
// interfaces do. Not locked: its owner locks.
class TWmfAttributeList {
public:
  WORD Count(WORD stream) const;
  // nullptr when out of range.
  const TWmfAttribute* At(WORD stream, WORD index) const;
  const TWmfAttribute* Find(WORD stream, std::u16string_view name) const;
  HRESULT Add(WORD stream, std::u16string_view name, WORD* index, WMT_ATTR_DATATYPE type, WORD lang,
              const BYTE* value, DWORD size);
  HRESULT Set(WORD stream, std::u16string_view name, WMT_ATTR_DATATYPE type, const BYTE* value, DWORD size);
  HRESULT Modify(WORD stream, WORD index, WMT_ATTR_DATATYPE type, WORD lang, const BYTE* value, DWORD size);
  HRESULT Delete(WORD stream, WORD index);
  const std::vector<TWmfAttribute>& All() const { return list_; }
  std::vector<TWmfAttribute>& All() { return list_; }

private:
  std::vector<TWmfAttribute> list_;
};

// The header calls of a list (GetAttributeByIndexEx and friends), shared by
// the writer and the reader.
HRESULT AttributeByIndexEx(const TWmfAttributeList& list, WORD stream, WORD index, LPWSTR name, WORD* nameLen,
                           WMT_ATTR_DATATYPE* type, WORD* lang, BYTE* value, DWORD* size);
HRESULT AttributeByName(const TWmfAttributeList& list, WORD* stream, LPCWSTR name, WMT_ATTR_DATATYPE* type,
                        BYTE* value, WORD* size);
HRESULT AttributeByIndex(const TWmfAttributeList& list, WORD index, WORD* stream, WCHAR* name, WORD* nameLen,
                         WMT_ATTR_DATATYPE* type, BYTE* value, WORD* size);

}  // namespace wmf
