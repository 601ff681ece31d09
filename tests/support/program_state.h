#pragma once

#include <string>

// The program-wide handles that are held, by their names in the code and in a fixed order:
// "g_hDC g_hRC g_pbuffer.hPBuffer ..."; empty when nothing is held.
std::string HeldHandles();

// Which context is current on this thread: "none", "bootstrap" (g_hRC), "pbuffer"
// (g_pbuffer.hRC) or "another".
std::string CurrentContext();

// The platform watch holds exactly the handles the program says it holds: none was cleared
// without being released, and none is held that the program has lost.
void ExpectWatchHoldsTheProgramsHandles();
