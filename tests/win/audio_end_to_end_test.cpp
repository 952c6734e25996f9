// Sound of a "program" app end to end: MVHOST.exe starts the test program
// playing a 1000 Hz tone into a PulseAudio null sink (ctest runs this file
// through tools/pulse-run.sh), a protocol client launches the app and reads
// SRV_AUDIO. Per "ljud" value: which capture lines MVHOST logs, and that the
// sound sent is the tone when a capture runs and nothing when none does.
// Wine has no process loopback and cannot loop back a render endpoint, so
// there every capture fails with its one line and no SRV_AUDIO comes; on
// Windows the same test expects the tone.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "proto/protocol.h"
#include "support/proto_client.h"
#include "win/support/mvhost_runner.h"
#include "win/support/tone.h"

namespace {

using namespace mvtest;

const std::string kLjud = "ljud: ";
const std::string kCapturing = "ljud: f\xC3\xA5ngar ";
const std::string kFailed = "ljud: f\xC3\xA5ngst misslyckades (0x";
const std::string kProcessSuffix = " \xE2\x80\x93 processljud kr\xC3\xA4ver Windows 10 build 20348+";

bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// MVHOST's "ljud: " lines, without their time stamps.
std::vector<std::string> sound_lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t at = line.find(kLjud);
        if (at != std::string::npos) lines.push_back(line.substr(at));
        start = end + 1;
    }
    return lines;
}

bool is_failure(const std::string& line, bool process) {
    if (line.rfind(kFailed, 0) != 0) return false;
    const std::string suffix = process ? kProcessSuffix : std::string();
    // "(0x" eight digits ")" then the suffix.
    return line.size() == kFailed.size() + 9 + suffix.size() &&
           line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Ends the test program when a case ends, also when it fails early: a
// program left running would keep the test's output open.
struct ProgramGuard {
    uint32_t pid = 0;
    ~ProgramGuard() {
        if (pid != 0) end_process(pid);
    }
};

// The pid that the test program writes to its log as "start PID".
uint32_t started_pid(const std::string& log) {
    for (int i = 0; i < 100; i++) {
        const std::string text = read_file(log);
        const size_t at = text.find("start ");
        if (at != std::string::npos) return static_cast<uint32_t>(std::strtoul(text.c_str() + at + 6, nullptr, 10));
        Sleep(100);
    }
    return 0;
}

struct SoundCase {
    const char* ljud;     // the app's "ljud" value
    bool tries_process;   // a process-tree capture is attempted first
    bool tries_system;    // the whole system is attempted (directly or as fallback)
};

TEST(AudioEndToEnd, ProgramSoundFollowsItsSetting) {
    const SoundCase cases[] = {
        {"av", false, false},
        {"system", false, true},
        {"PROCESS", true, true},  // values are read lower-cased
    };
    const bool wine = under_wine();
    for (const SoundCase& c : cases) {
        SCOPED_TRACE(c.ljud);
        const std::string log = make_temp_dir() + "\\tone.log";
        MvhostRunner host;
        ASSERT_TRUE(host.start("[app1]\nnamn=Ljud\ntyp=program\nexe=" + testprog_exe() +
                               "\nargs=--title \"MV ljud\" --tone 1000 --log \"" + log +
                               "\"\nfangst=fonster\navsluta=1\nljud=" + c.ljud + "\n"))
            << host.output();
        ProgramGuard program;
        ProtoClient client;
        ASSERT_TRUE(client.connect(host.port()));
        ASSERT_TRUE(client.handshake());  // 22050 Hz stereo
        ASSERT_TRUE(client.send_launch(1));
        Msg m;
        bool streaming = false;
        while (!streaming && client.read(m, 30000)) {
            State s;
            if (m.type == proto::SRV_STATE && parse_state(m, s)) streaming = s.mode == 1;
            Text t;
            if (m.type == proto::SRV_TEXT && parse_text(m, t)) {
                ASSERT_NE(t.kind, proto::TEXT_ERROR) << t.text;
            }
        }
        program.pid = started_pid(log);
        ASSERT_TRUE(streaming) << host.output();
        ASSERT_NE(program.pid, 0u);

        // The capture lines are logged while the app opens, before streaming.
        const int expected_lines = (c.tries_process ? 1 : 0) + (c.tries_system ? 1 : 0);
        if (expected_lines > 0) host.wait_output(kLjud, 10000, wine ? expected_lines : 1);
        Sleep(300);
        const std::vector<std::string> lines = sound_lines(host.output());
        bool capturing = false;
        if (!c.tries_system) {
            EXPECT_TRUE(lines.empty()) << host.output();
        } else if (wine) {
            ASSERT_EQ(lines.size(), static_cast<size_t>(expected_lines)) << host.output();
            if (c.tries_process) {
                EXPECT_TRUE(is_failure(lines[0], true)) << lines[0];
            }
            EXPECT_TRUE(is_failure(lines.back(), false)) << lines.back();
        } else {
            ASSERT_EQ(lines.size(), 1u) << host.output();
            EXPECT_EQ(lines[0].rfind(kCapturing + (c.tries_process ? "process " : "hela systemet"), 0), 0u) << lines[0];
            capturing = true;
        }

        // Read the stream for a while: the tone when a capture runs, else no sound.
        std::vector<int16_t> sound;
        int audio_messages = 0;
        const DWORD end = GetTickCount() + (capturing ? 15000 : 3000);
        while (static_cast<int>(end - GetTickCount()) > 0) {
            if (capturing && tone_blocks(sound, 2, 22050, 1000.0, 0.05) >= 5) break;
            if (!client.read(m, 500)) {
                ASSERT_FALSE(client.closed()) << host.output();
                continue;
            }
            if (m.type == proto::SRV_FRAME) {
                FrameHeader h;
                if (parse_frame(m, h)) client.send_ack(h.id);
            } else if (m.type == proto::SRV_AUDIO) {
                audio_messages++;
                const size_t at = sound.size();
                sound.resize(at + m.payload.size() / 2);
                std::memcpy(sound.data() + at, m.payload.data(), (m.payload.size() / 2) * 2);
            }
        }
        if (capturing) {
            EXPECT_GE(tone_blocks(sound, 2, 22050, 1000.0, 0.05), 5);
        } else {
            EXPECT_EQ(audio_messages, 0);
        }
        // Leaving the app stops its capture and, with "avsluta", ends the program.
        ASSERT_TRUE(client.send_menu());
        EXPECT_TRUE(wait_process_gone(program.pid, 10000));
        client.close();
    }
}

}  // namespace
