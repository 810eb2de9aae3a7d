#pragma once
// Test helper: one real client process in its own copy of the run folder, with its
// console output in a log file there, optionally with extra environment variables.
#include "peer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh copy of the run folder in the temporary folder, named `name`, with empty
// cache, logs and screenshots folders: nothing an earlier run wrote carries over.
inline std::filesystem::path client_run_folder(const std::string& name) {
    namespace fs = std::filesystem;
    fs::path folder = fs::temp_directory_path() / name;
    fs::remove_all(folder);
    fs::copy(BRICKFRONT_RUN_DIR, folder, fs::copy_options::recursive);
    for (const char* sub : {"cache", "logs", "screenshots"}) {
        fs::remove_all(folder / sub);
        fs::create_directories(folder / sub);
    }
    // The defaults, not whatever the developer's own runs saved, for a player who has
    // picked a name, so that no first-start prompt comes up.
    fs::copy_file(folder / "config.default.ini", folder / "config.ini", fs::copy_options::overwrite_existing);
    std::ofstream(folder / "config.ini", std::ios::app | std::ios::binary) << "\r\n[client]\r\nname = DEV_CLIENT\r\n";
    return folder;
}

// The current test's name, for folders of its own.
inline std::string client_test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// One client process in its own copy of the run folder.
class Client {
public:
    explicit Client(const std::filesystem::path& folder, std::vector<std::pair<std::string, std::string>> env = {})
        : folder_(folder), env_(std::move(env)) {}
    ~Client() { stop(); }

    void start(uint16_t port) { start_with({"-kub://127.0.0.1:" + std::to_string(port)}); }
    void start_with(const std::vector<std::string>& args) {
        log_ = folder_ / ("client-" + std::to_string(runs_++) + ".log");
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(folder_.c_str()) != 0)
                _exit(127);
            for (const auto& [name, value] : env_)
                setenv(name.c_str(), value.c_str(), 1);
            FILE* out = std::freopen(log_.c_str(), "w", stdout);
            if (!out || dup2(fileno(stdout), 2) < 0)
                _exit(127);
            std::vector<char*> argv {const_cast<char*>("brickfront")};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv("./brickfront", argv.data());
            _exit(127);
        }
    }
    void stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 300; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    pid_t pid() const { return pid_; }
    // Waits for the process to end while servicing the peer (none: a silent one);
    // its exit status, or -1 when it still runs after `seconds`.
    int wait_exit(TestPeer* peer, double seconds) {
        double end = peer_clock() + seconds;
        while (pid_ > 0 && peer_clock() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (peer)
                peer_service(peer, 20);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    std::string log() const { return read_file(log_); }
    bool log_has(const std::string& text) const { return log().find(text) != std::string::npos; }
    // Services the peer while waiting for a log line.
    bool wait_log(TestPeer* peer, const std::string& text, double seconds) const {
        double end = peer_clock() + seconds;
        while (peer_clock() < end) {
            if (log_has(text))
                return true;
            peer_service(peer, 20);
        }
        return log_has(text);
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path log_;
    std::vector<std::pair<std::string, std::string>> env_;
    pid_t pid_ = 0;
    int runs_ = 0;
};

