// The Windows Media reader player base, its callback object and the header
// attribute list.
#include "media/PXASFPlayer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "pins/CVStdOperations.h"
#include "rtl/ByteOrder.h"
#include "rtl/SysUtils.h"

namespace {

// The reader's callback: statuses, samples and credential requests go to the
// player until it detaches; the mutex makes the detach wait for a callback
// in progress.
class TPXASFPlayerCallBack : public TInterfacedObject, public IWMReaderCallback, public IWMCredentialCallback {
public:
  FV_INTERFACES(IWMReaderCallback, IWMStatusCallback, IWMCredentialCallback)
  explicit TPXASFPlayerCallBack(TPXASFBasicPlayer* AOwner) : FOwner(AOwner) {}
  HRESULT OnStatus(WMT_STATUS Status, HRESULT hr, WMT_ATTR_DATATYPE type, BYTE* value, void* ctx) override {
    return FOwner.Call(S_OK, [&](TPXASFBasicPlayer* o) { return o->OnStatus(Status, hr, type, value, ctx); });
  }
  HRESULT OnSample(DWORD output, QWORD time, QWORD duration, DWORD flags, INSSBuffer* sample, void* ctx) override {
    return FOwner.Call(S_OK, [&](TPXASFBasicPlayer* o) {
      return o->DeliverSample(output, static_cast<Int64>(time), static_cast<Int64>(duration), flags, sample, ctx);
    });
  }
  HRESULT AcquireCredentials(WCHAR*, WCHAR*, WCHAR* user, DWORD cchUser, WCHAR* password, DWORD cchPassword, HRESULT,
                             DWORD* flags) override {
    // Unlike statuses and samples, which fall back to S_OK, a credential request that finds no
    // player falls back to E_FAIL, since nothing was filled in.
    return FOwner.Call(E_FAIL, [&](TPXASFBasicPlayer* o) {
      return PXWMFAnswerCredentials(o->Credentials(), user, cchUser, password, cchPassword, flags);
    });
  }
  void Detach() { FOwner.Detach(); }

private:
  TPXWMFCallbackOwner<TPXASFBasicPlayer> FOwner;
};

// A GUID as the header stores it (little-endian fields, then 8 bytes).
GUID PXASFReadGuid(const BYTE* AValue) {
  // The fields sit at offsets 0, 4, 6 and 8, so the caller must have checked for 16 readable
  // bytes, as PXASFMakeAttribute does.
  GUID g{};
  g.D1 = rtl::GetLE32(AValue);
  g.D2 = rtl::GetLE16(AValue + 4);
  g.D3 = rtl::GetLE16(AValue + 6);
  std::memcpy(g.D4, AValue + 8, 8);
  return g;
}

}  // namespace

// ------------------------------------------------------------ attributes
TPXASFAttribute* PXASFMakeAttribute(const String& AName, Integer AChannel, WMT_ATTR_DATATYPE AType,
                                    const BYTE* AValue, DWORD ALength) {
  // A null value with length 0 passes: it yields an empty string or binary attribute, while the
  // fixed-size types then fail their length check.
  if (!AValue && ALength > 0)
    return nullptr;
  // The byte count each fixed-size type needs; a shorter value gives nothing.
  const DWORD need = AType == WMT_TYPE_WORD ? 2 : AType == WMT_TYPE_QWORD ? 8 : AType == WMT_TYPE_GUID ? 16 : 4;
  switch (AType) {
    case WMT_TYPE_DWORD:
    case WMT_TYPE_WORD:
    case WMT_TYPE_QWORD: {
      if (ALength < need)
        return nullptr;
      // Values are widened without sign: a DWORD of 0xFFFFFFFF becomes 4294967295, not -1. A QWORD
      // is joined from two halves, so the bytes 01 00 00 00 02 00 00 00 give 1 + 2 * 2^32 =
      // 8589934593.
      std::uint64_t v = need == 2 ? rtl::GetLE16(AValue) : rtl::GetLE32(AValue);
      if (need == 8)
        v |= std::uint64_t{rtl::GetLE32(AValue + 4)} << 32;
      return Create<TPXASFInt64Attribute>(AName, AChannel, static_cast<Int64>(v));
    }
    case WMT_TYPE_BOOL:
      // A BOOL takes four bytes here, and a nonzero value in them counts as true.
      return ALength < need ? nullptr : Create<TPXASFBooleanAttribute>(AName, AChannel, rtl::GetLE32(AValue) != 0);
    case WMT_TYPE_GUID:
      return ALength < need ? nullptr : Create<TPXASFGUIDAttribute>(AName, AChannel, PXASFReadGuid(AValue));
    case WMT_TYPE_STRING: {
      std::u16string text;
      // Reads whole UTF-16 units up to the first zero or the end, so a missing terminator does no
      // harm. An odd last byte is dropped: 5 bytes give at most two units.
      for (DWORD i = 0; i + 1 < ALength; i += 2) {
        const char16_t c = static_cast<char16_t>(rtl::GetLE16(AValue + i));
        if (c == 0)
          break;
        text.push_back(c);
      }
      return Create<TPXASFStringAttribute>(AName, AChannel, UTF16ToUTF8(text));
    }
    case WMT_TYPE_BINARY:
      return Create<TPXASFBinaryAttribute>(AName, AChannel, BYTE_ARRAY(AValue, AValue + ALength));
    default:
      // Callers must expect null for a type not handled here; CheckList leaves such an attribute
      // out of the list.
      return nullptr;
  }
}

