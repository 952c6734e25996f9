// MVHOST's start-up as a user sees it: the real program with its command
// line and ini file, its log lines, its exit code, and the client limit of
// the accept loop.
#include <gtest/gtest.h>

#include <poll.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/util.h"
#include "support/proto_client.h"

namespace fs = std::filesystem;

namespace {

const std::string EXE = MVHOST_PATH;
const std::string LISTEN_TAIL = ". Starta MORVALIX.EXE på Win9x-datorn och ange den här datorns IP.";
const std::string UNSUPPORTED = "  <- stöds inte i det här programmet";

// A temporary folder for ini files, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = (fs::temp_directory_path() / ("mv_startup_test_" + std::to_string(rd()))).string();
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string write(const std::string& name, const std::string& text) const {
        std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The texts of the log lines, without their "[HH:MM:SS] " stamps.
std::vector<std::string> log_texts(const std::string& out) {
    std::vector<std::string> texts;
    size_t start = 0;
    for (size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', start)) {
        std::string line = out.substr(start, nl - start);
        start = nl + 1;
        EXPECT_TRUE(line.size() >= 11 && line[0] == '[' && line[9] == ']' && line[10] == ' ') << line;
        texts.push_back(line.size() >= 11 ? line.substr(11) : line);
    }
    return texts;
}

std::string listening(int port, bool key = false) {
    return "Lyssnar på TCP " + std::to_string(port) + (key ? " (nyckel krävs)" : "") + LISTEN_TAIL;
}

// Runs mvhost with args until its start-up is over (listening or failed).
bool run_until_started(mvtest::HostProcess& host, const std::vector<std::string>& args) {
    if (!host.start_raw(EXE, args)) return false;
    for (int i = 0; i < 100; i++) {
        if (host.wait_output("Lyssnar på TCP", 100) || host.count_output("Kan inte lyssna") > 0) return true;
    }
    return false;
}

// True when the host closes the connection without sending one byte.
bool closed_without_bytes(mv::sock_t s) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    char byte;
    return mv::recv_some(s, &byte, 1) == 0;
}

TEST(Startup, NoArgumentsAndNoIniFile) {
    const std::string ini = mv::parent_dir(EXE) + "/mvhost.ini";
    if (mv::file_exists(ini)) GTEST_SKIP() << ini << " exists, so the defaults cannot be seen";
    mvtest::HostProcess host;
    ASSERT_TRUE(run_until_started(host, {}));
    const std::vector<std::string> texts = log_texts(host.output());
    ASSERT_EQ(texts.size(), 4u) << host.output();
    EXPECT_EQ(texts[0], "MVHOST – Morvalix! v1.0.0");
    EXPECT_EQ(texts[1], "Hittar inte " + ini + " – använder standardinställningar");
    EXPECT_EQ(texts[2], "Inga appar i " + ini + ".");
    // The default port may be taken by another program on this machine; the
    // line names 3300 either way.
    if (texts[3] != listening(3300)) {
        EXPECT_EQ(texts[3], "Kan inte lyssna på port 3300 (används den redan?)");
    }
}

TEST(Startup, PortAndIniPathFromTheCommandLine) {
    TempDir dir;
    const int port = mvtest::free_port();
    ASSERT_NE(port, 0);
    const std::string p = std::to_string(port);
    const std::string with_port = dir.write("med_port.ini", "[server]\nport = 1\n");
    const std::string without_port = dir.write("utan_port.ini", "[server]\nnamn = x\n");
    const std::string missing = dir.path() + "/saknas.ini";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string ini;  // the path the log must name
        std::string port_text;
    } cases[] = {
        {"-p wins over the ini file", {"-c", with_port, "-p", p}, with_port, p},
        {"last of several -p wins", {"-p", "2", "--config", with_port, "-p", p}, with_port, p},
        {"-p as last argument is ignored", {"-p", p, "-c", without_port, "-p"}, without_port, p},
        {"unknown arguments are skipped", {"-x", "--config=y", "-c", missing, "-p", p}, missing, p},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mvtest::HostProcess host;
        ASSERT_TRUE(run_until_started(host, c.args));
        const std::vector<std::string> texts = log_texts(host.output());
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), "Lyssnar på TCP " + c.port_text + LISTEN_TAIL) << host.output();
        const std::string names_ini = mv::file_exists(c.ini) ? "Inga appar i " + c.ini + "."
                                                             : "Hittar inte " + c.ini + " – använder standardinställningar";
        EXPECT_EQ(host.count_output(names_ini), 1) << host.output();
        host.stop();
    }
}

