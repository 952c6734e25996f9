// MORVALIX.INI next to the program (the private-profile functions) and the
// settings dialog: a small topmost window with its own message loop, run at
// the first start and on F10. The rules for what the dialog reads back are
// in the portable settings model (client/settings.cpp).
#include <string.h>

#include "client/settings.h"
#include "client/win/client_win.h"

char ini_path[260];

// Dialog state: 0 while the dialog runs, 1 confirmed, 2 cancelled.
static volatile int32_t dialog_result;
static int dialog_open;
static int size_changed;  // the user changed the combo box's selection
static HWND host_edit, port_edit, name_edit, key_edit, fps_edit, size_combo, fullscreen_check, sound_check;

// ---- The ini file ---------------------------------------------------------

static int32_t ini_read_int(void*, const char* key, int32_t def) {
    return (int32_t)GetPrivateProfileIntA(SETTINGS_SECTION, key, def, ini_path);
}

static void ini_read_text(void*, const char* key, char* dst, int32_t cap) {
    GetPrivateProfileStringA(SETTINGS_SECTION, key, "", dst, (DWORD)cap, ini_path);
}

static void ini_write_int(void*, const char* key, int32_t value) { write_int_setting(key, value); }

static void ini_write_text(void*, const char* key, const char* value) {
    WritePrivateProfileStringA(SETTINGS_SECTION, key, value, ini_path);
}

static const SettingsStore ini_store = {ini_read_int, ini_read_text, ini_write_int, ini_write_text, 0};

void write_int_setting(const char* key, int32_t value) {
    char text[16];
    text_format(text, sizeof text, "%d", value);
    WritePrivateProfileStringA(SETTINGS_SECTION, key, text, ini_path);
}

// The program file's folder and "MORVALIX.INI"; the bare name when the
// path has no folder.
static void make_ini_path(void) {
    DWORD n = GetModuleFileNameA(NULL, ini_path, sizeof ini_path);
    if (n >= sizeof ini_path) n = 0;
    ini_path[n] = 0;
    char* slash = strrchr(ini_path, '\\');
    size_t dir_len = slash != NULL ? (size_t)(slash - ini_path) + 1 : 0;
    if (dir_len + sizeof SETTINGS_FILE > sizeof ini_path) dir_len = 0;
    memcpy(ini_path + dir_len, SETTINGS_FILE, sizeof SETTINGS_FILE);
}

void load_settings(void) {
    if (ini_path[0] == 0) make_ini_path();

    ClientSettings s;
    settings_read(&s, &ini_store);
    if (s.name[0] == 0) {
        DWORD size = sizeof s.name;
        if (!GetComputerNameA(s.name, &size)) strcpy(s.name, "WIN98");
    }
    settings_commit(&s);
}

void save_settings(void) {
    ClientSettings s;
    settings_snapshot(&s);
    settings_write(&s, &ini_store);
}

// ---- The dialog -------------------------------------------------------------

HWND create_control(const char* cls, const char* text, DWORD style, int x, int y, int width, int height,
                    HWND parent, int id) {
    DWORD ex_style = strcmp(cls, "EDIT") == 0 ? WS_EX_CLIENTEDGE : 0;
    HINSTANCE inst = app_instance != NULL ? app_instance : GetModuleHandleA(NULL);
    HWND control = CreateWindowExA(ex_style, cls, text, style | WS_CHILD | WS_VISIBLE, x, y, width, height, parent,
                                   (HMENU)(INT_PTR)id, inst, NULL);
    SendMessageA(control, WM_SETFONT, (WPARAM)GetStockObject(DEFAULT_GUI_FONT), TRUE);
    return control;
}

