// The program's run and its end, shared by main and the tests that run the
// form as the program does.
//
// Threads: main thread only.
#pragma once

#include <functional>

#include "demo/Unit1.h"

// The program's main form while it exists.
extern TForm1* Form1;

// Reads the main form into Form1 and runs the message loop until the form
// closes. AOnFormMade gets the form before the loop starts. A failure while
// the form is read or the loop runs is caught (the half-read form is freed
// before it gets here): its message is returned, empty when none.
String RunMainForm(const std::function<void(TForm1*)>& AOnFormMade);

// Ends the program in its order: the forms are freed first (the output
// closes its device, its threads and the player's end), then the units.
void EndProgram();
