// Sound capture on Windows: a WASAPI loopback of the default render endpoint
// (the whole system) or a process loopback of one process tree, each on a
// thread of its own that converts packets to float and pushes them into the
// client's AudioBuffer.
//
// Process loopback ("VAD\Process_Loopback" through ActivateAudioInterfaceAsync)
// exists from Windows 10 build 20348 on; the function is looked up at run
// time so MVHOST.exe still starts where Mmdevapi.dll lacks it. Wine has no
// process loopback at all: there the activation fails and the caller decides
// whether to fall back to the whole system.
#include "host/desktop/audio_cap.h"

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "host/desktop/sample_convert.h"
#include "host/desktop/win/act_handler.h"
#include "host/desktop/win/audio_cap_hooks.h"
#include "host/util.h"

namespace mv {

struct AudioCap {
    std::thread thread;
    std::atomic<bool> running{true};
    AudioBuffer* buffer = nullptr;
    uint32_t pid = 0;  // root of the captured process tree; 0: the whole system
    // 0 starting, 1 running, -1 failed. The thread moves it from 0 to 1 or -1;
    // a starter that stops waiting moves it from 0 to -1 itself, so a capture
    // is either reported as started or cleaned up, never both.
    std::atomic<int32_t> status{0};
};

namespace {

constexpr DWORD STREAMFLAGS_LOOPBACK = 0x00020000;
constexpr DWORD STREAMFLAGS_EVENTCALLBACK = 0x00040000;
constexpr DWORD STREAMFLAGS_AUTOCONVERTPCM = 0x80000000;
constexpr REFERENCE_TIME BUFFER_DURATION = 200000;  // 20 ms in 100 ns units
constexpr int START_POLLS = 60;
constexpr int START_POLL_MS = 50;
constexpr uint64_t ACTIVATION_WAIT_MS = 5000;
constexpr DWORD PACKET_WAIT_MS = 50;
constexpr DWORD SYSTEM_POLL_MS = 10;

// The platform's activation parameters for a process loopback.
struct ProcessLoopbackParams {
    int32_t activation_type;  // 1: process loopback
    uint32_t target_pid;
    int32_t loopback_mode;    // 0: the target and its descendants
};
static_assert(sizeof(ProcessLoopbackParams) == 12, "the platform reads 12 bytes");

std::atomic<ActivateAudioFn> activate_override{nullptr};
std::atomic<EDataFlow> system_endpoint{eRender};

ActivateAudioFn find_activate() {
    if (ActivateAudioFn fn = activate_override.load()) return fn;
    // Never unloaded: a late completion may still run code of it.
    HMODULE lib = LoadLibraryW(L"Mmdevapi.dll");
    if (!lib) return nullptr;
    FARPROC proc = GetProcAddress(lib, "ActivateAudioInterfaceAsync");
    return reinterpret_cast<ActivateAudioFn>(reinterpret_cast<void*>(proc));
}

// Activates a process loopback client for cap->pid. The wait for the
// completion ends early when the starter has given up on this capture.
HRESULT activate_process(AudioCap* cap, IAudioClient** client) {
    *client = nullptr;
    ActivateAudioFn activate = find_activate();
    if (!activate) return E_FAIL;

    ProcessLoopbackParams params{1, cap->pid, 0};
    PROPVARIANT pv;
    std::memset(&pv, 0, sizeof pv);
    pv.vt = VT_BLOB;
    pv.blob.cbSize = sizeof params;
    pv.blob.pBlobData = reinterpret_cast<BYTE*>(&params);

    ActHandler* handler = new ActHandler();
    IActivateAudioInterfaceAsyncOperation* op = nullptr;
    HRESULT hr = activate(L"VAD\\Process_Loopback", __uuidof(IAudioClient), &pv, handler, &op);
    if (FAILED(hr)) {
        if (op) op->Release();
        handler->Release();
        return hr;
    }
    const uint64_t deadline = now_ms() + ACTIVATION_WAIT_MS;
    while (cap->status.load() == 0) {
        if (WaitForSingleObject(handler->done_event(), PACKET_WAIT_MS) == WAIT_OBJECT_0) break;
        if (now_ms() >= deadline) break;
    }
    hr = handler->take(client);
    if (op) op->Release();
    handler->Release();
    // A success without an interface cannot be captured from.
    if (SUCCEEDED(hr) && !*client) hr = E_NOINTERFACE;
    if (FAILED(hr) && *client) {
        (*client)->Release();
        *client = nullptr;
    }
    return hr;
}

HRESULT open_process(AudioCap* cap, IAudioClient** client, SampleFormat* fmt) {
    HRESULT hr = activate_process(cap, client);
    if (FAILED(hr)) return hr;
    *fmt = process_capture_format();
    WAVEFORMATEX want;
    std::memset(&want, 0, sizeof want);
    want.wFormatTag = WAVE_FORMAT_PCM;
    want.nChannels = static_cast<WORD>(fmt->channels);
    want.nSamplesPerSec = static_cast<DWORD>(fmt->rate);
    want.wBitsPerSample = static_cast<WORD>(fmt->bits);
    want.nBlockAlign = static_cast<WORD>(fmt->channels * fmt->bits / 8);
    want.nAvgBytesPerSec = want.nSamplesPerSec * want.nBlockAlign;
    want.cbSize = 0;
    return (*client)->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                 STREAMFLAGS_LOOPBACK | STREAMFLAGS_EVENTCALLBACK | STREAMFLAGS_AUTOCONVERTPCM,
                                 BUFFER_DURATION, 0, &want, nullptr);
}

HRESULT open_system(IAudioClient** client, WAVEFORMATEX** mix, SampleFormat* fmt) {
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(&enumerator));
    if (SUCCEEDED(hr)) hr = enumerator->GetDefaultAudioEndpoint(system_endpoint.load(), eConsole, &device);
    if (SUCCEEDED(hr)) hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client));
    if (SUCCEEDED(hr)) hr = (*client)->GetMixFormat(mix);
    if (SUCCEEDED(hr)) {
        const size_t size = sizeof(WAVEFORMATEX) + (*mix)->cbSize;
        sample_format_from_wave(reinterpret_cast<const uint8_t*>(*mix), size, *fmt);
        hr = (*client)->Initialize(AUDCLNT_SHAREMODE_SHARED, STREAMFLAGS_LOOPBACK, BUFFER_DURATION, 0, *mix, nullptr);
    }
    if (device) device->Release();
    if (enumerator) enumerator->Release();
    return hr;
}