// Fills the list on first use. If the lock is refused or there is no header yet, it returns
// without setting FPopulated, so a later call tries again.
void TPXASFAttributes::CheckList() {
  if (FPopulated.load())
    return;
  // Held for the whole walk, because ReleaseReader, which drops the header, is called under the
  // player's write or stop lock. The list mutex is taken after the player's lock; keep that order,
  // or two threads could block each other.
  auto r = FPlayer->Lock()->ReadLock();
  IWMHeaderInfo3* header = FPlayer->HeaderInfo();
  if (!r || !header)
    return;
  std::lock_guard g(FListMutex);
  // Tested again because another thread may have filled the list while this one waited for the
  // mutex.
  if (FPopulated.load())
    return;
  FList.clear();
  // Stream numbers up to the channel count, as the stored behaviour has it.
  const Integer last = FPlayer->ChannelCount();
  // Stream 0 holds the attributes of the file as a whole, so two channels mean streams 0, 1 and 2.
  // The upper bound keeps the cast to WORD from wrapping round to 0.
  for (Integer s = 0; s <= last && s <= 0xFFFF; ++s) {
    const WORD stream = static_cast<WORD>(s);
    WORD count = 0;
    // A stream number the header does not know is passed over; the others are still read.
    if (Failed(header->GetAttributeCountEx(stream, &count)))
      continue;
    for (WORD i = 0; i < count; ++i) {
      WORD nameLength = 0;
      DWORD valueLength = 0;
      WMT_ATTR_DATATYPE type = 0;
      WORD language = 0;
      // The first call passes no buffers and only asks for the two lengths, the name's in
      // characters and the value's in bytes.
      if (Failed(header->GetAttributeByIndexEx(stream, i, nullptr, &nameLength, &type, &language, nullptr,
                                               &valueLength)))
        continue;
      // One spare element each: the name is then terminated in any case, and an empty value still
      // has a real buffer to pass.
      std::u16string name(nameLength + 1u, u'\0');
      BYTE_ARRAY value(valueLength + 1u, 0);
      if (Failed(header->GetAttributeByIndexEx(stream, i, name.data(), &nameLength, &type, &language, value.data(),
                                               &valueLength)))
        break;
      // The reported name length counts the terminator, so the name is cut at its first zero
      // instead.
      name.resize(std::char_traits<char16_t>::length(name.c_str()));
      // Drops the spare byte and keeps the size within the buffer even if the second call reports
      // a larger length: 16 bytes are read into 17 and cut back to 16.
      value.resize(std::min<std::size_t>(valueLength, value.size() - 1));
      if (TPXASFAttribute* attribute =
              PXASFMakeAttribute(UTF16ToUTF8(name), s, type, value.data(), static_cast<DWORD>(value.size())))
        FList.emplace_back(attribute);
    }
  }
  // Set last, once the list is complete, because the first test reads it without the mutex. A file
  // with no attributes counts as filled too.
  FPopulated.store(true);
}

Integer TPXASFAttributes::Count() {
  CheckList();
  std::lock_guard g(FListMutex);
  return static_cast<Integer>(FList.size());
}

