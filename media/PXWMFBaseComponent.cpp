/*
 * Carries run-time status codes to the main thread, answers credential requests and reports errors
 * and warnings for the components built on it. A code given to the status queue is stored under
 * the queue's lock, the notifier is woken, and Drain hands the codes one by one to
 * HandleStatusEvent. Shutdown ends this before the component is torn down. Credentials and event
 * handlers each have a small mutex besides the component lock, so they can be read without waiting
 * for that lock.
 */
#include "media/PXWMFBaseComponent.h"

#include <cstring>

#include "rtl/SysUtils.h"

// ------------------------------------------------------------ credentials
void TPXASFCredentials::SetValue(String& AField, const String& AValue) {
  // As the lock's setter does, with the store also under the values' lock.
  auto w = FLock->WriteLock();
  {
    std::lock_guard g(FValuesLock);
    if (AField == AValue)
      return;
    AField = AValue;
  }
  // Still in the write section but outside FValuesLock, which is not recursive: a listener that
  // calls ReadAnswer here would otherwise deadlock. An unchanged value returned earlier and
  // notifies no one.
  FLock->ChangeNotify();
}

void TPXASFCredentials::ReadAnswer(String& AUserName, String& APassword) const {
  std::lock_guard g(FValuesLock);
  AUserName = FUserName;
  APassword = FPassword;
}

HRESULT PXWMFAnswerCredentials(TPXASFCredentials* ACredentials, WCHAR* AUser, DWORD AUserLength, WCHAR* APassword,
                               DWORD APasswordLength, DWORD* AFlags) {
  if (AFlags)
    *AFlags = 0;
  // A null buffer passes only with length 0, and then fails the size check below, since even an
  // empty value needs room for its zero.
  if (!ACredentials || (AUserLength > 0 && !AUser) || (APasswordLength > 0 && !APassword))
    return E_POINTER;
  UnicodeString16 user, password;
  {
    String user8, password8;
    ACredentials->ReadAnswer(user8, password8);
    user = UTF8ToUTF16(user8);
    password = UTF8ToUTF16(password8);
    std::fill(password8.begin(), password8.end(), '\0');
  }
  if (AUserLength > 0)
    std::memset(AUser, 0, AUserLength * sizeof(WCHAR));
  if (APasswordLength > 0)
    std::memset(APassword, 0, APasswordLength * sizeof(WCHAR));
  // A value fits when its terminating zero fits too; a partial copy would be wrong anyway.
  if (user.size() >= AUserLength || password.size() >= APasswordLength) {
    std::fill(password.begin(), password.end(), u'\0');
    return E_INVALIDARG;
  }
  // The terminator comes from the zero fill above: "alice" needs a length of at least 6, and with
  // 5 the check has already returned.
  std::memcpy(AUser, user.data(), user.size() * sizeof(WCHAR));
  std::memcpy(APassword, password.data(), password.size() * sizeof(WCHAR));
  std::fill(password.begin(), password.end(), u'\0');
  return S_OK;
}

// ------------------------------------------------------------ status queue
TPXWMFStatusQueue::TPXWMFStatusQueue(bool AActive, THandler AHandler) : FHandler(std::move(AHandler)) {
  if (AActive)
    FNotify.reset(Create<TTRMainThreadNotify>(TNotifyEvent([this](TObject*) { Drain(); })));
}

TPXWMFStatusQueue::~TPXWMFStatusQueue() {
  *FAlive = false;
  // Repeats harmlessly what the component's BeforeDestruction did.
  Shutdown();
  // The notifier's handler captures this queue, so it goes while the list and mutex still exist.
  FNotify.reset();
}

void TPXWMFStatusQueue::Queue(Integer AStatus) {
  TTRMainThreadNotify* notify;
  {
    std::lock_guard g(FLock);
    // Tested under the lock Shutdown takes, so no code enters the list after it was cleared.
    if (FClosed || !FNotify)
      return;
    FList.push_back(AStatus);
    notify = FNotify.get();  // freed only with the queue
  }
  // On the main thread this drains at once: outside the lock.
  notify->Notify(false);
}

