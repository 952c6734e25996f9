// The stream thread of a session: paces pictures at the client's frame rate,
// scales and tile-encodes the running source's newest picture, sends it as
// SRV_FRAME with flow control (two unacknowledged frames, then one a second),
// sends queued sound as SRV_AUDIO every 30 ms or more, and logs throughput.
//
// Started by run_session after the first SRV_STATE, joined when the session
// ends. Holds the session's source lock only around is_alive/get_frame.
#ifndef MV_HOST_STREAM_H
#define MV_HOST_STREAM_H

#include <cstdint>

#include "host/source.h"

namespace mv {

struct Session;

// Thread body; returns once Session::alive is false.
void stream_loop(Session& session);

// True when a captured picture can be scaled: a positive size, a known format,
// a stride that covers a row and pixel storage that covers every row.
bool frame_is_usable(const CapturedFrame& frame);

}  // namespace mv

#endif