// The list keeps ownership, so the pointer is good only until the list is cleared, which Open and
// ReleaseReader do.
TPXASFAttribute* TPXASFAttributes::GetItem(Integer AIndex) {
  CheckList();
  std::lock_guard g(FListMutex);
  // The list may have changed since the caller asked for Count, so the index is checked here under
  // the mutex.
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= FList.size())
    throw EListError(Format("List index out of bounds (%d)", {AIndex}));
  return FList[static_cast<std::size_t>(AIndex)].get();
}

// ------------------------------------------------------------ player
TPXASFBasicPlayer::TPXASFBasicPlayer(TComponent* AOwner) : TPXWMFBaseComponent(AOwner) {
  FAttributes.reset(Create<TPXASFAttributes>(this));
  FCredentials = Create<TPXASFCredentials>(this, FLock);
  FAudioBufferQueue.reset(Create<TPXDSBufferQueue>());
  // The pins' events lead to the same setters that write back to the pins. The setters return at
  // once when the value is unchanged, which ends the round.
  FEnablePin.reset(
      Create<TCVBoolStatePin>(this, FLock, TCVBoolChangeEvent([this](TCVPin*, bool v, bool) { SetEnabled(v); })));
  FPausePin.reset(
      Create<TCVBoolStatePin>(this, FLock, TCVBoolChangeEvent([this](TCVPin*, bool v, bool) { SetPaused(v); })));
  FFileNamePin.reset(Create<TCVStringSinkPin>(
      this, FLock, TCVStringChangeEvent([this](TCVPin*, const String& v, bool) { SetFileName(v); })));
  FClockPin.reset(Create<TCVClockSinkPin>(this, FLock, TCVClockEvent([this](TCVPin* p) { OnClockEvent(p); })));
  FClockPin->OnPinNotificationEvent = [this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
    return ClockDispatchOperation(s, id, op, st);
  };
  FProgressPin.reset(Create<TCVInt64TimeRangedStatePin>(
      this, FLock,
      TCVInt64DateTimeValueRangeChangeEvent(
          [this](TCVPin* p, Int64 v, Int64 mn, Int64 mx, TDateTime t0, TDateTime t1, bool a, bool c) {
            OnProgressEvent(p, v, mn, mx, t0, t1, a, c);
          })));
  // The callback holds a plain pointer to this player, so BeforeDestruction has to detach it
  // before anything is torn down.
  FPlayerCallBack = Ref<IWMReaderCallback>(Create<TPXASFPlayerCallBack>(this));
  // At design time neither notifier exists, hence the null tests in IntStop and BeforeDestruction.
  if (!Designing()) {
    FProgressNotifyThread.reset(
        Create<TTRMainThreadNotify>(TNotifyEvent([this](TObject* s) { SyncProgressEvent(s); })));
    FNotifyThread = TTRNotifyThread::New(this, [this](TObject* s) { NotifyThreadEvent(s); });
  }
}

TPXASFBasicPlayer::~TPXASFBasicPlayer() {
  FCredentials->Free();
}

void TPXASFBasicPlayer::BeforeDestruction() {
  // Nothing the reader reports from here on reaches the player.
  if (auto* cb = dynamic_cast<TPXASFPlayerCallBack*>(FPlayerCallBack.get()))
    cb->Detach();
  {
    auto s = FLock->StopLock();
    // Close does nothing for a player that is not open, so ReleaseReader follows to take a reader
    // that is still there; after a full Close it finds none and returns.
    Close();
    ReleaseReader();
  }
  if (FNotifyThread) {
    FNotifyThread->Terminate();
    FNotifyThread.reset();
  }
  FProgressNotifyThread.reset();
  FPlayerCallBack = nullptr;
  TPXWMFBaseComponent::BeforeDestruction();
}

void TPXASFBasicPlayer::CreateStart(bool AFromConstructor) {
  if (AFromConstructor)
    FEnabled.store(false);  // made in code: it never starts by itself
  TPXWMFBaseComponent::CreateStart(AFromConstructor);
  // SetEnabled only stores the flag while loading, so the start it held back is made here.
  if (Enabled())
    TryStart(false);
}

void TPXASFBasicPlayer::HandleStatusEvent(TObject*, Integer AStatus) {
  // The handler is held in a local copy, so it may replace OnPlayerStatus while it runs.
  if (auto handler = OnPlayerStatus())
    handler(this, static_cast<TPXWMFStatus>(AStatus));
}

