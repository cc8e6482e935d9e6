// design_host [FORM]: the design host, opening FORM when given.
#include <QApplication>

#include <cstdio>

#include "design/host/DesignHost.h"
#include "design/host/HostClasses.h"
#include "platform/vcl/Forms.h"
#include "rtl/UnitInit.h"

// Sets up the class library, classes and design packages before the window exists, then runs the
// event loop; an Exception on the way goes to stderr and makes the exit code 1.
int main(int argc, char** argv) {
  int rc = 0;
  try {
    Application()->Initialize();
    designhost::RegisterHostClasses();
    designhost::LoadHostPackages(FV_DESIGN_PACKAGE_DIR);
    {
      // Its own scope destroys the window before the packages unload.
      TDesignHost host;
      if (argc > 1)
        host.OpenForm(argv[1]);
      host.show();
      rc = QApplication::exec();
    }
    designhost::UnloadHostPackages();
  } catch (const Exception& e) {
    std::fprintf(stderr, "design_host: %s\n", e.Message.c_str());
    rc = 1;
  }
  DoneApplication();
  rtl::FinalizeUnits();
  return rc;
}
