// Bases of the graph-hosted filter components.
#include "directshow/PXDSFilter.h"

#include <algorithm>

namespace {
// Bounds how long one wake-up can hold the write section in NewThreadFrame.
constexpr int kMaxBuffersPerWakeUp = 11;
}  // namespace

// ------------------------------------------------------------ TPXDSBasicFilter
TPXDSBasicFilter::TPXDSBasicFilter(TComponent* AOwner) : TQBComponent(AOwner) {
  FGraph = Create<TDSGraph>(this, FLock);
  FFilter = Create<TDSGraphFilter>(this, FLock);
}

TPXDSBasicFilter::~TPXDSBasicFilter() {
  auto section = FLock->StopLock();
  FreeAndNil(FFilter);
  FreeAndNil(FGraph);
}

// -------------------------------------------------------- TPXDSBasicFilterItem
TPXDSBasicFilterItem::TPXDSBasicFilterItem(TPXDSCommonFilter* AOwner)
    : TQBPersistent(AOwner, AOwner->Lock()), FOwner(AOwner) {
  // Creation order becomes service order: the loops that restart after each success favour items
  // listed earlier.
  FOwner->FFilters.push_back(this);
}

TPXDSBasicFilterItem::~TPXDSBasicFilterItem() {
  // Needs the owner's list to be still alive, which holds when the owner's destructor clears
  // FOwnedItems.
  auto& list = FOwner->FFilters;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// ----------------------------------------------------------- TPXDSCommonFilter
TPXDSCommonFilter::TPXDSCommonFilter(TComponent* AOwner) : TPXDSBasicFilter(AOwner) {
  FGraphSection.reset(Create<TCVCriticalSection>());
  FAudioFormat = Create<TFVAudioFormatBasic>(this, FLock);
  // At design time no thread is made, so FNotifyThread stays null and its users must test it.
  if (!ComponentState().Contains(csDesigning))
    FNotifyThread = TTRNotifyThread::New(AOwner ? AOwner : this, [this](TObject* s) { NewThreadFrame(s); });
}

void TPXDSCommonFilter::BeforeDestruction() {
  // Marked as ending first: the teardown below leaves the announcement to the
  // graph owner's own end, so a view hears one change and one stop.
  Destroying();
  {
    // The inner scope gives the section back before Terminate, because a frame on the notify
    // thread may be waiting for the same lock.
    auto section = FLock->StopLock();
    DestroyGraph();
  }
  // The notify thread ends before the items it reads go.
  if (FNotifyThread)
    FNotifyThread->Terminate();
  TPXDSBasicFilter::BeforeDestruction();
}

TPXDSCommonFilter::~TPXDSCommonFilter() {
  auto section = FLock->StopLock();
  FNotifyThread.reset();
  FMainThreadNotify.reset();
  FOwnedItems.clear();
  FreeAndNil(FAudioFormat);
}

bool TPXDSCommonFilter::GetGraph() {
  const bool ok = BuildComponentGraph();
  if (!ok)
    DisconnectInterfaces();
  // Walks a copy, so an item that joins or leaves the list during DoStart does not invalidate the
  // loop. DoStart must not free an item whose turn is still to come.
  for (TPXDSBasicFilterItem* item : std::vector<TPXDSBasicFilterItem*>(FFilters))
    item->DoStart();
  if (FGraph->Run())
    FRunning = true;
  return ok;
}

bool TPXDSCommonFilter::CanBuildGraph() {
  // One refusal is enough; with no items the answer is true.
  for (TPXDSBasicFilterItem* item : FFilters)
    if (!item->CanBuildGraph())
      return false;
  return true;
}

void TPXDSCommonFilter::ProcessQueues() {
  // Without a notifier the queues are served on the calling thread even in sync mode.
  if (FInSyncMode && FMainThreadNotify)
    FMainThreadNotify->Notify(false);
  else
    ProcessStreams(false);
}

void TPXDSCommonFilter::ProcessStreams(bool Sync) {
  auto section = FLock->WriteLock();
  if (!section)
    return;
  // Clears the flag on every exit from here on, exceptions included, and while the section is
  // still held. The early return above leaves the flag as it was.
  struct LeaveSync {
    bool& flag;
    ~LeaveSync() { flag = false; }
  } leave{FInSyncMode};
  // Starts again from the first item after each success and ends after a full pass without one. If
  // A has two operations and B one, taken singly, the order is A, A, B.
  for (bool any = true; any;) {
    any = false;
    for (TPXDSBasicFilterItem* item : FFilters)
      if (item->DispatchQueue(Sync)) {
        any = true;
        break;
      }
  }
}

void TPXDSCommonFilter::NewThreadFrame(TObject*) {
  try {
    auto section = FLock->WriteLock();
    if (!section)
      return;
    // Each pass stops at the first item that delivers. With 15 single blocks waiting, 11 go out
    // now and 4 stay for a later wake-up.
    for (int pass = 0; pass < kMaxBuffersPerWakeUp; ++pass) {
      bool any = false;
      for (TPXDSBasicFilterItem* item : FFilters)
        if (item->ProcessBuffers()) {
          any = true;
          break;
        }
      if (!any)
        break;
    }
  } catch (...) {
    // The notify thread carries on; a failed delivery drops that block.
  }
}

void TPXDSCommonFilter::EndAVI(bool ClearQueues) {
  // The graph goes first so that it no longer runs while the queues are emptied. DoStop follows
  // even if no graph was open.
  DestroyGraph();
  if (ClearQueues)
    for (TPXDSBasicFilterItem* item : FFilters)
      item->ClearQueues();
  for (TPXDSBasicFilterItem* item : FFilters)
    item->DoStop();
}

void TPXDSCommonFilter::IntStop() {
  for (TPXDSBasicFilterItem* item : FFilters)
    item->IntStop();
}

void TPXDSCommonFilter::DestroyGraph() {
  // Makes a repeated call harmless; GetGraph sets FRunning but not this flag.
  if (!FOpened)
    return;
  IntStop();
  FGraph->Stop(false);
  FGraph->UnregisterGraph();
  FOpened = false;
  FRunning = false;
  DisconnectInterfaces();
}

void TPXDSCommonFilter::DisconnectInterfaces() {
  // The write section is taken before FGraphSection; code that needs both must keep this order to
  // avoid a deadlock.
  auto section = FLock->WriteLock();
  FGraphSection->Enter();
  struct Leave {
    TCVCriticalSection& s;
    ~Leave() { s.Leave(); }
  } leave{*FGraphSection};
  // Stopping() is true only until the chosen filter is removed, and is false again when the items
  // disconnect.
  FStopping = true;
  FGraph->Stop(false);
  for (TPXDSBasicFilterItem* item : FFilters)
    item->ClearBuffers();
  // The pointer is borrowed, so the downstream filters are removed while FFilter still holds its
  // choice.
  if (IBaseFilter* chosen = FFilter->BaseFilter()) {
    FGraph->DestroyDownstream(chosen);
    FFilter->SetBaseFilter(nullptr);
  }
  FStopping = false;
  for (TPXDSBasicFilterItem* item : FFilters)
    item->DisconnectInterfaces();
  FGraph->ReleaseMediaEvent();
  try {
    // Here the early Destroying() call in BeforeDestruction takes effect, selecting ReleaseGraph
    // over DestroyGraph.
    if (ComponentState().Contains(csDestroying))
      FGraph->ReleaseGraph();
    else
      FGraph->DestroyGraph();
  } catch (...) {
    // A view that raises while it learns of the teardown changes nothing here.
  }
}

// "_Graph" and "_Filter" are the object inspector's entries for the events of
// the two sub-objects; they store nothing.
FV_PUBLISHED(TPXDSBasicFilter, .Prop("Graph", &TPXDSBasicFilter::Graph, &TPXDSBasicFilter::SetGraph)
                                   .Prop("Filter", &TPXDSBasicFilter::Filter, &TPXDSBasicFilter::SetFilter)
                                   .Prop("_Graph", &TPXDSBasicFilter::GetHidden_, &TPXDSBasicFilter::SetHidden_)
                                   .Stored(false)
                                   .Prop("_Filter", &TPXDSBasicFilter::GetHidden_, &TPXDSBasicFilter::SetHidden_)
                                   .Stored(false))
FV_PUBLISHED(TPXDSBasicFilterItem, )
FV_PUBLISHED(TPXDSCommonFilter,
             .Prop("AudioFormat", &TPXDSCommonFilter::AudioFormat, &TPXDSCommonFilter::SetAudioFormat))
