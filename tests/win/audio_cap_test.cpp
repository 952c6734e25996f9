// Sound capture under Wine: the loopback of the whole system records a tone
// played into a PulseAudio null sink (ctest runs this file through
// tools/pulse-run.sh); process-tree capture, which Wine lacks, fails with one
// log line; and, through a stand-in for the platform's activation call, every
// way a process activation can end, including a completion that comes too
// late or never, without a leaked audio client or a capture reported as
// started that is not.
#include <gtest/gtest.h>

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/audio_buffer.h"
#include "host/desktop/audio_cap.h"
#include "host/desktop/win/act_handler.h"
#include "host/desktop/win/audio_cap_hooks.h"
#include "host/util.h"
#include "win/support/tone.h"

namespace {

const char* const kProcessSuffix = " \xE2\x80\x93 processljud kr\xC3\xA4ver Windows 10 build 20348+";
const char* const kFailed = "ljud: f\xC3\xA5ngst misslyckades (0x";
const char* const kCapturing = "ljud: f\xC3\xA5ngar ";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The log lines with their "[HH:MM:SS] " stamp removed.
std::vector<std::string> log_lines(const std::string& out) {
    std::vector<std::string> lines;
    for (std::string& l : lines_of(out)) {
        const size_t close = l.find("] ");
        lines.push_back(l[0] == '[' && close != std::string::npos ? l.substr(close + 2) : l);
    }
    return lines;
}

std::string failure_line(HRESULT hr, bool process) {
    char code[16];
    std::snprintf(code, sizeof code, "%08lx)", static_cast<unsigned long>(hr));
    return std::string(kFailed) + code + (process ? kProcessSuffix : "");
}

// ---- Stand-ins for the platform's audio objects -------------------------

// Counts its references; the test holds the first and checks that every
// other one is given back.
template <class Iface>
class Counted : public Iface {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
    std::atomic<long> refs{1};
};

class FakeCapture : public Counted<IAudioCaptureClient> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64*, UINT64*) override {
        *data = reinterpret_cast<BYTE*>(packet.data());
        *frames = static_cast<UINT32>(packet.size() / 2);
        *flags = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32) override {
        packets_left--;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
        *frames = packets_left > 0 ? static_cast<UINT32>(packet.size() / 2) : 0;
        return S_OK;
    }
    // 480 stereo 16-bit frames: left 0.5, right -0.25.
    std::vector<int16_t> packet = std::vector<int16_t>(960);
    std::atomic<int> packets_left{3};
    FakeCapture() {
        for (size_t i = 0; i < packet.size(); i += 2) {
            packet[i] = 0x4000;
            packet[i + 1] = -0x2000;
        }
    }
};

class FakeClient : public Counted<IAudioClient> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IAudioClient))) {
            *out = static_cast<IAudioClient*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                                         REFERENCE_TIME period, const WAVEFORMATEX* f, LPCGUID session) override {
        shared = mode == AUDCLNT_SHAREMODE_SHARED;
        stream_flags = flags;
        buffer_duration = duration;
        periodicity = period;
        if (f) std::memcpy(&format, f, sizeof format);
        session_null = session == nullptr;
        return init_hr;
    }
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Start() override {
        started++;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        stopped++;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE h) override {
        event = h;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** out) override {
        if (!IsEqualIID(iid, __uuidof(IAudioCaptureClient))) return E_NOINTERFACE;
        capture.AddRef();
        *out = static_cast<IAudioCaptureClient*>(&capture);
        return S_OK;
    }

    HRESULT init_hr = S_OK;
    bool shared = false;
    DWORD stream_flags = 0;
    REFERENCE_TIME buffer_duration = 0, periodicity = -1;
    WAVEFORMATEX format{};
    bool session_null = false;
    HANDLE event = nullptr;
    std::atomic<int> started{0}, stopped{0};
    FakeCapture capture;
};

