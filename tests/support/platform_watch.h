#pragma once

#include <string>
#include <vector>

// Watches, for its own lifetime, every platform call through which the set-up acquires and the
// teardown releases: each acquired handle is paired with its release, and any one of the calls
// can be made to fail. The WGL extension entry points are not imports; the watch reaches them by
// substituting wglGetProcAddress, which hands the program wrappers around the real ones.
class PlatformWatch {
public:
    PlatformWatch();
    ~PlatformWatch();
    PlatformWatch(const PlatformWatch&) = delete;
    PlatformWatch& operator=(const PlatformWatch&) = delete;

private:
    struct Hooks;
    Hooks* pHooks_;
};

// What a watched call acquires or releases, to pair them by kind as well as by handle.
enum class Resource { WindowDC, GLContext, PBuffer, PBufferDC, MemoryDC, DIBSection, Texture };

// Makes one occurrence of a watched call fail (1 is its first call since the watch began), the
// way a driver or system that refuses it would answer. An entry-point lookup is a call of its
// own, named after the entry point: "wglGetProcAddress(wglQueryPbufferARB)".
void FailCall(const std::string& call, int occurrence = 1);

// The failures armed with FailCall that the program never reached, one per line; empty when all
// were reached.
std::string UnreachedFailures();

// A test name for that failure: letters, digits and underscores only.
std::string FailureTestName(const std::string& call, int occurrence);

// The watch then plays a driver that keeps the rules Wine's and Mesa's WGL and Wine's
// UpdateLayeredWindow let slide, as a GPU driver or Windows may: wglChoosePixelFormatARB lists
// first a format that cannot back a pbuffer unless the request asks for WGL_DRAW_TO_PBUFFER_ARB,
// and wglCreatePbufferARB refuses such a format (WGL_ARB_pixel_format, WGL_ARB_pbuffer); a present
// that breaks what UpdateLayeredWindow's and BLENDFUNCTION's documentation requires is refused, and
// so is a ReleaseDC naming a window other than the one GetDC was given for that DC (ReleaseDC's).
void PlayStrictDriver();

// As PlayStrictDriver, with memory for no pbuffer larger than 128 x 128: wglCreatePbufferARB
// fails for the frame's 256 x 256, and with WGL_PBUFFER_LARGEST_ARB hands back 128 x 128 instead.
void PlayStrictDriverShortOfMemory();

// What the strict driver refused because the program broke its rule, one line each, naming the
// rule and its document; empty when the program kept them all.
std::string StrictDriverRefusals();

// wglChoosePixelFormatARB then succeeds without matching any format, as a driver may.
void MatchNoPbufferFormat();

// The format wglChoosePixelFormatARB gave the program last; 0 before it ran.
int ChosenPbufferFormat();

// The names given to wglGetProcAddress, in the order asked.
const std::vector<std::string>& LookedUpNames();

// Whether the ledger holds this handle as acquired and not yet released.
bool Holds(Resource kind, const void* handle);
bool HoldsTexture(unsigned name);
int HeldCount();
int ReleaseCount();

// What went wrong in the pairing and in the platform's answers, one line per fault naming the
// call and why: releases of what was not held; a device context given back (ReleaseDC,
// wglReleasePbufferDCARB, DeleteDC) while a rendering context is current on it; a release the
// platform refused; a DIB section deleted while selected into a memory DC; a texture deleted in a
// context other than the one that made it; and handles still held. Empty when every handle
// acquired was released exactly once, and rightly.
std::string LedgerProblems();

// What the platform itself still holds of everything acquired while watched, asked of the
// platform and not of the program or the ledger: memory DCs, DIB sections and pbuffer DCs that
// GetObjectType still knows, contexts that wglDeleteContext still accepts (and so deletes),
// pbuffers that still stand, windows of this thread that were not there when the watch began,
// and a current context other than the one then. One line each; empty when the platform holds
// what it held before. It deletes what it finds, so it is asked once, after the teardown.
std::string PlatformLeftovers();

// ShowWindow never shows anything while watched: it records the call and ends the message loop,
// so a set-up that wrongly succeeds cannot keep a test running.
bool WindowWasShown();

// ShowWindow then leaves the loop running and frames are drawn, still with nothing shown.
void LetTheLoopRun();

// As LetTheLoopRun, and an Esc is posted to the window once that many frames are presented, so
// the loop ends as a user's Esc ends it.
void PressEscAfterFrames(int frames);

// The frames handed to UpdateLayeredWindow since the watch began.
int PresentedFrames();

// The calls of glFlush and glFinish since the watch began.
int FlushesAndFinishes();

// The first captured box is the only one, and says `text` the way every error box must: no
// owner, caption "Error", MB_ICONERROR with the OK button. A null `text` expects no box at all.
void ExpectOnlyErrorBox(const wchar_t* text);
