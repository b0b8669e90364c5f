// A 256 MiB upload through the FTP client (pieces of 2048 bytes pulled from a
// callback) beside `curl -T` of the same bytes to the same loopback server
// (python3 -m pyftpdlib). The ratio of the two times is the client's cost.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "output/uFTPClient.h"

// Compares the FTP client with curl by sending identical content to one local server. Server
// writes the source file for curl, picks a port, starts pyftpdlib and waits until it accepts
// connections; TheServer() does this once for both benchmarks. ByteAt() ties the two uploads
// together: it fills the file and also answers the client's callback. The client logs in once
// before its timed loop, while each curl run includes process start and login.
extern char** environ;

namespace {

constexpr int64_t kBytes = int64_t{256} << 20;

// A byte depends on its position alone, so any piece can be made without the file. The shifted
// term changes the pattern every 4096 bytes: ByteAt(0) and ByteAt(256) are 0, ByteAt(4096) is 1.
uint8_t ByteAt(int64_t at) { return static_cast<uint8_t>((at * 31 + (at >> 12)) & 0xFF); }

// Owns the temporary directory and the server process; both go when the object is destroyed at
// program exit.
struct Server {
  std::string dir, root, file;
  int port = 0;
  pid_t pid = -1;
  Server() {
    char tmpl[] = "/tmp/qm-bench-ftp.XXXXXX";
    dir = ::mkdtemp(tmpl);
    root = dir + "/root";
    std::filesystem::create_directories(root);
    file = dir + "/src.bin";
    std::vector<uint8_t> block(1 << 20);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int64_t off = 0; off < kBytes; off += static_cast<int64_t>(block.size())) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = ByteAt(off + static_cast<int64_t>(i));
      if (::write(fd, block.data(), block.size()) < 0) break;
    }
    ::close(fd);
    // The port in the address is 0, so bind lets the kernel choose a free one and getsockname
    // reads it back. The socket is closed again so that the server can take the port.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::close(s);
    const std::string py = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string p = std::to_string(port);
    std::vector<std::string> args = {py, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", p, "-w", "-d", root, "-u", "bench", "-P", "bench"};
    // These pointers refer into args, which must not change until the spawn is done; the list ends
    // with a null pointer.
    std::vector<char*> argv;
    for (auto& x : args) argv.push_back(x.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // A loaded machine may take seconds to start the interpreter.
    for (int i = 0; i < 300; ++i) {
      // Each try uses a new socket, as one whose connect failed is not reusable portably. After
      // 300 tries 100 ms apart, about 30 seconds, the wait ends even without a server, and
      // Connect() in the benchmark reports it.
      const int c = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in b{};
      b.sin_family = AF_INET;
      b.sin_port = htons(static_cast<uint16_t>(port));
      b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = ::connect(c, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
      ::close(c);
      if (up) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~Server() {
    // pid starts as -1, and kill with -1 would signal every process the user may signal.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Server& TheServer() {
  static Server s;
  return s;
}

void BM_FTPClientPut(benchmark::State& state) {
  Server& s = TheServer();
  TFTPClient c;
  c.SetServerName("127.0.0.1:" + std::to_string(s.port));
  c.UserName = c.Password = "bench";
  if (!c.Connect()) {
    state.SkipWithError("no server");
    return;
  }
  for (auto _ : state) {
    // The callback computes each piece from its offset, so making the bytes is part of the
    // measured time.
    const bool ok = c.Put("client.bin", kBytes,
                          [](int64_t pos, int64_t size, std::vector<uint8_t>& d) {
                            d.resize(static_cast<size_t>(size));
                            for (int64_t i = 0; i < size; ++i) d[static_cast<size_t>(i)] = ByteAt(pos + i);
                          },
                          false);
    if (!ok) state.SkipWithError("upload failed");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_FTPClientPut)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CurlUpload(benchmark::State& state) {
  Server& s = TheServer();
  const std::string cmd = "curl -s -S -u bench:bench -T " + s.file + " ftp://127.0.0.1:" + std::to_string(s.port) + "/curl.bin";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  state.SetBytesProcessed(state.iterations() * kBytes);
}
// curl runs as a child process, so wall time is what counts its work.
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
