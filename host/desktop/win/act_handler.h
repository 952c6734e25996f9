// The completion object of a process-tree sound activation.
//
// The platform may complete an activation on any thread and at any time, also
// after the capture thread has stopped waiting. The hand-over is therefore
// under the handler's own lock: the capture thread takes the client once
// (take); a completion that arrives after that releases the client it got at
// once, and a client that nobody took is released with the handler, so a late
// activation never leaks an audio client nor writes while the thread reads.
#ifndef MV_HOST_DESKTOP_WIN_ACT_HANDLER_H
#define MV_HOST_DESKTOP_WIN_ACT_HANDLER_H

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objidl.h>

namespace mv {

class ActHandler final : public IActivateAudioInterfaceCompletionHandler, public IAgileObject {
public:
    ActHandler();  // one reference, held by the creator

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation* op) override;

    // Manual-reset event, signalled by every completion.
    HANDLE done_event() const { return done_event_; }
    // Moves the activated client (null if none came yet) to *client and
    // returns the activation's result (E_FAIL until a completion came). Only
    // the first call hands anything over; later completions are discarded.
    HRESULT take(IAudioClient** client);

private:
    virtual ~ActHandler();  // only Release destroys

    volatile LONG refs_ = 1;
    HANDLE done_event_;
    IAudioClient* client_ = nullptr;
    HRESULT result_ = E_FAIL;
    CRITICAL_SECTION lock_;  // guards client_, result_ and taken_
    bool taken_ = false;
};

}  // namespace mv

#endif
