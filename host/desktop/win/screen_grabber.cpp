// The Windows side of the screen grabber: enumerates the desktop's outputs,
// captures the chosen one with DXGI desktop duplication, and falls back to
// GDI screen copies for a while where duplication cannot be set up (remote
// sessions, some drivers, Wine: it answers E_NOTIMPL).
#include "host/desktop/screen_grabber.h"

#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>

#include <vector>

#include "host/util.h"

namespace mv {
namespace {

// Releasing also nulls the pointer, so a second call is harmless. Duplication's destructor relies
// on this for members that set_up never filled.
template <class T>
void release(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

ScreenRect to_screen_rect(const RECT& r) {
    ScreenRect s;
    s.left = r.left;
    s.top = r.top;
    s.right = r.right;
    s.bottom = r.bottom;
    return s;
}

// Adapter-then-output order of the outputs attached to the desktop; the
// primary screen alone when DXGI offers none.
std::vector<MonitorEntry> list_outputs() {
    // Each loop stops at the first index the enumeration refuses, which is how DXGI reports the
    // end. A failing GetDesc stops the whole walk but keeps the entries found so far.
    std::vector<MonitorEntry> list;
    IDXGIFactory1* factory = nullptr;
    if (SUCCEEDED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)))) {
        bool failed = false;
        for (UINT i = 0; !failed; ++i) {
            IDXGIAdapter1* adapter = nullptr;
            if (FAILED(factory->EnumAdapters1(i, &adapter))) break;
            for (UINT j = 0;; ++j) {
                IDXGIOutput* output = nullptr;
                if (FAILED(adapter->EnumOutputs(j, &output))) break;
                DXGI_OUTPUT_DESC desc;
                const bool ok = SUCCEEDED(output->GetDesc(&desc));
                if (ok && desc.AttachedToDesktop) {
                    MonitorEntry e;
                    e.rect = to_screen_rect(desc.DesktopCoordinates);
                    e.adapter = static_cast<int32_t>(i);
                    e.output = static_cast<int32_t>(j);
                    list.push_back(e);
                }
                output->Release();
                if (!ok) {
                    failed = true;
                    break;
                }
            }
            adapter->Release();
        }
        factory->Release();
    }
    // The fallback entry covers 0,0 to the primary screen's size. Its adapter and output keep
    // MonitorEntry's defaults, which grabber_loop checks before trying duplication.
    if (list.empty()) {
        MonitorEntry e;
        e.rect.right = GetSystemMetrics(SM_CXSCREEN);
        e.rect.bottom = GetSystemMetrics(SM_CYSCREEN);
        list.push_back(e);
    }
    return list;
}

// Everything one duplication holds, released in reverse order of making.
struct Duplication {
    IDXGIFactory1* factory = nullptr;
    IDXGIAdapter1* adapter = nullptr;
    IDXGIOutput* output = nullptr;
    IDXGIOutput1* output1 = nullptr;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    IDXGIOutputDuplication* dup = nullptr;
    ID3D11Texture2D* staging = nullptr;
    UINT staging_w = 0;
    UINT staging_h = 0;

    ~Duplication() {
        release(staging);
        release(dup);
        release(context);
        release(device);
        release(output1);
        release(output);
        release(adapter);
        release(factory);
    }

    // Any failing step returns early with some members filled; the destructor releases them.
    // D3D_DRIVER_TYPE_UNKNOWN is required when an explicit adapter is passed.
    bool set_up(const MonitorEntry& e) {
        if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)))) return false;
        if (FAILED(factory->EnumAdapters1(static_cast<UINT>(e.adapter), &adapter))) return false;
        if (FAILED(adapter->EnumOutputs(static_cast<UINT>(e.output), &output))) return false;
        if (FAILED(output->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(&output1)))) return false;
        if (FAILED(D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                     &device, nullptr, &context)))
            return false;
        return SUCCEEDED(output1->DuplicateOutput(device, &dup));
    }

    // Copies a changed desktop image into the grabber's slot; a frame whose
    // texture, staging copy or mapping cannot be had is skipped.
    void take(ScreenGrabber& g, IDXGIResource* resource) {
        ID3D11Texture2D* texture = nullptr;
        if (FAILED(resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture)))) return;
        D3D11_TEXTURE2D_DESC desc;
        texture->GetDesc(&desc);
        // The staging texture is reused across frames and rebuilt only when the size changes, for
        // example after a switch from 1920x1080 to 2560x1440.
        if (staging && (staging_w != desc.Width || staging_h != desc.Height)) release(staging);
        if (!staging) {
            // The frame's description with staging usage, no bind flags and CPU read access, so
            // that Map can read it.
            D3D11_TEXTURE2D_DESC sd = desc;
            sd.MipLevels = 1;
            sd.ArraySize = 1;
            sd.Usage = D3D11_USAGE_STAGING;
            sd.BindFlags = 0;
            sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
            sd.MiscFlags = 0;
            if (FAILED(device->CreateTexture2D(&sd, nullptr, &staging))) {
                staging = nullptr;
                texture->Release();
                return;
            }
            staging_w = desc.Width;
            staging_h = desc.Height;
        }
        // CopyResource needs equal size and format, which the rebuild above keeps.
        context->CopyResource(staging, texture);
        D3D11_MAPPED_SUBRESOURCE mapped;
        if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
            // Read as 4-byte blue, green, red, X pixels whatever the format.
            g.slot.store(static_cast<const uint8_t*>(mapped.pData), static_cast<int32_t>(desc.Width),
                         static_cast<int32_t>(desc.Height), static_cast<int32_t>(mapped.RowPitch));
            context->Unmap(staging, 0);
        }
        texture->Release();
    }
};