LRESULT CALLBACK settings_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COMMAND) {
        int id = LOWORD(wparam);
        if (id == IDOK || id == IDCANCEL) {
            dialog_result = id;
            return 0;
        }
        if (id == 13 && HIWORD(wparam) == CBN_SELCHANGE) size_changed = 1;
    } else if (message == WM_CLOSE) {
        // settings_dialog destroys the window once its loop has ended.
        dialog_result = 2;
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

static void create_controls(HWND dlg, int first_run, const ClientSettings* s) {
    char number[16];
    create_control("STATIC", "IP till server (MVHOST eller ZUREDOVI):", 0, 12, 10, 300, 16, dlg, 0);
    host_edit = create_control("EDIT", s->host, WS_TABSTOP | ES_AUTOHSCROLL, 12, 28, 200, 22, dlg, 10);
    create_control("STATIC", "Port:", 0, 222, 10, 60, 16, dlg, 0);
    text_format(number, sizeof number, "%d", s->port);
    port_edit = create_control("EDIT", number, WS_TABSTOP, 222, 28, 86, 22, dlg, 11);
    create_control("STATIC", "Datorns namn:", 0, 12, 58, 140, 16, dlg, 0);
    name_edit = create_control("EDIT", s->name, WS_TABSTOP, 12, 76, 140, 22, dlg, 12);
    create_control("STATIC", "Nyckel (om servern kr\xE4ver):", 0, 160, 58, 150, 16, dlg, 0);
    key_edit = create_control("EDIT", s->key, WS_TABSTOP | ES_PASSWORD, 160, 76, 148, 22, dlg, 17);
    create_control("STATIC", "Uppl\xF6sning:", 0, 12, 106, 120, 16, dlg, 0);
    size_combo = create_control("COMBOBOX", "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 12, 124, 140, 120, dlg, 13);
    create_control("STATIC", "Bilder/s:", 0, 170, 106, 80, 16, dlg, 0);
    text_format(number, sizeof number, "%d", s->fps);
    fps_edit = create_control("EDIT", number, WS_TABSTOP, 170, 124, 60, 22, dlg, 16);
    fullscreen_check = create_control("BUTTON", "Helsk\xE4rm", WS_TABSTOP | BS_AUTOCHECKBOX, 12, 158, 140, 20, dlg, 14);
    sound_check = create_control("BUTTON", "Ljud", WS_TABSTOP | BS_AUTOCHECKBOX, 170, 158, 140, 20, dlg, 15);
    create_control("STATIC",
                   "F6 adressf\xE4lt (webb), F8 pekare/l\xE5st mus, F9 meny,\n"
                   "F10 inst\xE4llningar, F11 statistik, F12 avsluta.",
                   0, 12, 186, 300, 32, dlg, 0);
    create_control("BUTTON", "OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 140, 226, 80, 26, dlg, IDOK);
    create_control("BUTTON", first_run ? "Avsluta" : "Avbryt", WS_TABSTOP | BS_PUSHBUTTON, 228, 226, 80, 26, dlg,
                   IDCANCEL);

    for (int i = 0; i < SIZE_CHOICES; i++) SendMessageA(size_combo, CB_ADDSTRING, 0, (LPARAM)size_labels[i]);
    SendMessageA(size_combo, CB_SETCURSEL, (WPARAM)dialog_size_choice(s->width), 0);
    SendMessageA(fullscreen_check, BM_SETCHECK, s->fullscreen ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageA(sound_check, BM_SETCHECK, s->sound ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Runs the dialog's own message loop until it is confirmed or cancelled.
// Returns 1 when a WM_QUIT ended it, with its exit code in *quit_code.
static int run_dialog_loop(HWND dlg, WPARAM* quit_code) {
    MSG msg;
    while (dialog_result == 0) {
        BOOL got = GetMessageA(&msg, NULL, 0, 0);
        if (got == 0) {
            *quit_code = msg.wParam;
            dialog_result = 2;
            return 1;
        }
        if (got == -1) {
            dialog_result = 2;
            break;
        }
        // Enter and Escape decide, whichever window they were meant for.
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
            dialog_result = 1;
        } else if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
            dialog_result = 2;
        } else if (!IsDialogMessageA(dlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return 0;
}

static void read_back(int initial_choice) {
    char host[128], port[64], name[33], key[33], fps[64];
    GetWindowTextA(host_edit, host, sizeof host);
    GetWindowTextA(port_edit, port, sizeof port);
    GetWindowTextA(name_edit, name, sizeof name);
    GetWindowTextA(key_edit, key, sizeof key);
    GetWindowTextA(fps_edit, fps, sizeof fps);
    int selection = (int)SendMessageA(size_combo, CB_GETCURSEL, 0, 0);
    if (selection < 0) selection = 0;
    DialogFields f;
    f.host = host;
    f.port = port;
    f.name = name;
    f.key = key;
    f.fps = fps;
    f.size_selection = selection;
    f.size_picked = size_changed || selection != initial_choice;
    f.fullscreen = SendMessageA(fullscreen_check, BM_GETCHECK, 0, 0) == BST_CHECKED;
    f.sound = SendMessageA(sound_check, BM_GETCHECK, 0, 0) == BST_CHECKED;
    ClientSettings s;
    settings_snapshot(&s);
    dialog_read_back(&s, &f);
    settings_commit(&s);
    save_settings();
}

int settings_dialog(int first_run) {
    // One dialog at a time: F10 reaches the main window while it is open.
    if (dialog_open) return 0;
    dialog_open = 1;

    if (!first_run && atomic_get(&display_mode_changed)) {
        ChangeDisplaySettingsA(NULL, 0);
        ShowWindow(main_window, SW_MINIMIZE);
        atomic_set(&display_mode_changed, 0);
    }

    HINSTANCE inst = app_instance != NULL ? app_instance : GetModuleHandleA(NULL);
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = settings_wnd_proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(INT_PTR)(COLOR_BTNFACE + 1);
    wc.lpszClassName = "MVSettings";
    RegisterClassA(&wc);  // fails harmlessly when already registered

    int x = (GetSystemMetrics(SM_CXSCREEN) - 330) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - 290) / 2;
    HWND dlg = CreateWindowExA(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, "MVSettings", "Morvalix! - inst\xE4llningar",
                               WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU, x, y, 330, 290, NULL, NULL, inst, NULL);
    int confirmed = 0;
    WPARAM quit_code = 0;
    int quit = 0;
    if (dlg != NULL) {
        ClientSettings s;
        settings_snapshot(&s);
        create_controls(dlg, first_run, &s);
        int initial_choice = dialog_size_choice(s.width);
        size_changed = 0;
        SetFocus(host_edit);
        dialog_result = 0;
        quit = run_dialog_loop(dlg, &quit_code);
        confirmed = dialog_result == 1;
        if (confirmed) read_back(initial_choice);
        DestroyWindow(dlg);
    }
    // When the program is quitting (its window closed while the dialog ran),
    // there is nothing to restore and no display mode to switch back to.
    if (!first_run && main_window != NULL && !quit && !atomic_get(&quit_requested)) {
        ShowWindow(main_window, SW_RESTORE);
        apply_display_mode();
        SetForegroundWindow(main_window);
    }
    if (quit) PostQuitMessage((int)quit_code);
    dialog_open = 0;
    return confirmed;
}