TEST(Startup, AppListingAndKeyNote) {
    TempDir dir;
    const std::string ini = dir.write("mvhost.ini",
                                      "\xEF\xBB\xBF; appar\r\n"
                                      "[ Server ]\r\n"
                                      "nyckel = \"hemlig\"\r\n"
                                      "[App1]\r\n"
                                      "namn = Testbild\r\n"
                                      "typ = Test\r\n"
                                      "[ap]\r\n"
                                      "typ = test\r\n"
                                      "[app2]\r\n"
                                      "namn = Spel\r\n"
                                      "typ = moonlight\r\n"
                                      "[application]\r\n"
                                      "typ = test\r\n");
    const int port = mvtest::free_port();
    ASSERT_NE(port, 0);
    mvtest::HostProcess host;
    ASSERT_TRUE(run_until_started(host, {"-c", ini, "-p", std::to_string(port)}));
    const std::vector<std::string> want = {
        "MVHOST – Morvalix! v1.0.0",
        "  app 1: Testbild (test)",
        "  app 2: Spel (moonlight)" + UNSUPPORTED,
        "  app 3: application (test)",
        listening(port, true),
    };
    EXPECT_EQ(log_texts(host.output()), want);
}

TEST(Startup, TakenPortEndsWithExitCode1) {
    ASSERT_TRUE(mv::net_init());
    mv::sock_t taken = mv::INVALID_SOCK;
    int port = 0;
    for (int i = 0; i < 20 && taken == mv::INVALID_SOCK; i++) {
        port = mvtest::free_port();
        taken = mv::tcp_listen(port);
    }
    ASSERT_NE(taken, mv::INVALID_SOCK);
    TempDir dir;
    mvtest::HostProcess host;
    ASSERT_TRUE(host.start_raw(EXE, {"-c", dir.path() + "/saknas.ini", "-p", std::to_string(port)}));
    int code = -2;
    ASSERT_TRUE(host.wait_exit(10000, &code));
    EXPECT_EQ(code, 1);
    const std::vector<std::string> texts = log_texts(host.output());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Kan inte lyssna på port " + std::to_string(port) + " (används den redan?)");
    mv::sock_close(taken);
}

TEST(Startup, PortOutsideTheRangeEndsWithExitCode1) {
    TempDir dir;
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string ini;
        const char* logged;
    } cases[] = {
        {"-p with no number gives port 0", {"-p", "snabb"}, "", "0"},
        {"negative port", {"-p", "-1"}, "", "-1"},
        {"one past the highest port", {"-p", "65536"}, "", "65536"},
        {"port from the ini file", {}, "[server]\nport = 70000\n", "70000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-c", dir.write("mvhost.ini", c.ini)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        mvtest::HostProcess host;
        ASSERT_TRUE(host.start_raw(EXE, args));
        int code = -2;
        ASSERT_TRUE(host.wait_exit(10000, &code));
        EXPECT_EQ(code, 1);
        const std::vector<std::string> texts = log_texts(host.output());
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), std::string("Ogiltig port ") + c.logged + ": ange en port från 1 till 65535");
        EXPECT_EQ(host.count_output("Lyssnar på TCP"), 0);
    }
}

TEST(Startup, ClientLimitZeroNegativeOrNotANumberRefusesEveryoneAndSaysSo) {
    for (const char* limit : {"0", "-3", "många"}) {
        SCOPED_TRACE(limit);
        mvtest::HostProcess host;
        ASSERT_TRUE(host.start(EXE, std::string("[server]\nmax_klienter = ") + limit + "\n"));
        EXPECT_EQ(host.count_output(std::string("] max_klienter = ") + limit + ": alla klienter kommer att nekas\n"), 1)
            << host.output();
        for (int i = 1; i <= 2; i++) {
            mv::sock_t s = mv::tcp_connect("127.0.0.1", host.port(), 3000);
            ASSERT_NE(s, mv::INVALID_SOCK);
            EXPECT_TRUE(closed_without_bytes(s));
            mv::sock_close(s);
        }
        // The second refusal, within seconds of the first, is only counted.
        EXPECT_TRUE(host.wait_output("För många klienter, nekar 127.0.0.1\n")) << host.output();
        EXPECT_EQ(host.count_output("För många klienter"), 1) << host.output();
    }
}

