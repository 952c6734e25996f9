// Sound output through waveOut: the wave mapper opened in exactly the host's
// format (16-bit PCM at its rate and channel count), and a ring of 12 buffers
// of 8192 bytes that the host's packets are queued into (client/sound_ring.cpp
// decides which buffer takes what and when a packet is dropped).
//
// Runs on the connection thread; the shutdown's audio_close runs on the
// window thread only after the connection thread has ended.
#include <stdlib.h>
#include <string.h>

#include "client/sound_ring.h"
#include "client/win/ui.h"

HWAVEOUT wave_out = NULL;
WAVEHDR wave_headers[SOUND_BUFFERS];
uint8_t* wave_buffers[SOUND_BUFFERS];
int wave_next = 0;

int audio_is_open(void) {
    return wave_out != NULL;
}

void audio_close(void) {
    if (wave_out == NULL) return;
    waveOutReset(wave_out);  // queued buffers come back marked done
    for (int i = 0; i < SOUND_BUFFERS; i++) {
        if (wave_buffers[i] != NULL) waveOutUnprepareHeader(wave_out, &wave_headers[i], sizeof(WAVEHDR));
        free(wave_buffers[i]);
        wave_buffers[i] = NULL;
    }
    waveOutClose(wave_out);
    wave_out = NULL;
}

void audio_open(int32_t rate, int32_t channels) {
    audio_close();
    ClientSettings s;
    settings_snapshot(&s);
    if (!s.sound || rate <= 0) return;

    WAVEFORMATEX format;
    memset(&format, 0, sizeof format);
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = (WORD)channels;
    format.nSamplesPerSec = (DWORD)rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = (WORD)(channels * 2);
    format.nAvgBytesPerSec = (DWORD)rate * format.nBlockAlign;
    format.cbSize = 0;
    HWAVEOUT device = NULL;
    if (waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return;
    wave_out = device;

    for (int i = 0; i < SOUND_BUFFERS; i++) {
        wave_buffers[i] = (uint8_t*)malloc(SOUND_BUFFER_BYTES);
        if (wave_buffers[i] == NULL) {  // no memory: no sound, as if the device had refused
            audio_close();
            return;
        }
        WAVEHDR* h = &wave_headers[i];
        memset(h, 0, sizeof *h);
        h->lpData = (LPSTR)wave_buffers[i];
        h->dwBufferLength = SOUND_BUFFER_BYTES;
        waveOutPrepareHeader(wave_out, h, sizeof(WAVEHDR));
        h->dwFlags |= WHDR_DONE;  // free
    }
    atomic_set(&audio_rate, rate);
    atomic_set(&audio_channels, channels);
    wave_next = 0;
}

// The device sets the done flag from its own thread.
static int header_queued(void*, int i) {
    volatile DWORD* flags = &wave_headers[i].dwFlags;
    return (*flags & WHDR_DONE) == 0;
}

static int header_write(void*, int i, const uint8_t* chunk, int32_t length) {
    WAVEHDR* h = &wave_headers[i];
    memcpy(h->lpData, chunk, (size_t)length);
    h->dwBufferLength = (DWORD)length;
    h->dwFlags &= ~(DWORD)WHDR_DONE;
    if (waveOutWrite(wave_out, h, sizeof(WAVEHDR)) == MMSYSERR_NOERROR) return 1;
    // Not queued after all: the buffer is free again, or it would count as
    // playing for ever and silence the client after a few failures.
    h->dwFlags |= WHDR_DONE;
    return 0;
}

void audio_play(const uint8_t* data, int32_t length) {
    if (wave_out == NULL) return;
    SoundRingOps ops = {header_queued, header_write, NULL};
    sound_ring_play(&wave_next, data, length, atomic_get(&audio_channels) * 2, &ops);
}