void TPXASFBasicPlayer::SetEnabled(bool Value) {
  auto w = FLock->WriteLock();
  if (!w || Value == FEnabled.load())
    return;
  FEnabled.store(Value);
  // A start that leaves FRunning false takes the flag back. The code below then stops what was
  // begun, and the pin shows false although true was asked for.
  if (!Designing() && !Loading() && FEnabled.load()) {
    TryStart(!FRestartOnNewFile.load());
    if (!FRunning.load())
      FEnabled.store(false);
  }
  if (!FEnabled.load())
    IntStop();
  FEnablePin->SetValue(FEnabled.load());
}

void TPXASFBasicPlayer::SetFileName(const String& Value) {
  auto w = FLock->WriteLock();
  if (!w || Value == FFileName)
    return;
  FFileName = Value;
  // A disabled player only keeps the name; Open reads it when it next runs.
  if (!Enabled())
    return;
  if (FRestartOnNewFile.load()) {
    // The restart goes through the setter so that the enable pin shows false and then true; the
    // other branch restarts without touching the pin.
    SetEnabled(false);
    SetEnabled(true);
  } else if (!Designing() && !Loading()) {
    IntStop();
    TryStart(true);
  }
}

void TPXASFBasicPlayer::SetPaused(bool Value) {
  auto w = FLock->WriteLock();
  if (!w || Value == Paused())
    return;
  if (FRunning.load()) {
    if (Value)
      Pause();
    else
      Resume();
    return;
  }
  // With nothing running there is no reader to halt, so the wish is only recorded and shown on the
  // pin.
  FPaused.store(Value);
  FPausePin->SetValue(Value);
}

void TPXASFBasicPlayer::Pause() {
  auto w = FLock->WriteLock();
  if (!w)
    return;
  // The reader is halted before the pause is announced to the outputs.
  if (FReader)
    FReader->Pause();
  FPaused.store(true);
  if (Enabled())
    SendPauseOperation();
}

void TPXASFBasicPlayer::Resume() {
  auto w = FLock->WriteLock();
  if (!w)
    return;
  if (FReader)
    FReader->Resume();
  FPaused.store(false);
  SendResumeOutput();
}

void TPXASFBasicPlayer::SetOpened(bool Value) {
  auto w = FLock->WriteLock();
  if (!w)
    return;
  if (Value)
    Open();
  else
    Close();
}

// Turns the reader's asynchronous open into a blocking one: it starts the open, then waits for
// OnStatus, called by the reader, to store a result and set the event. Returns false on a failure
// or timeout, and rethrows on this thread what ReaderOpened threw.
bool TPXASFBasicPlayer::Open() {
  auto w = FLock->WriteLock();
  if (!w)
    return false;
  if (FOpened.load())
    return true;
  // A reader a failed open left (none with the rule below) goes first.
  ReleaseReader();
  FAttributes->ClearList();
  FCurTime.store(0);
  FIsPump.store(true);
  HRESULT hr = WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, reinterpret_cast<IWMReader**>(FReader.out()));
  // Success without a reader is treated as a failure too and reported as E_FAIL.
  if (Failed(hr) || !FReader) {
    FReader = nullptr;
    Error("Failed to create reader.", Failed(hr) ? hr : E_FAIL);
    return false;
  }
  // The three extra interfaces are optional: a missing one only warns, and the methods that use
  // them test for null.
  hr = FReader->QueryInterface(IWMReaderAdvanced::IID, reinterpret_cast<void**>(FAdvancedReader.out()));
  if (Failed(hr))
    Warning("Failed to query for advanced reader.", hr);
  hr = FReader->QueryInterface(IWMReaderAdvanced2::IID, reinterpret_cast<void**>(FAdvancedReader2.out()));
  if (Failed(hr))
    Warning("Failed to query for advanced reader 2.", hr);
  hr = FReader->QueryInterface(IWMHeaderInfo3::IID, reinterpret_cast<void**>(FHeaderInfo3.out()));
  if (Failed(hr))
    Warning("Failed to query for IWMHeaderInfo3.", hr);
  // The event, result and error are cleared before the reader's Open, since its report can arrive
  // before that call returns and must not be wiped.
  FOpenedEvent.ResetEvent();
  FOpenResult.store(false);
  {
    std::lock_guard g(FOpenErrorMutex);
    FOpenError = nullptr;
  }
  const String name = FFileName;
  hr = FReader->Open(UTF8ToUTF16(name).c_str(), FPlayerCallBack.get(), nullptr);
  if (Failed(hr)) {
    ReleaseReader();
    Error(Format("Failed to open %s", {name}), hr);
    return false;
  }
  const Integer timeout = Timeout();
  // A negative timeout is raised to 0, since -1 as a Cardinal would be a wait of 4294967295. The
  // write lock is held during the wait, so ReaderOpened must not wait for it on the reader's
  // thread.
  FOpenedEvent.WaitFor(timeout > 0 ? static_cast<Cardinal>(timeout) : 0);
  if (FOpenResult.load()) {
    // Set before IntOpen, so code run from there already sees an open player.
    FOpened.store(true);
    IntOpen();
    return true;
  }
  // Failed or timed out: the reader goes now, so that a late report or a
  // reader released only at the player's end cannot reach a player gone.
  FOpened.store(false);
  ReleaseReader();
  std::exception_ptr error;
  {
    // Collected only after the reader is closed, so an error stored by a late OnStatus is still
    // found. The exchange leaves nothing behind for the next open.
    std::lock_guard g(FOpenErrorMutex);
    error = std::exchange(FOpenError, nullptr);
  }
  if (error)
    std::rethrow_exception(error);
  return false;
}