TEST(Startup, RefusalsInALoopLogBoundedLinesWhoseCountsAddUp) {
    mvtest::HostProcess host;
    ASSERT_TRUE(host.start(EXE, "[server]\nmax_klienter = 0\n"));
    // A client refused in a loop for two seconds, then one more refusal once
    // the ten seconds since the first line have passed.
    int refused = 0;
    const uint64_t start = mv::now_ms();
    while (mv::now_ms() - start < 2000) {
        mv::sock_t s = mv::tcp_connect("127.0.0.1", host.port(), 3000);
        ASSERT_NE(s, mv::INVALID_SOCK);
        EXPECT_TRUE(closed_without_bytes(s));
        mv::sock_close(s);
        refused++;
    }
    ASSERT_GT(refused, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10200 - static_cast<int>(mv::now_ms() - start)));
    mv::sock_t last = mv::tcp_connect("127.0.0.1", host.port(), 3000);
    ASSERT_NE(last, mv::INVALID_SOCK);
    EXPECT_TRUE(closed_without_bytes(last));
    mv::sock_close(last);
    refused++;
    ASSERT_TRUE(host.wait_output("nekade sedan förra raden)")) << host.output();

    std::vector<std::string> lines;
    for (const std::string& t : log_texts(host.output()))
        if (t.rfind("För många klienter", 0) == 0) lines.push_back(t);
    ASSERT_EQ(lines.size(), 2u) << host.output();
    EXPECT_EQ(lines[0], "För många klienter, nekar 127.0.0.1");
    EXPECT_EQ(lines[1], "För många klienter, nekar 127.0.0.1 (" + std::to_string(refused - 1) + " nekade sedan förra raden)");
    std::printf("refusal log: %d refused connections, %zu log lines\n", refused, lines.size());
}

TEST(Startup, IniThatIsAFolderOrEndlessIsHandled) {
    TempDir dir;
    {
        SCOPED_TRACE("a folder is not found");
        mvtest::HostProcess host;
        ASSERT_TRUE(run_until_started(host, {"-c", dir.path(), "-p", std::to_string(mvtest::free_port())}));
        EXPECT_EQ(host.count_output("] Hittar inte " + dir.path() + " – använder standardinställningar\n"), 1)
            << host.output();
    }
    {
        SCOPED_TRACE("an endless file is read up to its limit, the cut line named");
        mvtest::HostProcess host;
        ASSERT_TRUE(run_until_started(host, {"-c", "/dev/zero", "-p", std::to_string(mvtest::free_port())}));
        EXPECT_EQ(host.count_output("] Rad 1 i /dev/zero är längre än 8192 byte och har kortats\n"), 1) << host.output();
        EXPECT_EQ(host.count_output("] /dev/zero är större än 1048576 byte; resten av filen läses inte\n"), 1)
            << host.output();
        EXPECT_EQ(host.count_output("Lyssnar på TCP"), 1);
    }
}

TEST(Startup, AppNamesFromTheIniFileAreFilteredInTheLog) {
    TempDir dir;
    const std::string ini =
        dir.write("mvhost.ini", "[app1]\nnamn = ond\x1b[2J\xC2\x9B" "31m\xFF\ntyp = test\xC2\x85\n");
    mvtest::HostProcess host;
    ASSERT_TRUE(run_until_started(host, {"-c", ini, "-p", std::to_string(mvtest::free_port())}));
    EXPECT_EQ(host.count_output("]   app 1: ond?[2J?31m? (test?)" + UNSUPPORTED + "\n"), 1) << host.output();
}

TEST(Startup, SeventeenthClientWaitsForAFreeSlot) {
    mvtest::HostProcess host;
    ASSERT_TRUE(host.start(EXE, "[app1]\ntyp = test\n"));
    std::vector<std::unique_ptr<mvtest::ProtoClient>> clients;
    for (int i = 0; i < 16; i++) {
        clients.push_back(std::make_unique<mvtest::ProtoClient>());
        ASSERT_TRUE(clients.back()->connect(host.port()));
        ASSERT_TRUE(clients.back()->handshake()) << "client " << i + 1;
    }

    mv::sock_t refused = mv::tcp_connect("127.0.0.1", host.port(), 3000);
    ASSERT_NE(refused, mv::INVALID_SOCK);
    EXPECT_TRUE(closed_without_bytes(refused));
    mv::sock_close(refused);
    EXPECT_TRUE(host.wait_output("För många klienter, nekar 127.0.0.1"));

    // Once one session has ended, a new client is served. The slot frees when
    // the host has noticed the close, so a refusal before that is retried.
    clients.front()->close();
    bool served = false;
    for (int attempt = 0; attempt < 200 && !served; attempt++) {
        mvtest::ProtoClient next;
        ASSERT_TRUE(next.connect(host.port()));
        served = next.handshake();
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(served) << host.output();
}

}  // namespace