class FakeOperation : public Counted<IActivateAudioInterfaceAsyncOperation> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetActivateResult(HRESULT* result, IUnknown** iface) override {
        *result = activate_result;
        *iface = nullptr;
        if (client) {
            client->AddRef();
            *iface = static_cast<IAudioClient*>(client);
        }
        return get_hr;
    }
    HRESULT get_hr = S_OK;
    HRESULT activate_result = S_OK;
    FakeClient* client = nullptr;  // handed out when set
};

// What the stand-in activation does; one scenario per test at a time.
struct Scenario {
    HRESULT call_hr = S_OK;
    bool complete_now = true;  // false: keep the handler and never complete
    FakeOperation* op = nullptr;
    std::atomic<int> calls{0};
    std::wstring device;
    bool iid_is_client = false;
    std::vector<uint8_t> params;
    IActivateAudioInterfaceCompletionHandler* kept = nullptr;
};
Scenario* scenario = nullptr;

HRESULT WINAPI fake_activate(LPCWSTR device, REFIID iid, PROPVARIANT* pv,
                             IActivateAudioInterfaceCompletionHandler* handler,
                             IActivateAudioInterfaceAsyncOperation** op) {
    Scenario& s = *scenario;
    s.calls++;
    s.device = device ? device : L"";
    s.iid_is_client = IsEqualIID(iid, __uuidof(IAudioClient));
    if (pv && pv->vt == VT_BLOB && pv->blob.pBlobData) {
        s.params.assign(pv->blob.pBlobData, pv->blob.pBlobData + pv->blob.cbSize);
    }
    if (FAILED(s.call_hr)) return s.call_hr;
    s.op->AddRef();
    *op = s.op;
    if (s.complete_now) {
        handler->ActivateCompleted(s.op);
    } else {
        handler->AddRef();  // as the platform does while the activation runs
        s.kept = handler;
    }
    return S_OK;
}

class ProcessCapture : public testing::Test {
protected:
    void SetUp() override {
        mv::audio_configure(buffer, 22050, 2);
        op.client = &client;
        s.op = &op;
        scenario = &s;
        mv::audio_capture_override_activate(fake_activate);
    }
    void TearDown() override {
        mv::audio_capture_override_activate(nullptr);
        scenario = nullptr;
    }
    // Starts a capture of `pid` and returns it with what it logged.
    mv::AudioCap* start(uint32_t pid, std::vector<std::string>& logged) {
        testing::internal::CaptureStdout();
        mv::AudioCap* cap = mv::audio_capture_process(pid, &buffer);
        logged = log_lines(testing::internal::GetCapturedStdout());
        return cap;
    }

    mv::AudioBuffer buffer;
    FakeClient client;
    FakeOperation op;
    Scenario s;
};

