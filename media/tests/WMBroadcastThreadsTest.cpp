// The network broadcast base over our run time: an open that fails on a
// publishing point while no OnError handler is set.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "media/GZWMTypesTesting.h"
#include "media/PXWMFBaseComponent.h"
#include "platform/wmf/tests/WmfTestSupport.h"

using namespace wmftest;

namespace {

class WMTestBroadcast : public TPXASFBaseBroadcast {
public:
  explicit WMTestBroadcast(TComponent* AOwner) : TPXASFBaseBroadcast(AOwner) {
    FImpl.reset(new TFVWMFBaseAudioImpl(this));
    Profile()->SetOnProfileLoad(TPXASFProfileLoadEvent([](TObject*, Ref<IWMProfile>& p, bool& loaded) {
      Ref<IWMProfileManager> pm;
      WMCreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm.out()));
      loaded = pm && Succeeded(pm->LoadSystemProfile(11, reinterpret_cast<IWMProfile**>(p.out())));
    }));
  }

protected:
  void EnableChanged() override {}
};

// Binds a loopback port: 0 when it is taken, else the port (closed again).
int WMBindLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof sa;
  int got = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    got = ntohs(sa.sin_port);
  ::close(fd);
  return got;
}

TEST(WMBroadcastThreadsTest, APointsErrorWithoutHandlerLeavesNothingOpen) {
  rtl::InitializeUnit(wmf::WmfUnit);
  rtl::InitializeUnit(PXASFProfileUnit);
  rtl::InitializeUnit(FVSimpleAudioBufferUnit);
  wmf::SetNetworkSinkBindAddress("127.0.0.1");
  auto* cast = Create<WMTestBroadcast>(nullptr);
  TPXASFPublishingPoint* point = cast->PublishingPoints()->Add();
  const String url = "http://127.0.0.1:" + std::to_string(WMBindLoopback(0)) + "/none";
  point->SetServerURL(url);

  String raised;
  try {
    cast->Open();
  } catch (const ETRException& e) {
    raised = e.Message;
  }
  EXPECT_NE(raised.find("Failed to connect to server " + url + "."), String::npos) << raised;
  EXPECT_FALSE(cast->Opened());
  EXPECT_EQ(cast->HostURL(), "");
  // The local sink's port is free again.
  const Cardinal port = cast->LocalBroadcast()->PortNumber();
  ASSERT_NE(port, 0u);
  EXPECT_EQ(WMBindLoopback(static_cast<int>(port)), static_cast<int>(port));

  // The next open (without the point) works, and a close after it too.
  point->SetEnabled(false);
  try {
    EXPECT_TRUE(cast->Open());
  } catch (const ETRException& e) {
    ADD_FAILURE() << "second open raised " << e.Message;
  }
  EXPECT_TRUE(cast->Opened());
  EXPECT_EQ(cast->HostURL(), "http://127.0.0.1:" + std::to_string(port) + "/");
  cast->Close();
  cast->Close();
  EXPECT_FALSE(cast->Opened());
  EXPECT_EQ(WMBindLoopback(static_cast<int>(port)), static_cast<int>(port));
  cast->Free();
  GZWMTypesUnbindForTesting();
  PXASFProfileUnbindForTesting();
}

}  // namespace
