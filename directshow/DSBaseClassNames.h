// Readable texts for DirectShow objects: display names of video FOURCCs and
// wave format tags, the interfaces an object answers, and one-line media type
// descriptions. Every table is constant data, readable from any thread; the
// look-ups cannot fail (an unknown code gets a generated text).
#pragma once

#include "directshow/DSBaseClass.h"
#include "rtl/Lists.h"

// The codec name of a video FOURCC (first character in the lowest byte);
// "<four characters> Unknown" for a code in no row.
String GGZGetVideoCodecName(Cardinal FourCC);
// The codec name of a wave format tag; "Format <tag> Unknown" for others.
String GFVGetAudioCodecName(Cardinal FormatTag);

// The unit's use count: every package that uses the unit starts it and closes
// it down; the last close-down answers true (the tables are constant data, so
// nothing else happens).
void DSBaseClassStartUp();
bool DSBaseClassCloseDown();
Integer DSBaseClassUseCount();

// Appends, in table order, the name of every known interface obj answers
// through QueryInterface (the list is not cleared). A QueryInterface that
// raises skips that row.
void DSGetInterfaceNames(IInterface* obj, TStringList* names);
// "Major Type: <label> - Sub Type: <label> Format: <format part>". Format
// blocks are read only when they are long enough for the fields shown.
String DSGetMediaTypeDescription(const AM_MEDIA_TYPE& mt);

namespace dsnames {
struct VideoCodecRow {
  const char* FourCC;
  const char* Name;
};
struct AudioCodecRow {
  Cardinal Tag;
  const char* Name;
};
struct InterfaceRow {
  const char* Name;
  GUID IID;
};
// The tables, for tests: pointer and row count.
const VideoCodecRow* VideoCodecTable(std::size_t& count);
const AudioCodecRow* AudioCodecTable(std::size_t& count);
const InterfaceRow* InterfaceTable(std::size_t& count);
}  // namespace dsnames