TEST_F(ProcessCapture, StartedCaptureAsksForTheTreeAndPushesItsPackets) {
    std::vector<std::string> logged;
    mv::AudioCap* cap = start(1234, logged);
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(logged, std::vector<std::string>{std::string(kCapturing) + "process 1234"});

    EXPECT_EQ(s.device, L"VAD\\Process_Loopback");
    EXPECT_TRUE(s.iid_is_client);
    const std::vector<uint8_t> params = {1, 0, 0, 0, 0xD2, 0x04, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(s.params, params);
    EXPECT_TRUE(client.shared);
    EXPECT_EQ(client.stream_flags, 0x80060000u);
    EXPECT_EQ(client.buffer_duration, 200000);
    EXPECT_EQ(client.periodicity, 0);
    EXPECT_TRUE(client.session_null);
    EXPECT_EQ(client.format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(client.format.nChannels, 2);
    EXPECT_EQ(client.format.nSamplesPerSec, 48000u);
    EXPECT_EQ(client.format.nAvgBytesPerSec, 192000u);
    EXPECT_EQ(client.format.nBlockAlign, 4);
    EXPECT_EQ(client.format.wBitsPerSample, 16);
    EXPECT_EQ(client.format.cbSize, 0);
    EXPECT_NE(client.event, nullptr);
    EXPECT_EQ(client.started.load(), 1);

    // Three packets of 480 frames at 48000 Hz become about 661 frames at 22050.
    for (int i = 0; i < 100 && client.capture.packets_left.load() > 0; i++) Sleep(10);
    mv::audio_capture_stop(cap);
    std::vector<uint8_t> bytes;
    const uint64_t frames = mv::audio_take(buffer, bytes, 4410);
    EXPECT_GE(frames, 600u);
    ASSERT_GE(bytes.size(), 40u);
    int16_t last[2];
    std::memcpy(last, bytes.data() + bytes.size() - 4, 4);
    EXPECT_EQ(last[0], 16383);  // 0.5 x 32767, truncated
    EXPECT_EQ(last[1], -8191);

    EXPECT_EQ(client.stopped.load(), 1);
    EXPECT_EQ(client.refs.load(), 1);
    EXPECT_EQ(client.capture.refs.load(), 1);
    EXPECT_EQ(op.refs.load(), 1);
}

struct FailureCase {
    const char* name;
    HRESULT call_hr;
    HRESULT get_hr;
    HRESULT activate_result;
    bool gives_client;
    HRESULT init_hr;
    HRESULT logged;
};

TEST_F(ProcessCapture, EveryFailedStartLogsOneLineAndLeaksNothing) {
    const FailureCase cases[] = {
        {"activation call fails", E_INVALIDARG, S_OK, S_OK, true, S_OK, E_INVALIDARG},
        {"result cannot be read", S_OK, E_UNEXPECTED, S_OK, true, S_OK, E_UNEXPECTED},
        {"activation reports a failure", S_OK, S_OK, E_ACCESSDENIED, true, S_OK, E_ACCESSDENIED},
        {"success without an interface", S_OK, S_OK, S_OK, false, S_OK, E_NOINTERFACE},
        {"initialize fails", S_OK, S_OK, S_OK, true, static_cast<HRESULT>(0x88890008), static_cast<HRESULT>(0x88890008)},
    };
    for (const FailureCase& c : cases) {
        s.call_hr = c.call_hr;
        op.get_hr = c.get_hr;
        op.activate_result = c.activate_result;
        op.client = c.gives_client ? &client : nullptr;
        client.init_hr = c.init_hr;
        std::vector<std::string> logged;
        mv::AudioCap* cap = start(77, logged);
        EXPECT_EQ(cap, nullptr) << c.name;
        mv::audio_capture_stop(cap);
        EXPECT_EQ(logged, std::vector<std::string>{failure_line(c.logged, true)}) << c.name;
        EXPECT_EQ(client.refs.load(), 1) << c.name;
        EXPECT_EQ(op.refs.load(), 1) << c.name;
        EXPECT_EQ(client.started.load(), 0) << c.name;
    }
}

// A completion that has not come when the starter stops waiting (3 s) is no
// started capture: nothing is returned or logged as capturing, the thread
// ends, and the client that the completion brings afterwards is let go.
TEST_F(ProcessCapture, CompletionThatComesTooLateIsNotReportedAndItsClientIsReleased) {
    s.complete_now = false;
    std::vector<std::string> logged;
    const uint64_t t0 = mv::now_ms();
    mv::AudioCap* cap = start(4321, logged);
    const uint64_t waited = mv::now_ms() - t0;
    EXPECT_EQ(cap, nullptr);
    EXPECT_EQ(logged, std::vector<std::string>{failure_line(E_FAIL, true)});
    EXPECT_GE(waited, 2900u);
    EXPECT_LT(waited, 4900u);  // not held for the whole 5 s activation wait

    ASSERT_NE(s.kept, nullptr);
    s.kept->ActivateCompleted(&op);
    EXPECT_EQ(client.refs.load(), 1);
    s.kept->Release();  // the platform's last reference
    EXPECT_EQ(client.refs.load(), 1);
    EXPECT_EQ(op.refs.load(), 1);
}

TEST(ProcessCaptureOnWine, FailsWithOneLineAndNoCapture) {
    mv::AudioBuffer buffer;
    mv::audio_configure(buffer, 22050, 2);
    testing::internal::CaptureStdout();
    mv::AudioCap* cap = mv::audio_capture_process(GetCurrentProcessId(), &buffer);
    const std::vector<std::string> logged = log_lines(testing::internal::GetCapturedStdout());
    mv::audio_capture_stop(cap);
    ASSERT_EQ(cap, nullptr) << "this Wine has process loopback: the failure path is not reachable here";
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind(kFailed, 0), 0u) << logged[0];
    const std::string suffix = kProcessSuffix;
    EXPECT_EQ(logged[0].substr(logged[0].size() - std::min(logged[0].size(), suffix.size())), suffix);
}

TEST(AudioCaptureStart, NoBufferOrNoRateStartsNothing) {
    Scenario s;
    FakeOperation op;
    s.op = &op;
    scenario = &s;
    mv::audio_capture_override_activate(fake_activate);
    mv::AudioBuffer silent;  // rate 0: the client takes no sound
    mv::AudioBuffer* buffers[] = {nullptr, &silent};
    for (mv::AudioBuffer* b : buffers) {
        for (uint32_t pid : {0u, 1234u}) {
            testing::internal::CaptureStdout();
            mv::AudioCap* cap = mv::audio_capture_start(pid, b);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            EXPECT_EQ(cap, nullptr);
        }
    }
    EXPECT_EQ(s.calls.load(), 0);
    mv::audio_capture_stop(nullptr);
    mv::audio_capture_override_activate(nullptr);
    scenario = nullptr;
}

// The completion object's interfaces and the orders in which a completion
// and the capture thread's take can meet.
TEST(ActHandler, AnswersItsTwoInterfacesOnOneCount) {
    mv::ActHandler* h = new mv::ActHandler();
    IUnknown* unknown = nullptr;
    IActivateAudioInterfaceCompletionHandler* completion = nullptr;
    IAgileObject* agile = nullptr;
    ASSERT_EQ(h->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&unknown)), S_OK);
    ASSERT_EQ(h->QueryInterface(__uuidof(IActivateAudioInterfaceCompletionHandler),
                                reinterpret_cast<void**>(&completion)),
              S_OK);
    ASSERT_EQ(h->QueryInterface(__uuidof(IAgileObject), reinterpret_cast<void**>(&agile)), S_OK);
    EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(completion));
    EXPECT_NE(static_cast<void*>(agile), static_cast<void*>(completion));
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(h->QueryInterface(__uuidof(IAudioClient), &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // Four references now; the agile face counts on the same number.
    EXPECT_EQ(agile->AddRef(), 5u);
    EXPECT_EQ(agile->Release(), 4u);
    EXPECT_EQ(unknown->Release(), 3u);
    EXPECT_EQ(completion->Release(), 2u);
    EXPECT_EQ(agile->Release(), 1u);
    EXPECT_EQ(WaitForSingleObject(h->done_event(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    h->Release();
}

TEST(ActHandler, ClientIsHandedOverOnceAndNeverLeaked) {
    enum Order { CompleteThenTake, TakeThenComplete, CompleteNeverTake };
    for (Order order : {CompleteThenTake, TakeThenComplete, CompleteNeverTake}) {
        FakeClient client;
        FakeOperation op;
        op.client = &client;
        mv::ActHandler* h = new mv::ActHandler();
        IAudioClient* taken = nullptr;
        HRESULT hr = S_OK;
        if (order == TakeThenComplete) hr = h->take(&taken);
        EXPECT_EQ(h->ActivateCompleted(&op), S_OK);
        EXPECT_EQ(WaitForSingleObject(h->done_event(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
        if (order == CompleteThenTake) hr = h->take(&taken);
        if (order == CompleteThenTake) {
            EXPECT_EQ(hr, S_OK);
            ASSERT_EQ(taken, static_cast<IAudioClient*>(&client));
            EXPECT_EQ(client.refs.load(), 2);
            taken->Release();
        } else {
            EXPECT_EQ(taken, nullptr) << order;
            if (order == TakeThenComplete) {
                EXPECT_EQ(hr, E_FAIL);
            }
        }
        h->Release();
        EXPECT_EQ(client.refs.load(), 1) << order;
        EXPECT_EQ(op.refs.load(), 1) << order;
    }
}

// Starting a capture of the whole system logs exactly one line: capturing,
// or the failure with its code and no process hint. (Wine 8 takes the
// loopback flag on a render endpoint but then refuses the capture service,
// 0x88890003.)
TEST(SystemCapture, StartLogsOneLineEitherWay) {
    mv::AudioBuffer buffer;
    mv::audio_configure(buffer, 22050, 1);
    testing::internal::CaptureStdout();
    mv::AudioCap* cap = mv::audio_capture_system(&buffer);
    const std::vector<std::string> logged = log_lines(testing::internal::GetCapturedStdout());
    mv::audio_capture_stop(cap);
    ASSERT_EQ(logged.size(), 1u);
    if (cap) {
        EXPECT_EQ(logged[0], std::string(kCapturing) + "hela systemet");
    } else {
        EXPECT_EQ(logged[0].rfind(kFailed, 0), 0u) << logged[0];
        EXPECT_EQ(logged[0].size(), std::string(kFailed).size() + 9) << logged[0];
    }
}

// The capture loop end to end: a 1000 Hz tone played through the default
// output comes back as that tone. Wine cannot loop a render endpoint back,
// so the capture records the null sink's monitor, the default capture
// endpoint, which carries the same mix.
TEST(SystemCapture, RecordsWhatIsPlayed) {
    if (GetEnvironmentVariableA("PULSE_SERVER", nullptr, 0) == 0) {
        GTEST_SKIP() << "no sound server: run under tools/pulse-run.sh (ctest does)";
    }
    mv::AudioBuffer buffer;
    mv::audio_configure(buffer, 48000, 2);
    mv::audio_capture_override_endpoint(eCapture);
    testing::internal::CaptureStdout();
    mv::AudioCap* cap = mv::audio_capture_system(&buffer);
    const std::vector<std::string> logged = log_lines(testing::internal::GetCapturedStdout());
    mv::audio_capture_override_endpoint(eRender);
    ASSERT_NE(cap, nullptr) << (logged.empty() ? "" : logged[0]);
    EXPECT_EQ(logged, std::vector<std::string>{std::string(kCapturing) + "hela systemet"});

    std::vector<int16_t> recorded;
    {
        mvtest::TonePlayer tone(1000.0, 0.5);
        ASSERT_TRUE(tone.started());
        // Wine's capture stream may take a while to deliver its first packets
        // on a busy machine: record until half a second of the tone came back.
        std::vector<uint8_t> bytes;
        const uint64_t until = mv::now_ms() + 15000;
        while (mv::now_ms() < until && mvtest::tone_blocks(recorded, 2, 48000, 1000.0, 0.1) < 5) {
            Sleep(50);
            const uint64_t frames = mv::audio_take(buffer, bytes, 48000 / 5);
            const size_t at = recorded.size();
            recorded.resize(at + frames * 2);
            if (frames) std::memcpy(recorded.data() + at, bytes.data(), frames * 4);
        }
    }
    const uint64_t t0 = mv::now_ms();
    mv::audio_capture_stop(cap);
    EXPECT_LT(mv::now_ms() - t0, 1000u);
    EXPECT_GE(mvtest::tone_blocks(recorded, 2, 48000, 1000.0, 0.1), 5);
    EXPECT_EQ(mvtest::tone_blocks(recorded, 2, 48000, 1500.0, 0.1), 0);
}

}  // namespace