// Called by the reader through the callback object. Exceptions are held here, because they must
// not pass through a COM call.
HRESULT TPXASFBasicPlayer::OnStatus(WMT_STATUS AStatus, HRESULT, WMT_ATTR_DATATYPE, BYTE*, void*) {
  try {
    if (AStatus == WMT_OPENED) {
      try {
        ReaderOpened();
        // Stored before the event is set, because Open reads it as soon as it wakes.
        FOpenResult.store(true);
      } catch (...) {
        // The open failed: wake the waiting Open at once, which raises it.
        {
          std::lock_guard g(FOpenErrorMutex);
          FOpenError = std::current_exception();
        }
        FOpenedEvent.SetEvent();
        // Returns before QueueStatus, so an open that failed in ReaderOpened is not announced as
        // WMT_OPENED.
        return S_OK;
      }
      FOpenedEvent.SetEvent();
    } else if (AStatus == WMT_ERROR) {
      // Wakes a waiting Open at once instead of letting it run into its timeout.
      FOpenResult.store(false);
      FOpenedEvent.SetEvent();
    }
    QueueStatus(AStatus);
  } catch (...) {
  }
  return S_OK;
}

HRESULT TPXASFBasicPlayer::DeliverSample(DWORD AOutputNum, Int64 ASampleTime, Int64 ASampleDuration, DWORD AFlags,
                                         INSSBuffer* ASample, void* AContext) {
  try {
    // A descendant's ProcessSample may throw; the reader then gets E_FAIL instead of an exception.
    return ProcessSample(AOutputNum, ASampleTime, ASampleDuration, AFlags, ASample, AContext);
  } catch (...) {
    return E_FAIL;
  }
}

void TPXASFBasicPlayer::Close() {
  auto w = FLock->WriteLock();
  if (!w || !FOpened.load())
    return;
  // Stopping needs the reader, so it comes before the release. FOpened is cleared in between,
  // because ReleaseReader gives up the lock and another thread entering then must see a closed
  // player.
  IntStop();
  FOpened.store(false);
  ReleaseReader();
}

void TPXASFBasicPlayer::ReleaseReader() {
  // The reader is moved to a local and the members are cleared while the lock is still held, so a
  // thread that enters during the unlocked Close finds no reader to use.
  Ref<IWMReader> reader = std::move(FReader);
  FReader = nullptr;
  FAttributes->ClearList();
  FAdvancedReader = nullptr;
  FAdvancedReader2 = nullptr;
  FHeaderInfo3 = nullptr;
  if (!reader)
    return;
  // The reader's Close waits for its thread, which may be inside a
  // ProcessSample that wants the component lock.
  auto u = FLock->UnlockAll();
  reader->Close();
  // Dropped by hand while the lock is still given up, because locals are destroyed in reverse
  // order and the reference would otherwise outlive the unlocking.
  reader = nullptr;
}

void TPXASFBasicPlayer::IntStop() {
  auto s = FLock->StopLock();
  if (!FReader)
    return;
  FReader->Stop();
  // From here Pump and MasterPump do nothing and CurrentTime answers 0.
  FRunning.store(false);
  if (FProgressNotifyThread)
    FProgressNotifyThread->Notify(false);
  // Tells the clock source that this player needs no more ticks.
  FClockPin->Notify(MakeOp<TCVClockNeededOperation>(false));
}