void TPXWMFStatusQueue::Drain() {
  // A handler may free the component, and this queue with it: nothing of
  // the queue is touched after that.
  const std::shared_ptr<bool> alive = FAlive;
  while (*alive) {
    Integer status;
    {
      // Held only to take one code; the handler runs unlocked and may call Queue or Shutdown
      // itself.
      std::lock_guard g(FLock);
      if (FClosed || FList.empty())
        return;
      status = FList.front();
      FList.erase(FList.begin());
    }
    // The local copy keeps the callable alive if the handler frees the queue.
    if (const THandler handler = FHandler)
      handler(status);
  }
}

void TPXWMFStatusQueue::Shutdown() {
  std::lock_guard g(FLock);
  FClosed = true;
  FList.clear();
}

// ------------------------------------------------------------ base component
TPXWMFBaseComponent::TPXWMFBaseComponent(TComponent* AOwner)
    : TQBComponent(AOwner),
      FStatusQueue(!AOwner || !AOwner->ComponentState().Contains(csDesigning),
                   [this](Integer s) { HandleStatusEvent(this, s); }) {}

TPXWMFBaseComponent::~TPXWMFBaseComponent() = default;

void TPXWMFBaseComponent::BeforeDestruction() {
  auto s = FLock->StopLock();
  // Done while the derived object is whole, because the queue's handler calls the virtual
  // HandleStatusEvent.
  FStatusQueue.Shutdown();
  TQBComponent::BeforeDestruction();
}

HRESULT TPXWMFBaseComponent::QueryInterface(const GUID& iid, void** obj) noexcept {
  if (!obj)
    return E_POINTER;
  if (iid == IInterface::IID || iid == IPXWMFBaseComponent::IID) {
    *obj = static_cast<IPXWMFBaseComponent*>(this);
    return S_OK;
  }
  *obj = nullptr;
  return E_NOINTERFACE;
}

TTRErrorEvent TPXWMFBaseComponent::OnError() const {
  std::lock_guard g(FEventMutex);
  return FOnError;
}
void TPXWMFBaseComponent::SetOnError(TTRErrorEvent Value) {
  auto w = FLock->WriteLock();
  // Taken after the component lock; the getter takes this mutex alone.
  std::lock_guard g(FEventMutex);
  FOnError = std::move(Value);
}
TTRWarningEvent TPXWMFBaseComponent::OnWarning() const {
  std::lock_guard g(FEventMutex);
  return FOnWarning;
}
void TPXWMFBaseComponent::SetOnWarning(TTRWarningEvent Value) {
  auto w = FLock->WriteLock();
  std::lock_guard g(FEventMutex);
  FOnWarning = std::move(Value);
}

void TPXWMFBaseComponent::Error(const String& AMessage, Integer ACode) {
  bool handled = false;
  if (auto handler = OnError())
    handler(this, AMessage, ACode, handled);
  // Code -2147467259 is cast to unsigned and reads "2147500037 - 80004005" after the message.
  if (!handled)
    throw ETRException(
        Format("%s - %u - %x", {AMessage, static_cast<Cardinal>(ACode), static_cast<Cardinal>(ACode)}));
}

void TPXWMFBaseComponent::Warning(const String& AMessage, Integer ACode) {
  if (auto handler = OnWarning())
    handler(this, AMessage, ACode);
}

FV_PUBLISHED(TPXASFCredentials,
             .Prop("UserName", &TPXASFCredentials::UserName, &TPXASFCredentials::SetUserName)
                 .Prop("Password", &TPXASFCredentials::Password, &TPXASFCredentials::SetPassword))
FV_PUBLISHED(TPXWMFBaseComponent, .Prop("OnError", &TPXWMFBaseComponent::OnError, &TPXWMFBaseComponent::SetOnError)
                                      .Prop("OnWarning", &TPXWMFBaseComponent::OnWarning,
                                            &TPXWMFBaseComponent::SetOnWarning))
