// Sound capture: one thread per capture that feeds a client's AudioBuffer with
// what the system plays, either the whole mix (pid 0) or one process tree.
// The owner keeps the pointer that a start returns and hands it back to
// audio_capture_stop exactly once; a null result means nothing is captured.
// Windows implements it (host/desktop/win/); the Linux build has no capture
// and every start returns null (host/desktop/posix/).
#ifndef MV_HOST_DESKTOP_AUDIO_CAP_H
#define MV_HOST_DESKTOP_AUDIO_CAP_H

#include <cstdint>

#include "host/audio_buffer.h"

namespace mv {

struct AudioCap;

AudioCap* audio_capture_start(uint32_t pid, AudioBuffer* buffer);
AudioCap* audio_capture_process(uint32_t pid, AudioBuffer* buffer);
AudioCap* audio_capture_system(AudioBuffer* buffer);
// Ends the thread and frees the capture; null does nothing.
void audio_capture_stop(AudioCap* cap);

}  // namespace mv

#endif