void TPXASFBasicPlayer::StopBuffering() {
  auto r = FLock->ReadLock();
  if (FAdvancedReader2)
    FAdvancedReader2->StopBuffering();
}

void TPXASFBasicPlayer::Pump() {
  if (FRunning.load() && ClockSource() == csExternal)
    IntPump();
}

void TPXASFBasicPlayer::OnClockEvent(TCVPin*) {
  if (ClockSource() == csExternal)
    IntPump();
}

void TPXASFBasicPlayer::IntPump() {
  auto w = FLock->WriteLock();
  // A step of 0 switches pumping off.
  const Int64 step = FPumpStepTime.load();
  if (!w || step == 0)
    return;
  // fetch_add returns the old time, so the step is added again to get the new one. In units of 100
  // ns, a time of 0 and a step of 400000 deliver 400000, which is 40 ms.
  const Int64 now = FCurTime.fetch_add(step) + step;
  if (FAdvancedReader)
    FAdvancedReader->DeliverTime(static_cast<QWORD>(now));
}

TCVNotifyResult TPXASFBasicPlayer::ClockDispatchOperation(TCVBasicPin*, PDataTypeID, const OpRef& Operation,
                                                          TCVNotifyState) {
  // Clock operations get no answer here. Other operations are answered with whether ticks are
  // wanted, which is the case while the player is enabled and not paused.
  if (!OpIs<TCVClockOperation>(Operation))
    FClockPin->Notify(MakeOp<TCVClockNeededOperation>(Enabled() && !Paused()));
  return 0;
}

void TPXASFBasicPlayer::MasterPump(TCVBasicPin* Sender, TObject* ASource, Cardinal AOperationID) {
  auto w = FLock->WriteLock();
  if (!w || !FRunning.load())
    return;
  // One operation may arrive more than once, so a repeated ID does not advance the time again:
  // after a fresh start the IDs 7, 7, 8 pump twice. FFirstRequest lets the first one through even
  // if it equals an ID left from an earlier run.
  if (!FIsPump.load() && Sender == FPumpPin.load() && ASource == FMasterPump.load() &&
      (AOperationID != FLastOperationID || FFirstRequest)) {
    IntPump();
    FLastOperationID = AOperationID;
  }
  FFirstRequest = false;
}

// Time per sample in 100 ns units, rounded down: 44100 gives 10000000 / 44100 = 226. A rate of 0
// or less gives 0 instead of a division by zero.
Int64 TPXASFBasicPlayer::GetDSTimePerSample(Integer ARate) { return ARate > 0 ? 10000000 / ARate : 0; }

Int64 TPXASFBasicPlayer::CurrentTime() {
  if (!FRunning.load())
    return 0;
  std::lock_guard g(FProgressSection);
  return FCurrentPlayTime;
}

// Seeks by starting the reader at the new position. Start sets a paused reader playing, so a
// paused player is paused again right after. Without a reader the request is dropped, not kept for
// later.
void TPXASFBasicPlayer::SetCurrentTime(Int64 Value) {
  auto w = FLock->WriteLock();
  if (!w || !FReader)
    return;
  // The reader's times count from 0: a time before it is the start.
  if (Succeeded(FReader->Start(static_cast<QWORD>(std::max<Int64>(Value, 0)), 0, PlaybackSpeed(), nullptr)) &&
      Paused())
    FReader->Pause();
}

void TPXASFBasicPlayer::SetPlaybackSpeed(Single Value) {
  // Replaced before the comparison, so setting 0 on a player at normal speed changes nothing.
  if (Value == 0)
    Value = 1.0f;
  auto w = FLock->WriteLock();
  if (!w || Value == FPlaybackSpeed.load())
    return;
  FPlaybackSpeed.store(Value);
  if (FRunning.load() && FReader) {
    Int64 at;
    {
      // Copied in a scope of its own, so the section is not held during the reader calls below.
      std::lock_guard g(FProgressSection);
      at = FCurrentPlayTime;
    }
    // The speed is an argument of Start, so a running reader is stopped and started again at the
    // same position.
    FReader->Stop();
    FReader->Start(static_cast<QWORD>(at), 0, Value, nullptr);
  }
}

