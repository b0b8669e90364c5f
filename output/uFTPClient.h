#pragma once
// The FTP client of the upload and browser pages, over libcurl, without a
// window: one control connection kept open between commands, passive mode by
// default, uploads pulled piece by piece from a callback, ranged downloads,
// folder commands, and the server's LIST output parsed here (Unix and DOS
// lines). Every transfer is driven in small steps so the caller's pump runs
// (and a stop is seen) at least every 50 ms, also while a server stays mute.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"  // TDateTime

// One entry of a remote folder's detailed listing.
struct TFTPListItem {
  std::string Name;
  bool Folder = false;
  bool Link = false;  // a symbolic link: never followed by the recursive walks
  int64_t Size = 0;
  TDateTime Date = 0;  // 0 when the line gives none
};

// One line of a LIST answer, Unix ("drwxr-xr-x 2 u g 4096 Jan 1 12:00 x") or
// DOS ("01-01-25 12:00PM <DIR> x"). False for lines that name no entry
// ("total 12", blanks) and for names that could not be used as one remote
// name: empty, holding "/", NUL, CR or LF (a CR or LF in a later command
// would start a command of the server's choosing). "." and ".." are kept;
// the caller leaves them out. A Unix line without a year takes the latest
// year that does not put the date more than a day after now.
bool ParseListLine(const std::string& line, TFTPListItem& item, TDateTime now);
// Every entry of a LIST answer, at most maxItems of them.
std::vector<TFTPListItem> ParseListing(const std::string& text, TDateTime now, size_t maxItems = 1000000);

// "host[:port]" split as the pages take it: the text after the first colon is
// the port when it is a whole number from 1 to 65535 (host = the trimmed
// text before it); anything else leaves the whole trimmed text as the host
// and the default port. A number outside the range counts as no port.
void SplitServerName(const std::string& text, uint16_t defaultPort, std::string& host, uint16_t& port);

// The language entry (MasterFTPClient) of the log line that follows a
// failed step with its reason, the client's LastError.
constexpr int kFTPReasonEntry = 61;

class TFTPClient {
 public:
  TFTPClient();
  ~TFTPClient();
  TFTPClient(const TFTPClient&) = delete;
  TFTPClient& operator=(const TFTPClient&) = delete;

  // --- connection settings, read at Connect
  std::string Host;
  uint16_t Port = 21;
  std::string UserName;
  std::string Password;  // never logged
  bool Passive = true;
  // The proxy is an HTTP tunnel (CONNECT) with its own login: the control
  // and data connections both go through it. Port 0 takes libcurl's default.
  bool UseProxy = false;
  std::string ProxyHost;
  uint16_t ProxyPort = 0;
  std::string ProxyUserName;
  std::string ProxyPassword;  // never logged
  // Connecting, the greeting and the login together; then the longest wait
  // for any one reply of the server.
  int64_t ConnectTimeoutMs = 15000;
  int64_t ResponseTimeoutMs = 60000;

  void SetServerName(const std::string& text) { SplitServerName(text, 21, Host, Port); }
  void SetProxyServerName(const std::string& text) { SplitServerName(text, 0, ProxyHost, ProxyPort); }

  // Called at least every 50 ms while a command runs: the caller pumps its
  // window there. Returning false stops the command (it then fails).
  std::function<bool()> OnIdle;
  // Fired once when an open connection closes (Disconnect, or lost).
  std::function<void()> OnDisconnected;

  // Opens the control connection and logs in; false on any failure.
  bool Connect();
  bool Connected() const { return FConnected; }
  // Sends QUIT where it can and closes every connection.
  void Disconnect();
  // Stops the command under way at its next step.
  void Abort() { FAbort = true; }

  // The current remote folder, absolute, "/" at the top; empty while not
  // connected.
  std::string RetrieveCurrentDir() const { return FConnected ? FCurrentDir : std::string(); }
  // Absolute or relative to the current folder; ".." goes up. False (folder
  // unchanged) when the server refuses to enter it.
  bool ChangeDir(const std::string& dir);
  bool ChangeDirUp() { return ChangeDir(".."); }
  // The bare names of the current folder (NLST).
  bool ListNames(std::vector<std::string>& names);
  // The detailed listing of the current folder (LIST), parsed.
  bool List(std::vector<TFTPListItem>& items);
  // Folder and file commands; names relative to the current folder or absolute.
  bool MakeDir(const std::string& name);
  bool RemoveDir(const std::string& name);
  bool Delete(const std::string& name);
  bool Rename(const std::string& from, const std::string& to);
  // The remote file's size; -1 when the server cannot tell.
  int64_t Size(const std::string& name);

  // Asked for the bytes at position (at most size of them, size <= 2048);
  // dest comes in empty. Leaving it empty ends the transfer early.
  using TOnGetData = std::function<void(int64_t position, int64_t size, std::vector<uint8_t>& dest)>;
  // Stores size bytes under name (STOR), or with append adds them to the
  // remote file from its current size on (APPE). The size is declared to
  // the server; a transfer ended early by an empty piece is a failure.
  bool Put(const std::string& name, int64_t size, const TOnGetData& onGetData, bool append);
  // The latest Put reached the data: the server accepted the command (and
  // so made or emptied the remote file) before it failed, if it failed.
  bool LastPutStarted = false;
  // Exactly size bytes from offset (REST and RETR) into out; false when
  // fewer arrived (out holds what did).
  bool Get(const std::string& name, std::vector<uint8_t>& out, int64_t offset, int64_t size);
  // The whole remote file into localPath: written to a temporary file in
  // the same folder and renamed when complete, never over an existing file.
  // Nothing is left behind on failure.
  bool Download(const std::string& name, const std::string& localPath);

  // The last failure in words (libcurl's, or the server's reply code); it
  // never holds a password.
  std::string LastError;
  long LastResponseCode = 0;

  // The absolute remote path a name stands for from the current folder.
  std::string Resolve(const std::string& name) const;
  // The URL of an absolute remote path (a folder when it ends with "/").
  std::string UrlOf(const std::string& absPath) const;

 private:
  struct TRequest;
  bool Perform(TRequest& r);
  bool Quote(const std::vector<std::string>& commands);
  void ResetHandle();
  void Lost();
  void* FEasy = nullptr;
  void* FMulti = nullptr;
  bool FConnected = false;
  bool FAbort = false;
  std::string FCurrentDir;
};

// Whether a remote name may go into a command line: no CR, LF or NUL.
bool IsSafeRemoteName(const std::string& name);