int32_t width_of(const ScreenRect& r) { return r.right - r.left; }
int32_t height_of(const ScreenRect& r) { return r.bottom - r.top; }

}  // namespace

// False when duplication cannot be set up on the output; true when it ran and
// ended (lost, or the grabber is shutting down).
bool grab_desktop_duplication(ScreenGrabber& g, const MonitorEntry& e) {
    // d is destroyed on every return, releasing all its COM objects.
    Duplication d;
    if (!d.set_up(e)) return false;
    log_msg("skärm %d: Desktop Duplication %ldx%ld", g.monitor, static_cast<long>(width_of(e.rect)),
            static_cast<long>(height_of(e.rect)));
    while (g.running.load()) {
        // While no one watches, no frames are acquired, but the duplication stays set up.
        if (g.users.load() == 0) {
            sleep_ms(50);
            continue;
        }
        DXGI_OUTDUPL_FRAME_INFO info;
        IDXGIResource* resource = nullptr;
        // Waits up to 100 ms; when the desktop has not changed, the call returns a timeout.
        const HRESULT hr = d.dup->AcquireNextFrame(100, &info, &resource);
        if (hr == DXGI_ERROR_WAIT_TIMEOUT) continue;  // the wait was the pause
        // Other failures, such as lost access after a mode or desktop switch, end the run;
        // grabber_loop then enumerates again and sets up a new duplication after 200 ms.
        if (FAILED(hr)) {
            log_msg("skärm %d: Desktop Duplication tappades (0x%08lx), startar om", g.monitor,
                    static_cast<unsigned long>(hr));
            return true;
        }
        // A LastPresentTime of zero means only the pointer changed and there is no new image, so
        // the frame is skipped.
        if (info.LastPresentTime.QuadPart != 0 && resource) d.take(g, resource);
        release(resource);
        // Every acquired frame must be released before the next AcquireNextFrame.
        d.dup->ReleaseFrame();
        // Sleeps 4 ms less than the interval, but at least 1 ms: 33 gives 29 ms, while 4 gives 1
        // ms.
        const int32_t pause = g.interval_ms.load() - 4;
        sleep_ms(pause > 1 ? pause : 1);
    }
    return true;
}

// GDI screen copies of the output for 60 seconds (or until shutdown).
void grab_gdi(ScreenGrabber& g, const MonitorEntry& e) {
    const int32_t w = width_of(e.rect);
    const int32_t h = height_of(e.rect);
    // An empty or inverted area returns at once, and grabber_loop retries after its 200 ms pause.
    if (w <= 0 || h <= 0) return;
    HDC screen = GetDC(nullptr);
    // Each GDI object is made only if the one before it exists, and the cleanup at the end frees
    // whatever was made.
    HDC mem = screen ? CreateCompatibleDC(screen) : nullptr;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // top-down rows
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = mem ? CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    HGDIOBJ previous = bitmap ? SelectObject(mem, bitmap) : nullptr;

    if (bitmap && bits) {
        if (!g.gdi_logged) {
            log_msg("skärm %d: GDI-fångst %dx%d (Desktop Duplication fungerar inte här)", g.monitor, w, h);
            g.gdi_logged = true;
        }
        const uint64_t start = now_ms();
        // The copies stop after about 60 seconds, so grabber_loop enumerates again and gets
        // another chance at duplication.
        while (g.running.load() && now_ms() - start <= 59999) {
            if (g.users.load() == 0) {
                sleep_ms(50);
                continue;
            }
            // CAPTUREBLT includes layered windows in the copy.
            BitBlt(mem, 0, 0, w, h, screen, e.rect.left, e.rect.top, SRCCOPY | CAPTUREBLT);
            // Makes sure BitBlt has finished writing the bits before the slot reads them.
            GdiFlush();
            // 32-bit rows need no padding, so the pitch is w*4.
            g.slot.store(static_cast<const uint8_t*>(bits), w, h, w * 4);
            sleep_ms(g.interval_ms.load());
        }
    }

    if (bitmap) {
        SelectObject(mem, previous);
        DeleteObject(bitmap);
    }
    if (mem) DeleteDC(mem);
    if (screen) ReleaseDC(nullptr, screen);
}

void grabber_loop(ScreenGrabber& g) {
    while (g.running.load()) {
        const std::vector<MonitorEntry> outputs = list_outputs();
        // Outputs are listed anew each round, so added or removed monitors and changed positions
        // are seen. The chosen output's rect is published for the input mapping.
        const MonitorEntry& e = outputs[choose_monitor(g.monitor, outputs.size())];
        g.rect.set(e.rect);
        // GDI is used when the output has no DXGI adapter or duplication cannot be set up. A
        // duplication run that ends normally goes straight to the next round.
        if (e.adapter < 0 || !grab_desktop_duplication(g, e)) grab_gdi(g, e);
        // 200 ms between rounds keeps repeated failures from spinning.
        if (g.running.load()) sleep_ms(200);
    }
}

}  // namespace mv