void TPXASFBasicPlayer::SyncProgressEvent(TObject*) {
  const Int64 duration = FDurationPlayTime.load();
  Int64 current;
  {
    std::lock_guard g(FProgressSection);
    current = FCurrentPlayTime;
  }
  TQBProgressEvent handler;
  {
    auto r = FLock->ReadLock();
    // Copied under the lock but called without it, so the handler may use the player's setters.
    handler = FOnProgress;
  }
  if (handler) {
    // The handler may free the player: then its pin goes with it.
    const auto alive = Alive();
    handler(this, 0, duration, current);
    if (!*alive)
      return;
  }
  // Guards the divisions below against a unit of 0 or less.
  Int64 unit = GetConvertionUnit();
  if (unit <= 0)
    unit = 1;
  // The range's end time is in days, and a day has 864000000000 units of 100 ns: one hour,
  // 36000000000, gives about 0.0417.
  FProgressPin->SubmitValueRange(current / unit, 0, duration / unit, 0.0,
                                 static_cast<TDateTime>(duration) / 864000000000.0);
}

bool TPXASFBasicPlayer::GetInt64AttributeByName(const WCHAR* AName, Int64& AValue) {
  AValue = 0;
  auto r = FLock->ReadLock();
  if (!FHeaderInfo3 || !AName)
    return false;
  WORD stream = WM_FILE_STREAM;
  // The buffer size on entry, so a longer attribute fails instead of overrunning the variable. As
  // value starts at 0, a 4-byte attribute fills the low half and still reads correctly.
  WORD length = sizeof(Int64);
  WMT_ATTR_DATATYPE type = 0;
  Int64 value = 0;
  if (Failed(FHeaderInfo3->GetAttributeByName(&stream, AName, &type, reinterpret_cast<BYTE*>(&value), &length)))
    return false;
  AValue = value;
  return true;
}

bool TPXASFBasicPlayer::GetBufferingState(Integer& APercent, Int64& ABufferingTime) {
  APercent = 0;
  ABufferingTime = 0;
  auto r = FLock->ReadLock();
  if (!r || !FReader)
    return false;
  Ref<IWMReaderAdvanced2> advanced;
  if (!Supports<IWMReaderAdvanced2>(FReader, advanced))
    return false;
  // Read into locals, so both results stay 0 whenever false is returned.
  DWORD percent = 0;
  QWORD buffering = 0;
  if (Failed(advanced->GetBufferProgress(&percent, &buffering)))
    return false;
  APercent = static_cast<Integer>(percent);
  ABufferingTime = static_cast<Int64>(buffering);
  return true;
}

// Each Default belongs to the Prop just before it. The pins have a getter only, so they can be
// reached but not replaced.
FV_PUBLISHED(TPXASFBasicPlayer,
             .Prop("Enabled", &TPXASFBasicPlayer::Enabled, &TPXASFBasicPlayer::SetEnabled)
                 .Default(true)
                 .Prop("FileName", &TPXASFBasicPlayer::FileName, &TPXASFBasicPlayer::SetFileName)
                 .Prop("Credentials", &TPXASFBasicPlayer::Credentials, &TPXASFBasicPlayer::SetCredentials)
                 .Prop("Timeout", &TPXASFBasicPlayer::Timeout, &TPXASFBasicPlayer::SetTimeout)
                 .Default(30000)
                 .Prop("Paused", &TPXASFBasicPlayer::Paused, &TPXASFBasicPlayer::SetPaused)
                 .Default(false)
                 .Prop("PlaybackSpeed", &TPXASFBasicPlayer::PlaybackSpeed, &TPXASFBasicPlayer::SetPlaybackSpeed)
                 .Prop("ClockSource", &TPXASFBasicPlayer::ClockSource, &TPXASFBasicPlayer::SetClockSource)
                 .Default(csInternal)
                 .Prop("FileNamePin", [](const TPXASFBasicPlayer& c) { return c.FileNamePin(); })
                 .Prop("EnablePin", [](const TPXASFBasicPlayer& c) { return c.EnablePin(); })
                 .Prop("PausePin", [](const TPXASFBasicPlayer& c) { return c.PausePin(); })
                 .Prop("ClockPin", [](const TPXASFBasicPlayer& c) { return c.ClockPin(); })
                 .Prop("ProgressPin", [](const TPXASFBasicPlayer& c) { return c.ProgressPin(); })
                 .Prop("OnPlayerStatus", &TPXASFBasicPlayer::OnPlayerStatus, &TPXASFBasicPlayer::SetOnPlayerStatus))
