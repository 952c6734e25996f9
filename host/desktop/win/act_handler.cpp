// Completion object of a process-tree sound activation: a free-threaded COM
// object with a locked hand-over of the activated client (see act_handler.h).
#include "host/desktop/win/act_handler.h"

namespace mv {

ActHandler::ActHandler() {
    done_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    InitializeCriticalSection(&lock_);
}

ActHandler::~ActHandler() {
    // A completion that came after nobody waited any more may have left a client.
    if (client_) client_->Release();
    DeleteCriticalSection(&lock_);
    if (done_event_) CloseHandle(done_event_);
}

HRESULT STDMETHODCALLTYPE ActHandler::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IActivateAudioInterfaceCompletionHandler))) {
        *out = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
    } else if (IsEqualIID(iid, __uuidof(IAgileObject))) {
        *out = static_cast<IAgileObject*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE ActHandler::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG STDMETHODCALLTYPE ActHandler::Release() {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE ActHandler::ActivateCompleted(IActivateAudioInterfaceAsyncOperation* op) {
    HRESULT activate_result = E_FAIL;
    IUnknown* unknown = nullptr;
    HRESULT hr = op ? op->GetActivateResult(&activate_result, &unknown) : E_POINTER;
    IAudioClient* client = nullptr;
    if (SUCCEEDED(hr)) {
        hr = activate_result;
        if (SUCCEEDED(hr) && unknown) {
            hr = unknown->QueryInterface(__uuidof(IAudioClient), reinterpret_cast<void**>(&client));
        }
    }
    if (unknown) unknown->Release();

    EnterCriticalSection(&lock_);
    if (!taken_) {
        if (client_) client_->Release();  // a second completion replaces the first
        client_ = client;
        result_ = hr;
        client = nullptr;
    }
    LeaveCriticalSection(&lock_);
    // Nobody waits any more: what came too late is let go here.
    if (client) client->Release();
    SetEvent(done_event_);
    return S_OK;
}

HRESULT ActHandler::take(IAudioClient** client) {
    EnterCriticalSection(&lock_);
    taken_ = true;
    *client = client_;
    client_ = nullptr;
    const HRESULT hr = result_;
    LeaveCriticalSection(&lock_);
    return hr;
}

}  // namespace mv
