// Placeholder until the WASAPI capture lands: nothing is captured.
#include "host/desktop/audio_cap.h"

namespace mv {

AudioCap* audio_capture_start(uint32_t, AudioBuffer*) { return nullptr; }
AudioCap* audio_capture_process(uint32_t pid, AudioBuffer* buffer) { return audio_capture_start(pid, buffer); }
AudioCap* audio_capture_system(AudioBuffer* buffer) { return audio_capture_start(0, buffer); }
void audio_capture_stop(AudioCap*) {}

}  // namespace mv
