#pragma once
// A real FTP server for the FTP tests: `python3 -m pyftpdlib` on 127.0.0.1,
// a free port, one user with a password, writing into a fresh folder of the
// build tree. Killed (and waited for) when the object goes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testkit.h"

extern char** environ;

namespace ftptest {

// The Debian interpreter carries the Debian modules; another python3 first
// on PATH may not.
inline std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

inline int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

inline bool Accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Starts a program and waits until it accepts connections on port.
inline pid_t Spawn(const std::vector<std::string>& args, int port) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  for (int i = 0; i < 200; ++i) {
    if (Accepts(port)) return pid;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

inline void Stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

struct Server {
  std::string Root, User = "quser", Password = "s3cret pass";
  int Port = 0;
  pid_t Pid = -1;
  explicit Server(const std::string& name) {
    Root = testkit::TempDir(name) + "/root";
    testkit::Run("mkdir -p " + testkit::ShellQuote(Root));
    for (int attempt = 0; attempt < 5 && Pid < 0; ++attempt) {
      Port = FreePort();
      Pid = Spawn({Python(), "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(Port), "-w", "-d", Root,
                   "-u", User, "-P", Password},
                  Port);
    }
  }
  ~Server() { Kill(); }
  void Kill() { Stop(Pid); }
  bool Up() const { return Pid > 0; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(Port); }
};

// The server of tests/output/ftp_cut_server.py: pyftpdlib that cuts the
// first upload of each named file after `cut` bytes with a 426 answer, and
// writes every command it receives into a log.
struct CutServer {
  std::string Root, User = "quser", Password = "s3cret pass", LogFile;
  int Port = 0;
  pid_t Pid = -1;
  CutServer(const std::string& name, int64_t cut, const std::string& names) {
    const std::string dir = testkit::TempDir(name);
    Root = dir + "/root";
    LogFile = dir + "/commands";
    testkit::Run("mkdir -p " + testkit::ShellQuote(Root));
    for (int attempt = 0; attempt < 5 && Pid < 0; ++attempt) {
      Port = FreePort();
      Pid = Spawn({Python(), testkit::SourcePath("tests/output/ftp_cut_server.py"), std::to_string(Port), Root, User,
                   Password, std::to_string(cut), names.empty() ? std::string(",") : names, LogFile},
                  Port);
    }
  }
  ~CutServer() { Stop(Pid); }
  bool Up() const { return Pid > 0; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(Port); }
  // Every command line the server received, in order.
  std::vector<std::string> Commands() const {
    const std::vector<uint8_t> b = testkit::ReadFile(LogFile);
    std::vector<std::string> out;
    std::string line;
    for (uint8_t c : b) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    return out;
  }
};

// The HTTP tunnel relay of tests/output/ftp_proxy.py, taking one login.
struct Proxy {
  std::string User = "puser", Password = "proxy pw";
  int Port = 0;
  pid_t Pid = -1;
  std::string CountFile;
  explicit Proxy(const std::string& name) {
    CountFile = testkit::TempDir(name) + "/tunnels";
    for (int attempt = 0; attempt < 5 && Pid < 0; ++attempt) {
      Port = FreePort();
      Pid = Spawn({Python(), testkit::SourcePath("tests/output/ftp_proxy.py"), std::to_string(Port), User, Password,
                   CountFile},
                  Port);
    }
  }
  ~Proxy() { Stop(Pid); }
  // Tunnels opened with the right login so far.
  int Tunnels() const {
    const std::vector<uint8_t> b = testkit::ReadFile(CountFile);
    return b.empty() ? 0 : std::stoi(std::string(b.begin(), b.end()));
  }
};

}  // namespace ftptest