void drain_packets(IAudioCaptureClient* capture, const SampleFormat& fmt, std::vector<float>& scratch,
                   AudioBuffer& buffer) {
    for (;;) {
        UINT32 size = 0;
        if (FAILED(capture->GetNextPacketSize(&size)) || size == 0) return;
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        if (FAILED(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) return;
        convert_packet(fmt, data, frames, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0, scratch);
        capture->ReleaseBuffer(frames);
        audio_push(buffer, scratch.data(), frames, fmt.rate, fmt.channels);
    }
}

void audio_capture_thread(AudioCap* cap) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HANDLE packet_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const bool process_mode = cap->pid != 0;
    IAudioClient* client = nullptr;
    IAudioCaptureClient* capture = nullptr;
    WAVEFORMATEX* mix = nullptr;
    SampleFormat fmt;

    HRESULT hr = process_mode ? open_process(cap, &client, &fmt) : open_system(&client, &mix, &fmt);
    if (SUCCEEDED(hr) && process_mode) hr = client->SetEventHandle(packet_event);
    if (SUCCEEDED(hr)) hr = client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&capture));
    if (SUCCEEDED(hr)) hr = client->Start();
    int32_t starting = 0;
    // The starter may have given up meanwhile: then this start failed too.
    if (SUCCEEDED(hr) && !cap->status.compare_exchange_strong(starting, 1)) hr = E_FAIL;
    if (FAILED(hr)) {
        cap->status.exchange(-1);
        log_msg("ljud: fångst misslyckades (0x%08lx)%s", static_cast<unsigned long>(hr),
                process_mode ? " – processljud kräver Windows 10 build 20348+" : "");
    } else {
        std::vector<float> scratch;
        while (cap->running.load()) {
            if (process_mode) {
                WaitForSingleObject(packet_event, PACKET_WAIT_MS);
            } else {
                Sleep(SYSTEM_POLL_MS);
            }
            drain_packets(capture, fmt, scratch, *cap->buffer);
        }
    }

    if (client) client->Stop();
    if (capture) capture->Release();
    if (client) client->Release();
    if (mix) CoTaskMemFree(mix);
    if (packet_event) CloseHandle(packet_event);
    if (SUCCEEDED(com)) CoUninitialize();
}

void end_capture(AudioCap* cap) {
    cap->running.exchange(false);
    if (cap->thread.joinable()) cap->thread.join();
    delete cap;
}

}  // namespace

void audio_capture_override_activate(ActivateAudioFn fn) { activate_override.store(fn); }

void audio_capture_override_endpoint(EDataFlow flow) { system_endpoint.store(flow); }

AudioCap* audio_capture_start(uint32_t pid, AudioBuffer* buffer) {
    if (!buffer) return nullptr;
    {
        std::lock_guard<std::mutex> lock(buffer->lock);
        if (buffer->rate <= 0) return nullptr;  // the client takes no sound
    }
    AudioCap* cap = new AudioCap;
    cap->buffer = buffer;
    cap->pid = pid;
    try {
        cap->thread = std::thread(audio_capture_thread, cap);
    } catch (const std::system_error&) {
        delete cap;
        log_msg("ljud: fångst misslyckades (0x%08lx)%s", static_cast<unsigned long>(E_OUTOFMEMORY), "");
        return nullptr;
    }
    for (int i = 0; i < START_POLLS && cap->status.load() == 0; i++) sleep_ms(START_POLL_MS);
    int32_t state = 0;
    // Not started in time (a process activation may take up to 5 s): give
    // up, so what is returned and logged as capturing really captures. The
    // thread sees the give-up, logs the failure once and ends.
    if (cap->status.compare_exchange_strong(state, -1) || state < 0) {
        end_capture(cap);
        return nullptr;
    }
    if (pid != 0) {
        log_msg("ljud: fångar process %u", static_cast<unsigned>(pid));
    } else {
        log_msg("ljud: fångar hela systemet");
    }
    return cap;
}

AudioCap* audio_capture_process(uint32_t pid, AudioBuffer* buffer) { return audio_capture_start(pid, buffer); }

AudioCap* audio_capture_system(AudioBuffer* buffer) { return audio_capture_start(0, buffer); }

void audio_capture_stop(AudioCap* cap) {
    if (!cap) return;
    end_capture(cap);
}

}  // namespace mv
