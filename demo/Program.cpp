/*
 * Runs the main form's message loop, turning exceptions into text, and tears the program down
 * afterwards.
 */
#include "demo/Program.h"

#include "rtl/UnitInit.h"

TForm1* Form1 = nullptr;

String RunMainForm(const std::function<void(TForm1*)>& AOnFormMade) {
  try {
    Application()->Initialize();
    Application()->MainFormOnTaskBar = true;
    Application()->CreateForm(Form1);
    if (AOnFormMade)
      AOnFormMade(Form1);
    Application()->Run();
  } catch (const Exception& e) {
    // The caller takes an empty result as success, so a blank message becomes "Failed".
    return e.Message.empty() ? String("Failed") : e.Message;
  } catch (const std::exception& e) {
    return *e.what() ? String(e.what()) : String("Failed");
  }
  return {};
}

void EndProgram() {
  DoneApplication();
  Form1 = nullptr;
  rtl::FinalizeUnits();
}
