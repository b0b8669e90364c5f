// The FTP client against a real server on loopback: login, folders, the
// piece-by-piece upload, ranged and whole downloads, a mute server, the
// proxy tunnel; and the listing parser and the server-text split on their own.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>

#include "engine/uFunctions.h"
#include "output/uFTPClient.h"
#include "tests/output/ftp_server.h"
#include "tests/support/testkit.h"

namespace qmt_ftp_client_test {

namespace {

namespace fs = std::filesystem;

// A fixed clock keeps the table below the same on whatever day it runs. Listing lines that give a
// time instead of a year take their year from it: against 15 June 2025, "Jun 10 09:05" is in 2025
// and "Dec 24 18:30" in 2024.
TDateTime Now2025() { return EncodeDateTime(2025, 6, 15, 12, 0, 0); }

TEST(FTPListLine, LinesAsServersWriteThem) {
  struct Case {
    const char* line;
    bool ok;
    const char* name;
    bool folder, link;
    int64_t size;
    TDateTime date;
  };
  // A folder's size is expected as 0 even where the line prints 4096, and a link's name ends
  // before the arrow while its size stays. The two line styles differ on an impossible date: the
  // one starting with the date keeps the entry with date 0, the one starting with permissions is
  // refused as a whole.
  const Case cases[] = {
      {"-rw-r--r--   1 owner group      300000 Jun 10 09:05 photo.jpg", true, "photo.jpg", false, false, 300000,
       EncodeDateTime(2025, 6, 10, 9, 5, 0)},
      // A date later than now (plus a day) belongs to the year before.
      {"-rw-r--r--   1 owner group          12 Dec 24 18:30 old.txt", true, "old.txt", false, false, 12,
       EncodeDateTime(2024, 12, 24, 18, 30, 0)},
      {"drwxr-xr-x   2 owner group        4096 Jan  2  2019 Summer Holiday", true, "Summer Holiday", true, false, 0,
       EncodeDateTime(2019, 1, 2, 0, 0, 0)},
      // Blanks inside and at the start of a name are the name's.
      {"-rw-r--r--   1 owner group           5 Jan  2  2019  two  blanks ", true, " two  blanks ", false, false, 5,
       EncodeDateTime(2019, 1, 2, 0, 0, 0)},
      {"lrwxrwxrwx   1 owner group           7 Jan  2  2019 loop -> ../loop", true, "loop", false, true, 7,
       EncodeDateTime(2019, 1, 2, 0, 0, 0)},
      // No group column.
      {"-rw-r--r--   1 owner      1234 Mar  3  2020 nogroup.bin", true, "nogroup.bin", false, false, 1234,
       EncodeDateTime(2020, 3, 3, 0, 0, 0)},
      {"-rw-r--r--   1 owner group 99999999999 Mar  3  2020 big.img\r", true, "big.img", false, false, 99999999999LL,
       EncodeDateTime(2020, 3, 3, 0, 0, 0)},
      {"06-10-25  09:05PM       <DIR>          Nested Folder", true, "Nested Folder", true, false, 0,
       EncodeDateTime(2025, 6, 10, 21, 5, 0)},
      {"06-10-2025  12:15AM             1536 a.jpg", true, "a.jpg", false, false, 1536,
       EncodeDateTime(2025, 6, 10, 0, 15, 0)},
      {"-rw-r--r--   1 o g 1 Jan  2  2019 ..", true, "..", false, false, 1, EncodeDateTime(2019, 1, 2, 0, 0, 0)},
      // A name with a slash cannot be one remote entry: entering or
      // deleting it would reach somewhere else.
      {"-rw-r--r--   1 o g 1 Jan  2  2019 a/b", false, "", false, false, 0, 0},
      {"06-10-25  09:05PM       <DIR>          ../../etc", false, "", false, false, 0, 0},
      // A CR inside a name would end the command it goes into.
      {"-rw-r--r--   1 o g 1 Jan  2  2019 x\rDELE y", false, "", false, false, 0, 0},
      // Other control characters stay (a local copy makes them safe).
      {"-rw-r--r--   1 o g 1 Jan  2  2019 tab\there", true, "tab\there", false, false, 1,
       EncodeDateTime(2019, 1, 2, 0, 0, 0)},
      {"total 12", false, "", false, false, 0, 0},
      {"", false, "", false, false, 0, 0},
      {"-rw-r--r--   1 o g 1 Jan  2  2019 ", false, "", false, false, 0, 0},
      {"-rw-r--r--   1 o g notanumber Jan  2  2019 x", false, "", false, false, 0, 0},
      {"13-45-25  09:05PM  12 impossible-date", true, "impossible-date", false, false, 12, 0},
      {"drwxr-xr-x   2 o g 0 Feb 31 99:99 bad time", false, "", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    TFTPListItem item;
    const bool ok = ParseListLine(c.line, item, Now2025());
    EXPECT_EQ(ok, c.ok) << c.line;
    // A refused line has no expected fields to compare, and a line whose verdict was already wrong
    // is not reported a second time through its fields.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(item.Name, c.name) << c.line;
    EXPECT_EQ(item.Folder, c.folder) << c.line;
    EXPECT_EQ(item.Link, c.link) << c.line;
    EXPECT_EQ(item.Size, c.size) << c.line;
    // Dates are compared as floating-point numbers, so a tiny tolerance keeps rounding from
    // failing a line.
    EXPECT_NEAR(item.Date, c.date, 1e-6) << c.line;
  }
}

TEST(FTPListLine, ListingStopsAtItsBound) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "-rw-r--r-- 1 o g 1 Jan  2  2019 f" + std::to_string(i) + "\r\n";
  // With no third argument all 50 lines must come through, which shows that the 7 entries below
  // come from the bound and not from the text.
  EXPECT_EQ(ParseListing(text, Now2025()).size(), 50u);
  EXPECT_EQ(ParseListing(text, Now2025(), 7).size(), 7u);
}

TEST(FTPServerName, HostAndPortFromTheText) {
  struct Case {
    const char* text;
    uint16_t def;
    const char* host;
    uint16_t port;
  };
  // Three outcomes for what follows the colon: 1 to 65535 is taken as the port; a number just
  // outside that, such as 0 or 70000, is dropped and the default used; text, a negative number or
  // a far too long one leaves the whole string as the host. Blanks around either part go. A
  // default of 0 comes back as 0 when no port is given.
  const Case cases[] = {
      {"h:2121", 21, "h", 2121},        {" ftp.example.org ", 21, "ftp.example.org", 21},
      {"h:abc", 21, "h:abc", 21},       {"h:70000", 21, "h", 21},
      {"h:0", 21, "h", 21},             {"h:65535", 21, "h", 65535},
      {"h:-5", 21, "h:-5", 21},         {"proxy", 0, "proxy", 0},
      {"proxy:3128", 0, "proxy", 3128}, {" h : 2121 ", 21, "h", 2121},
      {"h:99999999999999", 21, "h:99999999999999", 21},
  };
  for (const Case& c : cases) {
    std::string host;
    // Starts at a value no row expects, so a split that never sets the port fails on every row.
    uint16_t port = 1;
    SplitServerName(c.text, c.def, host, port);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

// Each test gets a server and a client of its own. SetUp fills in the login but does not connect,
// so a test can first change the password or set a proxy and then call Connect itself. The client
// is declared after the server and is therefore destroyed before it.
struct Live : ::testing::Test {
  ftptest::Server server{"ftpclient"};
  TFTPClient client;
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs against a server that
    // is not there.
    ASSERT_TRUE(server.Up()) << "python3 -m pyftpdlib did not start";
    client.SetServerName(server.Address());
    client.UserName = server.User;
    client.Password = server.Password;
    client.ConnectTimeoutMs = 5000;
  }
  // The path on disk of something the server serves, so a test can check what a command really did
  // without asking the client.
  std::string Local(const std::string& rel) const { return server.Root + "/" + rel; }
};

TEST_F(Live, WrongPasswordDoesNotConnect) {
  client.Password = "wrong";
  EXPECT_FALSE(client.Connect());
  EXPECT_FALSE(client.Connected());
  // The search is for the word itself, so an error text that used "wrong" in its ordinary sense
  // would fail here too.
  EXPECT_EQ(client.LastError.find("wrong"), std::string::npos) << "a password never shows in a message";
}

TEST_F(Live, FoldersAreMadeEnteredRenamedAndRemoved) {
  ASSERT_TRUE(client.Connect());
  EXPECT_EQ(client.RetrieveCurrentDir(), "/");
  // Names with blanks, a percent sign and a hash travel as they are.
  ASSERT_TRUE(client.MakeDir("New folder %20 #1"));
  EXPECT_TRUE(fs::is_directory(Local("New folder %20 #1")));
  ASSERT_TRUE(client.ChangeDir("New folder %20 #1"));
  EXPECT_EQ(client.RetrieveCurrentDir(), "/New folder %20 #1");
  ASSERT_TRUE(client.MakeDir("inner"));
  EXPECT_FALSE(client.ChangeDir("missing"));
  EXPECT_EQ(client.RetrieveCurrentDir(), "/New folder %20 #1") << "a refused change keeps the folder";
  std::vector<TFTPListItem> items;
  ASSERT_TRUE(client.List(items));
  // Exactly one entry: a listing that also returned the folder itself or its parent would fail.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Name, "inner");
  EXPECT_TRUE(items[0].Folder);
  ASSERT_TRUE(client.Rename("inner", "outer"));
  EXPECT_TRUE(fs::is_directory(Local("New folder %20 #1/outer")));
  ASSERT_TRUE(client.ChangeDirUp());
  EXPECT_EQ(client.RetrieveCurrentDir(), "/");
  // The folder still holds "outer", so the server has to refuse. The two calls after this remove
  // the child first, by a path relative to the current folder, and then the parent.
  EXPECT_FALSE(client.RemoveDir("New folder %20 #1")) << "not empty";
  ASSERT_TRUE(client.RemoveDir("New folder %20 #1/outer"));
  ASSERT_TRUE(client.RemoveDir("New folder %20 #1"));
  EXPECT_FALSE(fs::exists(Local("New folder %20 #1")));
  // A line break in a name never reaches the server as a second command.
  EXPECT_FALSE(client.MakeDir("x\r\nDELE y"));
  // Refusing the name must not cost the session.
  EXPECT_TRUE(client.Connected());
}

TEST_F(Live, UploadIsPulledInSmallPiecesAndReadBackByRange) {
  ASSERT_TRUE(client.Connect());
  const std::vector<uint8_t> data = testkit::RandomBytes(100000, 7);
  int64_t expectAt = 0, biggest = 0;
  bool consecutive = true;
  // Stands in for the file being uploaded. It notes whether each request starts where the last one
  // ended and how large the largest was, then hands over exactly the bytes asked for. A request
  // past the end of the data would run off the vector.
  auto source = [&](int64_t pos, int64_t size, std::vector<uint8_t>& dest) {
    consecutive = consecutive && pos == expectAt;
    biggest = std::max(biggest, size);
    dest.assign(data.begin() + pos, data.begin() + pos + size);
    expectAt = pos + size;
  };
  ASSERT_TRUE(client.Put("up.bin", 100000, source, false));
  EXPECT_TRUE(consecutive);
  // With at most 2048 bytes a piece, the 100,000 bytes take at least 49 requests: 48 full ones
  // make 98,304, and 1,696 are left.
  EXPECT_LE(biggest, 2048);
  EXPECT_EQ(testkit::ReadFile(Local("up.bin")), data);
  EXPECT_EQ(client.Size("up.bin"), 100000);
  // A file the server does not have is told apart by -1, since 0 is a possible size.
  EXPECT_EQ(client.Size("nothing.bin"), -1);
  std::vector<uint8_t> part;
  ASSERT_TRUE(client.Get("up.bin", part, 4096, 512));
  EXPECT_EQ(part, std::vector<uint8_t>(data.begin() + 4096, data.begin() + 4608));
  // Append carries on from the remote size.
  fs::resize_file(Local("up.bin"), 30000);
  // When appending, the source is asked by position in the whole file, while the size passed to
  // Put is only what is still to come: 30,000 there plus 70,000 sent make 100,000. The flag is not
  // reset, so it covers both uploads.
  expectAt = 30000;
  ASSERT_TRUE(client.Put("up.bin", 70000, source, true));
  EXPECT_TRUE(consecutive);
  EXPECT_EQ(testkit::ReadFile(Local("up.bin")), data);
  // A source that runs dry leaves the upload failed, not whole.
  auto dry = [&](int64_t pos, int64_t size, std::vector<uint8_t>& dest) {
    // From position 10,000 on, the destination is left as it was handed over, which is how a
    // source shows that it has nothing more to give.
    if (pos < 10000) dest.assign(data.begin() + pos, data.begin() + pos + size);
  };
  EXPECT_FALSE(client.Put("dry.bin", 100000, dry, false));
  // An empty upload makes an empty file.
  ASSERT_TRUE(client.Put("empty.bin", 0, source, false));
  EXPECT_TRUE(fs::exists(Local("empty.bin")));
  EXPECT_EQ(fs::file_size(Local("empty.bin")), 0u);
}

TEST_F(Live, DownloadLandsWholeOrNotAtAll) {
  const std::vector<uint8_t> data = testkit::RandomBytes(200000, 3);
  testkit::WriteFile(Local("src.bin"), data.data(), data.size());
  ASSERT_TRUE(client.Connect());
  const std::string dir = testkit::TempDir("ftpdownload");
  ASSERT_TRUE(client.Download("src.bin", dir + "/copy.bin"));
  EXPECT_EQ(testkit::ReadFile(dir + "/copy.bin"), data);
  // An existing local file is never overwritten, and a failed download
  // leaves nothing behind.
  testkit::WriteFile(dir + "/keep.bin", "k", 1);
  EXPECT_FALSE(client.Download("src.bin", dir + "/keep.bin"));
  // One byte means the old "k" is still there; the download would have made it 200,000.
  EXPECT_EQ(testkit::ReadFile(dir + "/keep.bin").size(), 1u);
  EXPECT_FALSE(client.Download("missing.bin", dir + "/missing.bin"));
  size_t count = 0;
  for (auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++count;
  }
  // The two are copy.bin and keep.bin. Everything in the folder is counted whatever its name, so a
  // leftover partial file would show.
  EXPECT_EQ(count, 2u) << "no temporary file is left";
}

// A port that accepts but never greets: the connection gives up within
// the time-out and the caller's pump keeps running meanwhile.
TEST(FTPClientMute, SilentServerFailsWithinTheTimeOut) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // The port stays 0 from the initialiser, so the system picks a free one at bind and getsockname
  // reads it back for the client's address.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Nothing ever calls accept. The system completes the connection from the backlog by itself, so
  // the client connects and then waits for a greeting that does not come.
  ASSERT_EQ(::listen(s, 4), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  TFTPClient c;
  c.SetServerName("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  c.UserName = "u";
  c.Password = "p";
  c.ConnectTimeoutMs = 1500;
  int idles = 0;
  // Returning true lets the wait go on; the next test returns false to end it.
  c.OnIdle = [&] {
    ++idles;
    return true;
  };
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.Connect());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  ::close(s);
  // The lower bound shows that the client really waited instead of failing at once, for instance
  // on a refused connection.
  EXPECT_GE(ms, 1000);
  EXPECT_LT(ms, 5000);
  EXPECT_GE(idles, 15) << "the window is pumped at least every 100 ms";
}

TEST(FTPClientMute, StopEndsTheWait) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 4), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  TFTPClient c;
  c.SetServerName("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  // Far longer than the three seconds allowed below, so only the stop can end the wait in time.
  // The fifth idle call returns false; at one call every 100 ms that is after about half a second.
  c.ConnectTimeoutMs = 30000;
  int idles = 0;
  c.OnIdle = [&] { return ++idles < 5; };
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.Connect());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  ::close(s);
}

TEST_F(Live, UploadGoesThroughTheProxyWithItsLogin) {
  ftptest::Proxy proxy("ftpproxy");
  ASSERT_GT(proxy.Pid, 0);
  client.UseProxy = true;
  client.SetProxyServerName("127.0.0.1:" + std::to_string(proxy.Port));
  client.ProxyUserName = proxy.User;
  client.ProxyPassword = "not it";
  // The same client object is used again after this refusal, so a failed proxy login must not stop
  // a later Connect with the right password.
  EXPECT_FALSE(client.Connect()) << "the relay refuses a wrong proxy login";
  client.ProxyPassword = proxy.Password;
  ASSERT_TRUE(client.Connect());
  const std::vector<uint8_t> data = testkit::RandomBytes(50000, 11);
  ASSERT_TRUE(client.Put("via proxy.bin", 50000,
                         [&](int64_t pos, int64_t size, std::vector<uint8_t>& d) {
                           d.assign(data.begin() + pos, data.begin() + pos + size);
                         },
                         false));
  EXPECT_EQ(testkit::ReadFile(Local("via proxy.bin")), data);
  // FTP moves file contents over a second connection. A client that sent only its commands through
  // the proxy would still upload the file correctly, and only this count would show it.
  EXPECT_GE(proxy.Tunnels(), 2) << "control and data connections both went through the relay";
}

}  // namespace

}  // namespace qmt_ftp_client_test
