// MORVALIX.INI and the settings dialog with the real Win32 glue, under Wine:
// what load_settings reads, what save_settings writes and in which order,
// the dialog's controls, and what each way of ending the dialog does. A
// second thread drives the dialog the way a user would (control texts,
// Enter, Escape, the close box) while the test thread runs its loop.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "client/settings.h"
#include "client/win/client_win.h"

namespace {

class Environment : public ::testing::Environment {
public:
    void SetUp() override { client_locks_init(); }
};
::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new Environment);

std::string file_text(const char* path) {
    std::string text;
    FILE* f = fopen(path, "rb");
    if (f == NULL) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

// The "key=value" lines of the file, in file order.
std::vector<std::string> file_lines(const char* path) {
    std::vector<std::string> lines;
    std::string text = file_text(path), line;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            if (!line.empty() && line[0] != '[') lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

void write_file(const char* path, const std::string& text) {
    FILE* f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        // ctest runs these cases as parallel processes: each uses a file of
        // its own beside the program.
        char own[MAX_PATH];
        GetModuleFileNameA(NULL, own, sizeof own);
        text_format(strrchr(own, '\\') + 1, 64, "MORVALIX-%u.INI", (uint32_t)GetCurrentProcessId());
        strcpy(ini_path, own);
        DeleteFileA(ini_path);
        WritePrivateProfileStringA(NULL, NULL, NULL, ini_path);  // drop any cached copy
    }
    void TearDown() override {
        DeleteFileA(ini_path);
        WritePrivateProfileStringA(NULL, NULL, NULL, ini_path);
    }
    void set_file(const std::string& text) {
        write_file(ini_path, text);
        WritePrivateProfileStringA(NULL, NULL, NULL, ini_path);
        load_settings();
    }
};

TEST_F(Settings, IniSitsNextToTheProgram) {
    ini_path[0] = 0;
    load_settings();
    char module[MAX_PATH];
    GetModuleFileNameA(NULL, module, sizeof module);
    *(strrchr(module, '\\') + 1) = 0;
    EXPECT_EQ(std::string(ini_path), std::string(module) + "MORVALIX.INI");
}

TEST_F(Settings, NoFileGivesDefaultsAndTheComputerName) {
    load_settings();
    char computer[64];
    DWORD size = sizeof computer;
    ASSERT_TRUE(GetComputerNameA(computer, &size));
    ClientSettings want;
    settings_defaults(&want);
    strcpy(want.name, computer);
    EXPECT_EQ(memcmp(&client_settings, &want, sizeof want), 0);
    EXPECT_EQ(GetFileAttributesA(ini_path), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Settings, LoadAppliesRangesAndSaveWritesEveryKeyInOrder) {
    set_file("[Morvalix]\r\nnyckel=hemlig\r\nstereo=0\r\nbredd=1280\r\nhojd=600\r\nfps=0\r\nport=0\r\n"
             "host=retro.lan\r\nnamn=P166\r\nljudfrekvens=11025\r\n");
    EXPECT_STREQ(client_settings.host, "retro.lan");
    EXPECT_EQ(client_settings.port, 0);
    EXPECT_EQ(client_settings.width, 640);
    EXPECT_EQ(client_settings.height, 600);
    EXPECT_EQ(client_settings.fps, 30);
    EXPECT_EQ(client_settings.channels, 1);
    EXPECT_EQ(client_settings.sound_rate, 11025);
    DeleteFileA(ini_path);
    save_settings();
    std::vector<std::string> want = {"host=retro.lan", "port=0",     "bredd=640",      "hojd=600",
                                     "fps=30",         "fullskarm=1", "ljud=1",        "ljudfrekvens=11025",
                                     "stereo=0",       "muskanslighet=100", "joystick=1", "namn=P166",
                                     "nyckel=hemlig"};
    EXPECT_EQ(file_lines(ini_path), want);
}

// ---- The dialog -----------------------------------------------------------------

// This process's settings dialog, or null (other test processes may show theirs).
HWND own_dialog() {
    for (HWND w = FindWindowExA(NULL, NULL, "MVSettings", NULL); w != NULL;
         w = FindWindowExA(NULL, w, "MVSettings", NULL)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId()) return w;
    }
    return NULL;
}

struct DialogDriver {
    std::function<void(HWND)> driver;
};

// The driver's thread (WINAPI: a thread function is stdcall on 32-bit Windows).
DWORD WINAPI drive_dialog(LPVOID p) {
    DialogDriver* c = (DialogDriver*)p;
    // The dialog is ready once its loop runs (it answers a sent
    // message only from there) with every control made.
    HWND dlg = NULL;
    for (int i = 0; i < 500; i++, Sleep(10)) {
        dlg = own_dialog();
        if (dlg == NULL) continue;
        DWORD_PTR answer;
        int children = 0;
        if (SendMessageTimeoutA(dlg, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer))
            for (HWND c = GetWindow(dlg, GW_CHILD); c != NULL; c = GetWindow(c, GW_HWNDNEXT)) children++;
        if (children == 17) break;
        dlg = NULL;
    }
    if (dlg == NULL) {
        HWND stuck = own_dialog();
        if (stuck != NULL) PostMessageA(stuck, WM_CLOSE, 0, 0);
        return 0;
    }
    c->driver(dlg);
    // Never leave the test hanging on a dialog that did not end.
    for (int i = 0; i < 500 && IsWindow(dlg); i++) Sleep(10);
    if (IsWindow(dlg)) PostMessageA(dlg, WM_CLOSE, 0, 0);
    return 0;
}

// Runs settings_dialog on this thread while driver runs on another thread
// with the dialog's window handle.
int run_dialog(int first_run, std::function<void(HWND)> driver) {
    DialogDriver ctx = {driver};
    HANDLE t = CreateThread(NULL, 0, drive_dialog, &ctx, 0, NULL);
    int result = settings_dialog(first_run);
    WaitForSingleObject(t, 10000);
    CloseHandle(t);
    return result;
}

HWND control(HWND dlg, int id) { return GetDlgItem(dlg, id); }

std::string window_text(HWND w) {
    char buf[512] = "";
    GetWindowTextA(w, buf, sizeof buf);
    return buf;
}

struct Seen {
    std::string cls, text;
    int id, x, y, w, h;
};

// Every child of the dialog in creation (tab) order, with its rectangle in
// the dialog's client coordinates.
std::vector<Seen> children_of(HWND dlg) {
    std::vector<Seen> out;
    for (HWND c = GetWindow(dlg, GW_CHILD); c != NULL; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[32];
        GetClassNameA(c, cls, sizeof cls);
        RECT r;
        GetWindowRect(c, &r);
        MapWindowPoints(NULL, dlg, (POINT*)&r, 2);
        out.push_back({cls, window_text(c), GetDlgCtrlID(c), (int)r.left, (int)r.top, (int)(r.right - r.left),
                       (int)(r.bottom - r.top)});
    }
    return out;
}

TEST_F(Settings, DialogHasItsControlsInPlace) {
    set_file("[Morvalix]\r\nhost=10.0.0.9\r\nport=3301\r\nnamn=P166\r\nnyckel=hemlig\r\nfps=25\r\n"
             "bredd=800\r\nhojd=600\r\nfullskarm=0\r\nljud=1\r\n");
    std::string before = file_text(ini_path);
    const Seen want[] = {
        {"Static", "IP till server (MVHOST eller ZUREDOVI):", 0, 12, 10, 300, 16},
        {"Edit", "10.0.0.9", 10, 12, 28, 200, 22},
        {"Static", "Port:", 0, 222, 10, 60, 16},
        {"Edit", "3301", 11, 222, 28, 86, 22},
        {"Static", "Datorns namn:", 0, 12, 58, 140, 16},
        {"Edit", "P166", 12, 12, 76, 140, 22},
        {"Static", "Nyckel (om servern kr\xE4ver):", 0, 160, 58, 150, 16},
        {"Edit", "hemlig", 17, 160, 76, 148, 22},
        {"Static", "Uppl\xF6sning:", 0, 12, 106, 120, 16},
        {"ComboBox", "800 x 600", 13, 12, 124, 140, -1},  // a closed list's height is the system's
        {"Static", "Bilder/s:", 0, 170, 106, 80, 16},
        {"Edit", "25", 16, 170, 124, 60, 22},
        {"Button", "Helsk\xE4rm", 14, 12, 158, 140, 20},
        {"Button", "Ljud", 15, 170, 158, 140, 20},
        {"Static",
         "F6 adressf\xE4lt (webb), F8 pekare/l\xE5st mus, F9 meny,\nF10 inst\xE4llningar, F11 statistik, F12 avsluta.",
         0, 12, 186, 300, 32},
        {"Button", "OK", 1, 140, 226, 80, 26},
        {"Button", "Avsluta", 2, 228, 226, 80, 26},
    };
    std::vector<Seen> seen;
    std::string title;
    RECT outer = {};
    int focus_id = -1, selection = -1, fullscreen = -1, sound = -1, combo_count = 0;
    LONG_PTR key_style = 0, ok_style = 0, combo_style = 0;
    bool same_font = true, edges_right = true;
    int result = run_dialog(1, [&](HWND dlg) {
        title = window_text(dlg);
        GetWindowRect(dlg, &outer);
        seen = children_of(dlg);
        GUITHREADINFO gui = {};
        gui.cbSize = sizeof gui;
        // Wine gives the focus only to an active window; while a parallel
        // test process holds the display's foreground ours may not be.
        if (GetGUIThreadInfo(GetWindowThreadProcessId(dlg, NULL), &gui) && gui.hwndActive == dlg)
            focus_id = gui.hwndFocus != NULL ? GetDlgCtrlID(gui.hwndFocus) : 0;
        selection = (int)SendMessageA(control(dlg, 13), CB_GETCURSEL, 0, 0);
        combo_count = (int)SendMessageA(control(dlg, 13), CB_GETCOUNT, 0, 0);
        fullscreen = (int)SendMessageA(control(dlg, 14), BM_GETCHECK, 0, 0);
        sound = (int)SendMessageA(control(dlg, 15), BM_GETCHECK, 0, 0);
        key_style = GetWindowLongPtrA(control(dlg, 17), GWL_STYLE);
        ok_style = GetWindowLongPtrA(control(dlg, 1), GWL_STYLE);
        combo_style = GetWindowLongPtrA(control(dlg, 13), GWL_STYLE);
        for (HWND c = GetWindow(dlg, GW_CHILD); c != NULL; c = GetWindow(c, GW_HWNDNEXT)) {
            if ((HGDIOBJ)SendMessageA(c, WM_GETFONT, 0, 0) != GetStockObject(DEFAULT_GUI_FONT)) same_font = false;
            char cls[32];
            GetClassNameA(c, cls, sizeof cls);
            bool edge = (GetWindowLongPtrA(c, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0;
            if (edge != (lstrcmpiA(cls, "Edit") == 0)) edges_right = false;
        }
        PostMessageA(dlg, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(title, "Morvalix! - inst\xE4llningar");
    EXPECT_EQ(outer.right - outer.left, 330);
    EXPECT_EQ(outer.bottom - outer.top, 290);
    EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - 330) / 2);
    EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - 290) / 2);
    if (focus_id != -1)
        EXPECT_EQ(focus_id, 10);
    else
        printf("note: the dialog was not the active window, its focus was not checked\n");
    EXPECT_EQ(selection, 2);
    EXPECT_EQ(combo_count, 3);
    EXPECT_EQ(fullscreen, BST_UNCHECKED);
    EXPECT_EQ(sound, BST_CHECKED);
    EXPECT_TRUE(key_style & ES_PASSWORD);
    EXPECT_EQ(ok_style & 0xF, BS_DEFPUSHBUTTON);
    EXPECT_EQ(combo_style & 0x3, CBS_DROPDOWNLIST);
    EXPECT_TRUE(same_font);
    EXPECT_TRUE(edges_right);
    ASSERT_EQ(seen.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < seen.size(); i++) {
        const Seen& w = want[i];
        const Seen& s = seen[i];
        EXPECT_EQ(lstrcmpiA(s.cls.c_str(), w.cls.c_str()), 0) << i << " " << s.cls;
        EXPECT_EQ(s.text, w.text) << i;
        EXPECT_EQ(s.id, w.id) << i;
        EXPECT_EQ(s.x, w.x) << i;
        EXPECT_EQ(s.y, w.y) << i;
        EXPECT_EQ(s.w, w.w) << i;
        if (w.h >= 0) EXPECT_EQ(s.h, w.h) << i;
    }
    EXPECT_EQ(file_text(ini_path), before);  // Escape writes nothing
}

// How a dialog run ends, and what it leaves in the file.
TEST_F(Settings, EachWayOfEndingTheDialog) {
    struct Case {
        const char* what;
        std::function<void(HWND)> end;
        int result;
    } cases[] = {
        {"Enter on the host edit", [](HWND d) { PostMessageA(control(d, 10), WM_KEYDOWN, VK_RETURN, 0); }, 1},
        {"Enter with the list dropped down",
         [](HWND d) {
             SendMessageA(control(d, 13), CB_SHOWDROPDOWN, TRUE, 0);
             PostMessageA(control(d, 13), WM_KEYDOWN, VK_RETURN, 0);
         },
         1},
        {"OK clicked", [](HWND d) { PostMessageA(control(d, 1), BM_CLICK, 0, 0); }, 1},
        {"Escape", [](HWND d) { PostMessageA(d, WM_KEYDOWN, VK_ESCAPE, 0); }, 0},
        {"cancel clicked", [](HWND d) { PostMessageA(control(d, 2), BM_CLICK, 0, 0); }, 0},
        {"close box", [](HWND d) { PostMessageA(d, WM_CLOSE, 0, 0); }, 0},
    };
    for (const Case& c : cases) {
        set_file("[Morvalix]\r\nhost=a\r\n");
        std::string before = file_text(ini_path);
        std::string cancel_text;
        int result = run_dialog(0, [&](HWND d) {
            cancel_text = window_text(control(d, 2));
            c.end(d);
        });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(cancel_text, "Avbryt") << c.what;
        EXPECT_EQ(own_dialog(), (HWND)NULL) << c.what;
        if (c.result == 1)
            EXPECT_EQ(file_lines(ini_path).size(), 13u) << c.what;
        else
            EXPECT_EQ(file_text(ini_path), before) << c.what;
    }
}

TEST_F(Settings, ConfirmedDialogReadsTheControlsBackAndSaves) {
    set_file("[Morvalix]\r\nhost=gammal\r\nbredd=1024\r\nhojd=768\r\nljud=1\r\nfullskarm=1\r\nnamn=P166\r\n");
    int result = run_dialog(0, [](HWND d) {
        SendMessageA(control(d, 10), WM_SETTEXT, 0, (LPARAM) "10.1.1.1");
        SendMessageA(control(d, 11), WM_SETTEXT, 0, (LPARAM) "abc");
        SendMessageA(control(d, 17), WM_SETTEXT, 0, (LPARAM) "hemlig");
        SendMessageA(control(d, 16), WM_SETTEXT, 0, (LPARAM) "0");
        SendMessageA(control(d, 15), BM_SETCHECK, BST_UNCHECKED, 0);
        // Without a file the keys come out in the order they are written.
        DeleteFileA(ini_path);
        WritePrivateProfileStringA(NULL, NULL, NULL, ini_path);
        PostMessageA(control(d, 10), WM_KEYDOWN, VK_RETURN, 0);
    });
    ASSERT_EQ(result, 1);
    EXPECT_STREQ(client_settings.host, "10.1.1.1");
    EXPECT_EQ(client_settings.port, 3300);
    EXPECT_EQ(client_settings.fps, 30);
    EXPECT_EQ(client_settings.sound, 0);
    EXPECT_EQ(client_settings.fullscreen, 1);
    // A size only the file can hold survives a dialog that did not touch it.
    EXPECT_EQ(client_settings.width, 1024);
    EXPECT_EQ(client_settings.height, 768);
    std::vector<std::string> want = {"host=10.1.1.1", "port=3300",  "bredd=1024",        "hojd=768",
                                     "fps=30",        "fullskarm=1", "ljud=0",           "ljudfrekvens=22050",
                                     "stereo=1",      "muskanslighet=100", "joystick=1", "namn=P166",
                                     "nyckel=hemlig"};
    EXPECT_EQ(file_lines(ini_path), want);
}

TEST_F(Settings, PickedSizeIsTakenAndAnUntouchedOneKept) {
    struct Case {
        const char* file;
        int pick;  // -1: leave the list alone
        int32_t width, height;
    } cases[] = {
        {"bredd=800\r\nhojd=480\r\n", -1, 800, 480},
        {"bredd=800\r\nhojd=480\r\n", 0, 640, 480},
        {"bredd=1024\r\nhojd=768\r\n", 1, 320, 240},
        {"bredd=640\r\nhojd=480\r\n", 2, 800, 600},
    };
    for (const Case& c : cases) {
        set_file(std::string("[Morvalix]\r\n") + c.file);
        int result = run_dialog(0, [&](HWND d) {
            if (c.pick >= 0) {
                SendMessageA(control(d, 13), CB_SETCURSEL, (WPARAM)c.pick, 0);
                // What the list tells its parent when the user picks an entry.
                SendMessageA(d, WM_COMMAND, MAKEWPARAM(13, CBN_SELCHANGE), (LPARAM)control(d, 13));
            }
            PostMessageA(d, WM_KEYDOWN, VK_RETURN, 0);
        });
        ASSERT_EQ(result, 1);
        EXPECT_EQ(client_settings.width, c.width) << c.file << " pick " << c.pick;
        EXPECT_EQ(client_settings.height, c.height) << c.file << " pick " << c.pick;
    }
}

int nested_result = -1;

// A stand-in for the main window: WM_USER asks for the dialog as F10 would.
// CALLBACK: a window procedure is stdcall on 32-bit Windows.
LRESULT CALLBACK fake_main_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER) {
        nested_result = settings_dialog(0);
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

// F10 while the dialog is open reaches the main window, on the same thread:
// a second dialog must not start.
TEST_F(Settings, SecondDialogWhileOneIsOpenDoesNothing) {
    nested_result = -1;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = fake_main_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "MVTestMain";
    RegisterClassA(&wc);
    HWND fake_main = CreateWindowA("MVTestMain", "", WS_POPUP, 0, 0, 10, 10, NULL, NULL, wc.hInstance, NULL);
    ASSERT_NE(fake_main, (HWND)NULL);
    int dialogs = 0;
    int result = run_dialog(0, [&](HWND d) {
        SendMessageA(fake_main, WM_USER, 0, 0);
        for (HWND w = FindWindowExA(NULL, NULL, "MVSettings", NULL); w != NULL;
             w = FindWindowExA(NULL, w, "MVSettings", NULL)) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            dialogs += pid == GetCurrentProcessId();
        }
        PostMessageA(d, WM_KEYDOWN, VK_RETURN, 0);
    });
    DestroyWindow(fake_main);
    EXPECT_EQ(nested_result, 0);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(result, 1);
}

TEST_F(Settings, QuitEndsTheDialogAndIsPostedAgain) {
    DWORD me = GetCurrentThreadId();
    int result = run_dialog(0, [&](HWND) { PostThreadMessageA(me, WM_QUIT, 7, 0); });
    EXPECT_EQ(result, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 7u);
}

}  // namespace
