// The graph owner's video window: placed in the hidden form, which then is a
// preview window, or in a host window offering itself as IDSPreviewDock.
#include "directshow/DSGraphProperty.h"

namespace {

constexpr long VideoChildStyle = 0x44000000;  // WS_CHILD | WS_CLIPSIBLINGS

}  // namespace

bool TDSGraph::ConfigVideoWindow(IDSPreviewDock* Dock, bool Visible, TSize Size) {
  FVideoWindow.reset();
  if (!FGraph ||
      FGraph->QueryInterface(IVideoWindow::IID, reinterpret_cast<void**>(FVideoWindow.out())) != S_OK) {
    FVideoWindow.reset();
    return false;
  }
  try {
    ResetPreviewStyle(Dock, Visible, Size);
    DockResized(Dock);
    if (!Dock) {
      if (Visible)
        FPreviewForm->Show();
      else
        FPreviewForm->Hide();
    }
    if (FVideoWindow) {
      FVideoWindow->put_Visible(Visible ? OATRUE : OAFALSE);
      FVideoWindow->put_AutoShow(Visible ? OATRUE : OAFALSE);
      // Mouse and key input of the video reaches the hidden form, and through
      // the window procedure the message handler and the host.
      FVideoWindow->put_MessageDrain(static_cast<OAHWND>(FWindow));
    }
  } catch (...) {
    // Placing the window is best effort: the graph keeps its video window.
  }
  return true;
}

void TDSGraph::ResetPreviewStyle(IDSPreviewDock* Dock, bool Visible, TSize Size) {
  Ref<IVideoWindow> window;
  if (!FGraph || FGraph->QueryInterface(IVideoWindow::IID, reinterpret_cast<void**>(window.out())) != S_OK ||
      !window)
    return;
  FVideoWindow = window;
  window->put_WindowStyle(VideoChildStyle);
  if (Dock) {
    FPreviewForm->Hide();
    window->put_Owner(static_cast<OAHWND>(Dock->GetDockHandle()));
    Dock->SetDockVisible(Visible, Size);
    SetDrainMessage(Dock);
  } else {
    window->put_Owner(static_cast<OAHWND>(FWindow));
    SetDrainMessage(nullptr);
    if (Visible) {
      FPreviewForm->Show();
      DoFormResize(nullptr);
    }
  }
}

void TDSGraph::DockResized(IDSPreviewDock* Dock) {
  if (!Dock || !FGraph)
    return;
  Ref<IVideoWindow> window;
  if (FGraph->QueryInterface(IVideoWindow::IID, reinterpret_cast<void**>(window.out())) != S_OK || !window)
    return;
  FVideoWindow = window;
  Integer left = 0, top = 0, width = 0, height = 0;
  Dock->GetDockBounds(left, top, width, height);
  window->SetWindowPosition(left, top, width, height);
}

void TDSGraph::DoFormResize(TObject*) {
  if (FOnDrainMessage || !FVideoWindow)
    return;
  FVideoWindow->SetWindowPosition(0, 0, FPreviewForm->ClientWidth(), FPreviewForm->ClientHeight());
}
