// Seams of the sound capture for the Wine tests, which cannot reach some of
// its paths otherwise: Wine has no process loopback (so no activation ever
// completes), and its render endpoints take the loopback flag but hand out no
// capture service. Production code never calls these.
#ifndef MV_HOST_DESKTOP_WIN_AUDIO_CAP_HOOKS_H
#define MV_HOST_DESKTOP_WIN_AUDIO_CAP_HOOKS_H

#include <windows.h>
#include <mmdeviceapi.h>

namespace mv {

// Same signature as ActivateAudioInterfaceAsync in Mmdevapi.dll.
using ActivateAudioFn = HRESULT(WINAPI*)(LPCWSTR device, REFIID iid, PROPVARIANT* params,
                                         IActivateAudioInterfaceCompletionHandler* handler,
                                         IActivateAudioInterfaceAsyncOperation** op);

// Process-tree captures call fn instead of the function loaded from
// Mmdevapi.dll; null goes back to loading it.
void audio_capture_override_activate(ActivateAudioFn fn);

// Whole-system captures record the default endpoint of this direction
// (eRender unless changed). Under Wine the default capture endpoint of a
// PulseAudio null sink is its monitor, which carries what the system plays.
void audio_capture_override_endpoint(EDataFlow flow);

}  // namespace mv

#endif
